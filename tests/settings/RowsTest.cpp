// The rows forward the user's gestures to their bindings and show the source again; showing the
// source never writes to it.

#include "design/controls/ProductButton.h"
#include "design/controls/ProductLabel.h"
#include "design/controls/ProductSwitch.h"
#include "settings/kit/SettingsKit.h"
#include "settings/kit/SettingsMenuPicker.h"
#include "telemetry/core/AppAnalytics.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

// A float source that may clamp what it is given, counting the writes it receives.
struct FloatSource {
    // The range in use is 0 to 1 unless a test changes it, so this starts the slider in the
    // middle, at step 500.
    float value = 0.5f;
    float maximum = 1.0f;
    // Holds the values as they were asked for, before clamping, so a test can tell what the row
    // sent from what the source kept.
    std::vector<float> writes;

    // The functions keep `this`, so the source must stay where it is and outlive the row. The
    // tests see to that by declaring it first.
    SettingsSliderOptions options(bool showsTitle = true, bool showsIntensity = false) {
        return {.control = AnalyticsControl::settingsSoundQualityAndSafetySectionsvolumeSlider1,
                .title = "最大音量",
                .value = [this] { return value; },
                .showsTitle = showsTitle,
                .showsIntensity = showsIntensity,
                .set = [this](float next) {
                    writes.push_back(next);
                    value = std::min(next, maximum);
                }};
    }
};

// Built on first use, so that it exists when the kit below is initialised before main.
ManualClock& testClock() {
    static ManualClock clock;
    return clock;
}

const SettingsKit kit{testClock()};

TEST(SettingsSliderRow, WithoutATitleIsNamedByItsTitle) {
    FloatSource source;
    // The title is still passed in the options and only its label is left out, which is why the
    // row can use it as the accessible name.
    std::unique_ptr<SettingsSliderRow> row(kit.volumeSlider(source.options(false, false)));
    EXPECT_EQ(row->slider()->accessibleName(), "最大音量");
    EXPECT_EQ(row->readout()->text(), "50%");
    EXPECT_EQ(row->findChildren<ProductLabel*>().size(), 1);  // the readout only: no title
}

// Percent and intensity readouts, titled or not: the tracks of one card end at one line.
TEST(SettingsSliderRow, TheSlidersOfACardEndTogetherWhateverTheirReadout) {
    FloatSource source;
    // Far above the range on purpose: the same value reads 400% in one form and 4.00 in the other,
    // so the readouts differ in width.
    source.value = 4.0f;
    QWidget card;
    auto* column = new QVBoxLayout(&card);
    const std::vector<SettingsSliderRow*> rows{kit.volumeSlider(source.options(true, false)),
                                               kit.volumeSlider(source.options(true, true)),
                                               kit.volumeSlider(source.options(false, false))};
    // The layout makes the rows children of the card, which deletes them; the card is declared
    // after the source and so goes first.
    for (SettingsSliderRow* row : rows) column->addWidget(row);
    card.resize(480, card.sizeHint().height());
    card.show();
    // Lets the layout settle before any position is read.
    QApplication::processEvents();
    const auto trackEnd = [&card](const SettingsSliderRow* row) {
        // Each slider's position is relative to its own row, so the ends are compared in the
        // card's coordinates.
        return row->slider()->mapTo(&card, QPoint(row->slider()->width(), 0)).x();
    };
    for (const SettingsSliderRow* row : rows) {
        EXPECT_EQ(trackEnd(row), trackEnd(rows.front())) << row->readout()->text().toStdString();
        // The common width must also hold the longest text, or the tracks would line up at the
        // cost of a clipped readout.
        EXPECT_LE(row->readout()->fontMetrics().horizontalAdvance(row->readout()->text()), row->readout()->width());
    }
}

TEST(SettingsSliderRow, ADragCallsSetForEveryStepAndRecordsEachDistinctValue) {
    ScopedRecordingAnalytics recording;
    FloatSource source;
    std::unique_ptr<SettingsSliderRow> row(kit.volumeSlider(source.options()));
    auto* slider = row->slider();
    // While a slider is held down, Qt reports setSliderPosition as a movement by the user, so this
    // stands for a drag without real mouse events.
    slider->setSliderDown(true);
    for (int step : {520, 540, 560, 580, 600}) slider->setSliderPosition(step);
    slider->setSliderDown(false);
    // Five positions give five writes: releasing the slider adds none.
    ASSERT_EQ(source.writes.size(), 5u);
    // Step 600 of 1000 is 0.6, compared with a tolerance because the step has been turned into a
    // float.
    EXPECT_FLOAT_EQ(source.writes.back(), 0.6f);
    EXPECT_EQ(recording->interactions().size(), 5u);
    EXPECT_EQ(recording->entries().back().action, AnalyticsInteraction::adjust);
    EXPECT_EQ(row->readout()->text(), "60%");

    // A key press is a user's move too.
    slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(source.writes.size(), 6u);
}

TEST(SettingsSliderRow, ShowsAClampedValueWhereItLanded) {
    FloatSource source;
    source.maximum = 0.8f;
    std::unique_ptr<SettingsSliderRow> row(kit.volumeSlider(source.options()));
    row->slider()->setSliderDown(true);
    row->slider()->setSliderPosition(950);
    // Step 950 asks for 0.95 and the source keeps 0.8, so the knob goes back to step 800 while
    // still held.
    EXPECT_EQ(row->slider()->value(), 800);
    EXPECT_EQ(row->readout()->text(), "80%");
    row->slider()->setSliderDown(false);
    // Moving the knob back to 800 must not count as another movement, or the row would answer its
    // own correction with a second write.
    EXPECT_EQ(source.writes.size(), 1u);
}

TEST(SettingsSliderRow, ShowingTheSourceNeverWrites) {
    FloatSource source;
    std::unique_ptr<SettingsSliderRow> row(kit.volumeSlider(source.options()));
    source.value = 0.9f;
    row->refresh();
    EXPECT_EQ(row->slider()->value(), 900);
    // In the middle of a drag, Qt reports a programmatic move of a held slider as a drag.
    row->slider()->setSliderDown(true);
    source.value = 0.3f;
    row->refresh();
    // The value stays at 0.3 while the range doubles, so its step falls from 300 to 0.3 / 2 of
    // 1000, which is 150.
    row->setRange(0, 2);
    row->slider()->setSliderDown(false);
    // Checked after the release, so a write put off until the end of the drag would be caught too.
    EXPECT_TRUE(source.writes.empty());
    EXPECT_EQ(row->slider()->value(), 150);
}

TEST(SettingsSliderRow, ADisabledRowIsDimmedByOneEffect) {
    FloatSource source;
    auto options = source.options();
    options.enabled = false;
    std::unique_ptr<SettingsSliderRow> row(kit.volumeSlider(options));
    EXPECT_FALSE(row->isEnabled());
    auto* dim = qobject_cast<QGraphicsOpacityEffect*>(row->graphicsEffect());
    ASSERT_NE(dim, nullptr);
    EXPECT_DOUBLE_EQ(dim->opacity(), 0.4);
    // Opacities multiply: a child with an effect of its own would be drawn at 0.4 x 0.4 = 0.16.
    for (auto* child : row->findChildren<QWidget*>()) EXPECT_EQ(child->graphicsEffect(), nullptr);
    row->setRowEnabled(false);
    // Disabling a row that is already disabled keeps the effect it has instead of stacking or
    // replacing it.
    EXPECT_EQ(row->graphicsEffect(), dim);
    row->setRowEnabled(true);
    // Removing an effect deletes it, so `dim` must not be used from here on.
    EXPECT_EQ(row->graphicsEffect(), nullptr);
}

TEST(SettingsToggleRow, AClickWritesAndTheRowShowsWhatTheSourceKept) {
    ScopedRecordingAnalytics recording;
    bool value = false;
    bool refuses = false;
    int writes = 0;
    // Both functions refer to the locals above, which are declared before the row so that they
    // outlive it.
    Binding<bool> binding{[&] { return value; }, [&](const bool& next) {
                              // Counted before the refusal is decided, so the count shows attempts
                              // and not accepted changes.
                              ++writes;
                              if (!refuses) value = next;
                          }};
    std::unique_ptr<SettingsToggleRow> row(
        kit.settingToggle(AnalyticsControl::settingsVolumeBoostEnabled, "音量放大", "说明", binding));
    row->show();
    QTest::mouseClick(row->toggle(), Qt::LeftButton);
    EXPECT_TRUE(value);
    EXPECT_TRUE(row->toggle()->isChecked());
    ASSERT_EQ(recording->entries().size(), 1u);
    EXPECT_EQ(recording->entries()[0].action, AnalyticsInteraction::change);

    // The source refuses: the switch flips back. What is recorded is the user's change.
    refuses = true;
    QTest::mouseClick(row->toggle(), Qt::LeftButton);
    EXPECT_EQ(writes, 2);
    // The click itself had turned the switch off; it is on again because the row read the source
    // after writing.
    EXPECT_TRUE(row->toggle()->isChecked());
    EXPECT_EQ(recording->entries().size(), 2u);

    // Changed behind the row's back: refresh has to show it without passing through the setter.
    value = false;
    row->refresh();
    EXPECT_FALSE(row->toggle()->isChecked());
    EXPECT_EQ(writes, 2);
}

TEST(SettingsSection, ShowsTheHeaderSwitchWithItsStatusUnderItBeforeTheButton) {
    bool on = true;
    int performed = 0;
    SettingsSectionHeader header{.headerAction = SettingsSectionHeader::Action{"重置", [&] { ++performed; }},
                                 .headerToggle = Binding<bool>::over(on),
                                 .headerToggleAnalytics = AnalyticsControl::settingsDeviceMemoryMaster,
                                 .headerStatus = "已开启，设备切换时自动恢复"};
    // The section takes this row over and deletes it, so the pointer is good only as long as the
    // section lives.
    auto* firstRow = new QLabel("切换设备时恢复应用音量");
    std::unique_ptr<SettingsSection> section(kit.settingsSection("设备音量记忆", "speaker.wave.2", header, {firstRow}));
    section->resize(420, section->sizeHint().height());
    section->show();
    // The geometry below is valid only after the layout has run.
    QApplication::processEvents();

    auto* toggle = section->headerSwitch();
    auto* button = section->headerButton();
    auto* status = section->headerStatusLabel();
    ASSERT_TRUE(toggle && button && status);
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_LT(toggle->geometry().right(), button->geometry().left());
    EXPECT_EQ(status->width(), SettingsSection::statusWidth);
    EXPECT_EQ(status->geometry().top(), toggle->geometry().top() + SettingsSection::statusOffset);
    // Centred under the switch. One pixel is allowed because the two widths may differ by an odd
    // number.
    EXPECT_NEAR(status->geometry().center().x(), toggle->geometry().center().x(), 1);
    EXPECT_GT(status->height(), status->fontMetrics().height());  // wraps under the switch
    EXPECT_LE(status->geometry().bottom(), firstRow->geometry().top()) << "the status reads as the header's";
    EXPECT_TRUE(status->isVisible());
    // The switch has no text of its own in the header, so it is announced by the section's title.
    EXPECT_EQ(toggle->accessibleName(), "设备音量记忆");

    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(performed, 1);
}

// A switch at the card's trailing edge: its status, wider than the switch, stays inside the card's
// padding instead of running to the card's edge.
TEST(SettingsSection, AStatusUnderASwitchAtTheEdgeStaysInsideThePadding) {
    bool on = true;
    SettingsSectionHeader header{.headerToggle = Binding<bool>::over(on),
                                 .headerToggleAnalytics = AnalyticsControl::settingsDeviceMemoryMaster,
                                 .headerStatus = "未授权"};
    std::unique_ptr<SettingsSection> section(kit.settingsSection("接管系统键盘音量键", "keyboard", header, {}));
    section->resize(420, section->sizeHint().height());
    section->show();
    QApplication::processEvents();

    const QRect toggle = section->headerSwitch()->geometry();
    const QRect status = section->headerStatusLabel()->geometry();
    // With no button after it, the switch is the last thing in the header. A wider status centred
    // under it would stick out on the right, so here it ends with the switch and its text is
    // aligned right.
    EXPECT_LE(status.right(), toggle.right()) << "the switch at the content's edge ends the header";
    EXPECT_EQ(section->headerStatusLabel()->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight)
        << "the text stands under the switch";
}

TEST(SettingsSection, WithoutASwitchShowsNoStatusAndWithNothingOnlyItsLabel) {
    // The status describes the switch, so without one there is nothing for it to stand under and
    // its label is not even created.
    SettingsSectionHeader statusOnly{.headerStatus = "已开启"};
    std::unique_ptr<SettingsSection> section(kit.settingsSection("界面与显示", "gearshape", statusOnly, {}));
    EXPECT_EQ(section->headerSwitch(), nullptr);
    EXPECT_EQ(section->headerStatusLabel(), nullptr);
    EXPECT_EQ(section->headerButton(), nullptr);
    EXPECT_EQ(section->findChildren<QAbstractButton*>().size(), 0);
}

TEST(SettingsMenuPicker, ChoosingTheCheckedEntryStillCallsTheSetter) {
    ScopedRecordingAnalytics recording;
    int value = 1;
    // Keeps each call in order, so that writing the same value again can be seen; the value alone
    // would not show it.
    std::vector<int> writes;
    Binding<int> binding{[&] { return value; }, [&](const int& next) {
                             writes.push_back(next);
                             value = next;
                         }};
    SettingsMenuPicker<int> picker({{0, "深色"}, {1, "浅色"}, {2, "跟随系统"}}, binding,
                                   AnalyticsControl::settingsOutputArrival, "外观", 132);
    EXPECT_EQ(picker.text(), "浅色");
    // The actions follow the order of the entries, so here an index is also the entry's value.
    EXPECT_TRUE(picker.actions()[1]->isChecked());

    // Choosing the checked entry again reaches the source but is no change of the value, so the
    // setter runs while the analytics stay empty.
    picker.actions()[1]->trigger();
    EXPECT_EQ(writes, std::vector<int>{1});
    EXPECT_TRUE(recording->entries().empty());  // the same value: nothing recorded

    picker.actions()[2]->trigger();
    EXPECT_EQ(picker.text(), "跟随系统");
    // Exactly one entry is checked at a time, so the new mark has to take the old one away.
    EXPECT_TRUE(picker.actions()[2]->isChecked());
    EXPECT_FALSE(picker.actions()[1]->isChecked());
    ASSERT_EQ(recording->entries().size(), 1u);
    EXPECT_EQ(recording->entries()[0].action, AnalyticsInteraction::select);
}

// A label asks for room for its whole text (a longer translation), up to twice its width, and
// cuts the text with an ellipsis only where its row gives it no more than its own width.
TEST(SettingsMenuLabel, AsksForRoomForItsTextAndCutsItOnlyWithoutIt) {
    std::unique_ptr<SettingsMenuLabel> label(SettingsKit::settingsMenuLabel("Português (Brasil) — a very long choice", 132));
    // The minimum is the label's own width, so a tight row can still squeeze a long text down to
    // 132.
    EXPECT_EQ(label->minimumSizeHint(), QSize(132, 28));
    EXPECT_EQ(label->sizeHint(), QSize(264, 28)) << "at most twice its width";
    label->resize(132, 28);
    // 0x2026 is the ellipsis character, which shows that the text was cut at its end.
    EXPECT_TRUE(label->shownText().endsWith(QChar(0x2026)));
    label->resize(label->sizeHint());
    std::unique_ptr<SettingsMenuLabel> fits(SettingsKit::settingsMenuLabel("深色", 132));
    // A short text does not make the label narrower: the hint runs from 132 to 2 x 132 = 264.
    EXPECT_EQ(fits->sizeHint(), QSize(132, 28));
    fits->resize(fits->sizeHint());
    EXPECT_EQ(fits->shownText(), "深色");
}

// A page with one control of each kind, shown in a window small enough to scroll.
struct BlockedPage {
    // The controls read these fields through functions that keep `this`, so the struct must not be
    // copied or moved.
    bool on = false;
    float volume = 0.5f;
    // Shared by the toggle, the slider and the picker, so a single zero proves that none of them
    // wrote.
    int writes = 0;
    int buttonClicks = 0;
    int choice = 0;
    // The page owns the controls below through its section; the other pointers are only for
    // reaching them.
    SettingsScroll* page;
    SettingsToggleRow* toggle;
    SettingsSliderRow* slider;
    SettingsSection* section;
    SettingsMenuPicker<int>* picker;

    BlockedPage() {
        Binding<bool> toggleBinding{[this] { return on; }, [this](const bool& next) {
                                        ++writes;
                                        on = next;
                                    }};
        toggle = kit.settingToggle(AnalyticsControl::settingsVolumeBoostEnabled, "音量放大", "说明", toggleBinding);
        slider = kit.volumeSlider({.control = AnalyticsControl::settingsVolumeBoostGain,
                                   .title = "放大强度",
                                   .value = [this] { return volume; },
                                   .set = [this](float next) {
                                       ++writes;
                                       volume = next;
                                   }});
        Binding<int> choiceBinding{[this] { return choice; }, [this](const int& next) {
                                       ++writes;
                                       choice = next;
                                   }};
        picker = new SettingsMenuPicker<int>({{0, "等待"}, {1, "切换"}}, choiceBinding,
                                             AnalyticsControl::settingsDisconnectedOutput, "断开时", 132);
        SettingsSectionHeader header{
            .headerAction = SettingsSectionHeader::Action{"重置", [this] { ++buttonClicks; }}};
        section = kit.settingsSection("声音", "speaker.wave.2", header, {toggle, slider, picker});
        page = kit.settingsScroll({section});
        // Six fillers of at least 120 make 720 of content for a page 300 high, which guarantees
        // that there is something to scroll.
        for (int index = 0; index < 6; ++index) {
            auto* filler = kit.settingsSection("填充", "gearshape", {}, {});
            filler->setMinimumHeight(120);
            page->addContent(filler);
        }
        page->resize(520, 300);
        page->show();
        // The clicks go through the native window, which has to be on screen first. A fatal
        // assertion cannot be used in a constructor, hence EXPECT.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page));
    }
    // The destructor's body runs before the fields are destroyed, so the controls are gone while
    // what they read still exists.
    ~BlockedPage() { delete page; }

    void click(QWidget* target) {
        const QPoint inWindow = target->mapTo(page, target->rect().center());
        // Sent to the window and not to the target, so that Qt itself decides which widget gets
        // the click. A click sent straight to the control would bypass that choice and prove
        // little about blocking.
        QTest::mouseClick(page->windowHandle(), Qt::LeftButton, {}, inWindow);
        QApplication::processEvents();
    }
    // A wheel turn over the page. The window system's wheel events pass a disabled widget on to
    // its parents up to the viewport; a test cannot send such a (spontaneous) event, so it hands
    // the turn to the viewport that would receive it.
    void wheel() {
        // An angle delta of -120 is one notch of an ordinary wheel, turned so that the page moves
        // down.
        QWheelEvent event(QPointF(20, 20), page->viewport()->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(page->viewport(), &event);
    }
};

TEST(SettingsScroll, ABlockedPageIgnoresEveryControlButStillScrolls) {
    BlockedPage view;
    view.page->setInteractionBlocked(true);
    EXPECT_TRUE(view.page->isInteractionBlocked());

    view.click(view.toggle->toggle());
    view.click(view.slider->slider());
    view.click(view.section->headerButton());
    view.click(view.picker);
    EXPECT_EQ(view.writes, 0);
    EXPECT_EQ(view.buttonClicks, 0);
    // The picker's click would open a menu before anything is written, so the write count alone
    // could not show that it was ignored.
    EXPECT_FALSE(view.picker->menu()->isVisible());

    auto* bar = view.page->verticalScrollBar();
    // Without a range the scrolling checks below could not succeed, so the test stops here.
    ASSERT_GT(bar->maximum(), 0);
    // Blocking has to leave the viewport itself enabled, since it is what takes the wheel.
    EXPECT_TRUE(view.page->viewport()->isEnabled());
    view.wheel();
    const int wheeled = bar->value();
    EXPECT_GT(wheeled, 0);
    // A click on the bar's track, through the window like a user's, pages down.
    view.click(bar);
    EXPECT_GT(bar->value(), wheeled);

    // Unblocked, the same clicks reach the controls.
    view.page->setInteractionBlocked(false);
    // Back to the top, because a control that is scrolled out of view cannot be hit by a click in
    // the window.
    bar->setValue(0);
    QApplication::processEvents();
    view.click(view.toggle->toggle());
    view.click(view.section->headerButton());
    // The blocked clicks added nothing, not even late, so one click on each control gives exactly
    // one.
    EXPECT_EQ(view.writes, 1);
    EXPECT_EQ(view.buttonClicks, 1);
}

TEST(SettingsScroll, RefreshShowsEverySourceAgainWithoutWriting) {
    BlockedPage view;
    // The fields are set directly, so the controls still show the old values until the page passes
    // the refresh on to them.
    view.on = true;
    view.volume = 0.25f;
    view.choice = 1;
    view.page->refresh();
    EXPECT_TRUE(view.toggle->toggle()->isChecked());
    EXPECT_EQ(view.slider->readout()->text(), "25%");
    EXPECT_EQ(view.picker->text(), "切换");
    // The setters of all three count here, so showing the new values went through the getters
    // alone.
    EXPECT_EQ(view.writes, 0);
}

}  // namespace
}  // namespace tessaly
