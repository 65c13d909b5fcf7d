// The editor's control widgets over the fake controller: the band slider's pointer and assistive
// use, the band controls, the header and its menus, the global picture, the application picker,
// and the renders of the compact and full editors.

#include "EqualizerFakes.h"

#include "controller/DefaultWorldController.h"
#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/SystemSymbol.h"
#include "equalizer/controls/ApplicationTonePicker.h"
#include "equalizer/editor/ControllerEqualizerEditorAudio.h"
#include "equalizer/controls/EqualizerControls.h"
#include "equalizer/controls/EqualizerGlobalTargetIcon.h"
#include "equalizer/controls/GraphicGainSlider.h"
#include "equalizer/controls/ToneEqualizerView.h"
#include "foundation/l10n/L10n.h"
#include "design/controls/ProductLabel.h"
#include "support/RenderSupport.h"
#include "telemetry/core/AppAnalytics.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QPaintEvent>
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <set>

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using namespace test;

// ---- Slider

struct SliderRecord {
    // Gains in dB from the drag callback, in the order they were reported.
    std::vector<double> updates;
    // Directions from the step callback: 1 for an increase, -1 for a decrease. A drag must leave
    // this empty, and a step must leave `updates` empty.
    std::vector<int> adjusts;
};

// Both callbacks hold a reference to `record`, so the record must outlive the slider. The tests
// declare it first for that reason.
std::unique_ptr<GraphicGainSlider> slider(SliderRecord& record, double frequency = 1000) {
    auto s = std::make_unique<GraphicGainSlider>(
        frequency, [&record](double g) { record.updates.push_back(g); }, [&record](int d) { record.adjusts.push_back(d); });
    // The drag test's coordinates depend on this height. The middle, y = 47, is 0 dB, and 38
    // points above or below it reach the limit.
    s->resize(30, 94);
    return s;
}

// Pointer changes go to the update callback as they happen, while analytics gets a single entry on
// release, so a long drag counts as one interaction.
TEST(GainSliderWidget, ADragReportsEveryChangeAndRecordsOnceAtItsEnd) {
    ScopedRecordingAnalytics analytics;
    SliderRecord record;
    auto s = slider(record);
    s->setLimit(12);
    QTest::mousePress(s.get(), Qt::LeftButton, {}, QPoint(15, 47));
    // 19 points above the middle is half of the 38-point travel: 19 / 38 * 12 = 6 dB.
    QTest::mouseMove(s.get(), QPoint(15, 28));
    // Far above the widget the sum would give about 27 dB. The slider keeps following the pointer
    // outside its bounds but holds the gain at the limit.
    QTest::mouseMove(s.get(), QPoint(15, -40));
    EXPECT_TRUE(analytics->interactions().empty());
    QTest::mouseRelease(s.get(), Qt::LeftButton, {}, QPoint(15, -40));
    // Press and two moves make three updates. The release at the same point as the last move adds
    // none.
    ASSERT_EQ(record.updates.size(), 3u);
    EXPECT_DOUBLE_EQ(record.updates[0], 0);
    EXPECT_NEAR(record.updates[1], 6.0, 1e-9);
    EXPECT_DOUBLE_EQ(record.updates[2], 12);
    EXPECT_EQ(analytics->interactions(), std::vector{AnalyticsControl::eqGraphicGain});
    EXPECT_TRUE(record.adjusts.empty());
}

// Assistive steps take another path than the pointer: they report a direction and leave the new
// gain to the receiver, and each action is recorded on its own.
TEST(GainSliderWidget, IsOneAssistiveElementWithValueAndStepActions) {
    ScopedRecordingAnalytics analytics;
    SliderRecord record;
    auto s = slider(record);
    s->setValue(-3.5);
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(s.get());
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->role(), QAccessible::Slider);
    // No children, so a screen reader meets the slider as a single element and not its parts.
    EXPECT_EQ(element->childCount(), 0);
    EXPECT_EQ(element->text(QAccessible::Name), "1000 Hz");
    EXPECT_EQ(element->text(QAccessible::Value), "-3.5 dB");
    ASSERT_NE(element->valueInterface(), nullptr);
    QAccessibleActionInterface* actions = element->actionInterface();
    ASSERT_NE(actions, nullptr);
    actions->doAction(QAccessibleActionInterface::increaseAction());
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_EQ(record.adjusts, (std::vector{1, -1}));
    // Neither the actions nor the earlier `setValue` reach the update callback. A value set from
    // code is not reported back as an edit.
    EXPECT_TRUE(record.updates.empty());
    EXPECT_EQ(analytics->interactions(), (std::vector{AnalyticsControl::eqGraphicGain, AnalyticsControl::eqGraphicGain}));
}

// The level slides over 50 ms, driven by the times passed in and not by a clock. `spectrumLevel`
// is the target and `shownSpectrumLevel` the position drawn.
TEST(GainSliderWidget, ANewSpectrumLevelSlidesThereLinearlyWhileTheValueMovesAtOnce) {
    SliderRecord record;
    auto s = slider(record);
    const MonotonicTime start{};
    s->setSpectrumLevel(0.8, start);
    EXPECT_DOUBLE_EQ(s->spectrumLevel(), 0.8);
    EXPECT_DOUBLE_EQ(s->shownSpectrumLevel(), 0);
    // True means the slide has further to go. After 25 of 50 ms the bar is halfway from 0 to 0.8,
    // at 0.4.
    EXPECT_TRUE(s->stepSpectrum(start + 25ms));
    EXPECT_NEAR(s->shownSpectrumLevel(), 0.4, 1e-9);
    // A level arriving mid-slide starts from where the bar is.
    s->setSpectrumLevel(0.2, start + 25ms);
    // The second slide began at 0.4 at 25 ms and heads for 0.2, so halfway through it stands at
    // 0.3. Starting from the old target 0.8 would give 0.5.
    s->stepSpectrum(start + 50ms);
    EXPECT_NEAR(s->shownSpectrumLevel(), 0.3, 1e-9);
    // Ends the slide without a time step: the bar jumps to its target and no further frames are
    // wanted.
    s->finishTransitions();
    EXPECT_DOUBLE_EQ(s->shownSpectrumLevel(), 0.2);
    EXPECT_FALSE(s->spectrumSlides());
    // A slide ends at its level, however late its last step comes.
    s->setSpectrumLevel(0.6, start + 100ms);
    EXPECT_FALSE(s->stepSpectrum(start + 400ms));
    EXPECT_DOUBLE_EQ(s->shownSpectrumLevel(), 0.6);

    // The gain has no slide of its own, and setting it leaves the bar where it was.
    s->setValue(6);
    EXPECT_DOUBLE_EQ(s->value(), 6);
    EXPECT_DOUBLE_EQ(s->shownSpectrumLevel(), 0.6);
}

// ---- Editor widgets over the fake controller

struct ControlsView : ::testing::Test {
    FakeEqualizerAudio audio;
    ManualScheduler scheduler;
    EqualizerControlParts parts;
    std::vector<PresetNameRequest> dialogs;

    // With the store off the editor shows little more than its header, so the tests need the
    // equaliser on from the start.
    ControlsView() { audio.global.setEnabled(true); }

    // One fake serves as all five sources, so a change made through `audio` is seen by the editor
    // whichever source it reads. The last callback captures the fixture, which therefore has to
    // outlive every editor made here.
    EqualizerEditorSources sources() {
        return EqualizerEditorSources{audio, audio, audio, audio, audio, scheduler, [this](PresetNameRequest r) { dialogs.push_back(r); }};
    }
    ToneEqualizerViewArguments arguments(bool compact) {
        ToneEqualizerViewArguments a;
        a.compact = compact;
        a.isAnalysisActive = true;
        a.identity = compact ? "compact" : "full";
        return a;
    }
    std::unique_ptr<EqualizerEditor> editor(ToneEqualizerViewArguments a) {
        return std::make_unique<EqualizerEditor>(sources(), std::move(a));
    }
};

// The bands are built once and the range is changed afterwards, so the new scale and limits must
// come from following the store, not from construction. The lower label uses the true minus sign
// U+2212, not a hyphen.
TEST_F(ControlsView, TheScaleAndTheSlidersFollowTheRange) {
    auto e = editor(arguments(false));
    GraphicBandControls bands(*e);
    EXPECT_EQ(bands.scaleTexts(), (std::array<QString, 3>{"+12", "0", "\u221212"}));
    EXPECT_EQ(bands.slider(0)->limit(), 12);
    audio.global.setExtendedRangeEnabled(true, false);
    EXPECT_EQ(bands.scaleTexts(), (std::array<QString, 3>{"+24", "0", "\u221224"}));
    EXPECT_EQ(bands.slider(9)->limit(), 24);
}

// Records the paint events of the sliders: in which step they came and what they repainted.
struct SliderPaints : QObject {
    // Set by the test before each advance of the scheduler, so that a paint can be matched to its
    // time slot.
    int step = 0;
    // A set, so the ten sliders painting in the same step count as one frame.
    std::set<int> steps;
    std::vector<std::pair<GraphicGainSlider*, QRect>> rects;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            steps.insert(step);
            // The cast holds because the filter is installed on gain sliders only.
            rects.emplace_back(static_cast<GraphicGainSlider*>(watched), static_cast<QPaintEvent*>(event)->rect());
        }
        // The event is passed on, so the sliders still paint while they are watched.
        return false;
    }
};

// A live spectrum whose levels change at every poll moves the bars at most 30 times a second, and
// each frame repaints only the bars' columns, never the whole slider under them (on the panel's
// translucent window every repainted pixel is drawn again from the window's background up).
TEST_F(ControlsView, SpectrumBarsMoveAtThirtyFramesASecondAndRepaintOnlyTheirColumns) {
    auto e = editor(arguments(true));
    QWidget window;
    window.setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(&window);
    auto* bands = new GraphicBandControls(*e);
    layout->addWidget(bands);
    window.resize(380, 150);
    window.show();
    QApplication::processEvents();
    SliderPaints paints;
    // Installed after the window's first paints have been processed. Those cover whole sliders and
    // would break the width checks below.
    for (int band = 0; band < 10; ++band) bands->slider(band)->installEventFilter(&paints);
    e->setVisible(true);

    // One second in 5 ms steps; every 50 ms poll finds a new snapshot, low and high in turn.
    std::set<double> shown;
    for (int step = 0; step < 200; ++step) {
        paints.step = step;
        // At steps 0, 20, 40 and so on the sine is at 100 Hz, at steps 10, 30, 50 at 4000 Hz.
        // Neighbouring snapshots thus put their peaks in different bands and keep the bars in
        // motion.
        if (step % 10 == 0) audio.analysis = sineAnalysis(step + 1, step % 20 == 0 ? 100 : 4000);
        scheduler.advance(5ms);
        // The scheduler only requests repaints. The paint events reach the filter when the event
        // loop runs, so this has to happen within the same step.
        QApplication::processEvents();
        shown.insert(bands->slider(2)->shownSpectrumLevel());
    }
    // Two alternating snapshots alone would give only a few distinct levels. More than ten shows
    // that positions in between were drawn too.
    EXPECT_GT(shown.size(), 10u) << "the bars moved";
    EXPECT_GE(paints.steps.size(), 20u);
    // Thirty frames in the second, plus one for a frame that falls on its edge. The lower bound
    // catches bars that move too seldom.
    EXPECT_LE(paints.steps.size(), 31u);
    for (const auto& [slider, rect] : paints.rects) {
        // The 18-point bar, a pixel for alignment and one to spare on each side.
        EXPECT_LE(rect.width(), 22) << "a bar's column, not the slider";
        EXPECT_LT(rect.width(), slider->width());
        EXPECT_NEAR(rect.center().x(), slider->width() / 2, 1);
    }

    // Silence: the bars settle and the frames stop.
    audio.analysis.reset();
    // Long enough for running slides to finish. The step is still 199 here, so paints during the
    // settling add at most that one entry, before the size is read.
    scheduler.advance(2s);
    QApplication::processEvents();
    const auto settled = paints.steps.size();
    // A number the loop never used. Any later paint would add it to the set and change the size.
    paints.step = 1000;
    scheduler.advance(1s);
    QApplication::processEvents();
    EXPECT_EQ(paints.steps.size(), settled);
}

TEST_F(ControlsView, StepButtonsRepeatRecordEachStepAndStopAtTheLimits) {
    ScopedRecordingAnalytics analytics;
    // A preset of the user's own, so the steps below edit it and not a built-in one.
    audio.global.createSound("Mine");
    auto e = editor(arguments(false));
    GraphicBandControls bands(*e);
    bands.resize(600, 140);
    QAbstractButton* up = bands.increaseButton(5);
    QAbstractButton* down = bands.decreaseButton(5);
    // With auto repeat Qt emits a click for each repeat while the button is held, so holding takes
    // the same path as the two clicks below.
    EXPECT_TRUE(up->autoRepeat());
    up->click();
    up->click();
    // Each click adds 0.1 dB to the current gain: 0, 0.1, 0.2. The tolerance is for the rounding
    // of the sum.
    EXPECT_NEAR(e->bandGains()[5], 0.2, 1e-9);
    EXPECT_EQ(bands.gainText(5), "+0.2");
    EXPECT_EQ(analytics->interactions(), (std::vector{AnalyticsControl::eqGainIncrease, AnalyticsControl::eqGainIncrease}));
    // The name tells the band and the step, not the current gain, so it does not change as the
    // button is used.
    EXPECT_EQ(up->accessibleName(), "1000 Hz +0.1 dB");
    EXPECT_EQ(down->accessibleName(), "1000 Hz \u22120.1 dB");

    // Set through the editor and not the button: the button state follows the gain wherever it
    // came from. At either limit only the button leading back stays enabled.
    e->setBandGain(5, 12);
    EXPECT_FALSE(up->isEnabled());
    EXPECT_TRUE(down->isEnabled());
    e->setBandGain(5, -12);
    EXPECT_TRUE(up->isEnabled());
    EXPECT_FALSE(down->isEnabled());
}

// The accessors return null in the compact layout, so a caller must check before using a button.
TEST_F(ControlsView, TheCompactBandsHaveNoStepButtons) {
    auto e = editor(arguments(true));
    GraphicBandControls bands(*e);
    for (int band = 0; band < 10; ++band) {
        EXPECT_EQ(bands.increaseButton(band), nullptr);
        EXPECT_EQ(bands.decreaseButton(band), nullptr);
    }
    EXPECT_EQ(bands.findChild<QWidget*>("equalizerScale")->width(), 20);
    EXPECT_EQ(bands.layout()->spacing(), 2);
}

TEST_F(ControlsView, TheCompactTitleIsLookedUpUnderItsKey) {
    auto e = editor(arguments(true));
    std::unique_ptr<QWidget> header(parts.makeHeader(*e, nullptr));
    auto* title = header->findChild<QLabel*>("equalizerTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QString::fromStdString(L10n::text("quick_panel.equalizer.title")));
    // The check above would also pass if the lookup gave back the key itself. This one rules that
    // out.
    EXPECT_NE(title->text(), "quick_panel.equalizer.title");
}

TEST_F(ControlsView, TheTargetMenuListsGlobalThenTheApplicationsAndChoosesThroughTheHost) {
    std::vector<std::optional<std::string>> chosen;
    auto a = arguments(true);
    a.targetApplications = {AudioApplication("org.example.a", "Alpha", nullptr, {}, {}, 1, false)};
    // The host gets no application when the global entry is chosen. Only the bundle ID is kept for
    // comparison.
    a.onSelectApplication = [&](const std::optional<AudioApplication>& app) {
        chosen.push_back(app ? std::optional(app->bundleID()) : std::nullopt);
    };
    a.onClose = [] {};
    auto e = editor(a);
    std::unique_ptr<QWidget> header(parts.makeHeader(*e, nullptr));
    ASSERT_NE(header->findChild<QWidget*>("equalizerTargetMenu"), nullptr);
    ASSERT_NE(header->findChild<QWidget*>("equalizerClose"), nullptr);
    // The menu has the header as parent and a unique pointer as owner. It is declared after the
    // header and so destroyed first, which takes it off the header's child list before that is
    // deleted.
    std::unique_ptr<QMenu> menu(makeTargetMenu(*e, header.get()));
    const auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "全局");
    // The arguments name no application, so the global entry is the current one.
    EXPECT_TRUE(actions[0]->isChecked());
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), "Alpha");
    // Alpha has no icon of its own: every entry still shows a picture.
    EXPECT_FALSE(actions[0]->icon().isNull());
    EXPECT_FALSE(actions[2]->icon().isNull());
    actions[2]->trigger();
    EXPECT_EQ(chosen, (std::vector<std::optional<std::string>>{"org.example.a"}));
}

TEST_F(ControlsView, ThePresetMenuOffersCreationByLayout) {
    auto full = editor(arguments(false));
    std::unique_ptr<QMenu> menu(makePresetMenu(*full, nullptr));
    ASSERT_NE(menu->findChild<QAction*>("equalizerCreatePreset"), nullptr);
    // In the full layout creation starts naming within the editor itself, which `isNaming` shows.
    menu->findChild<QAction*>("equalizerCreatePreset")->trigger();
    EXPECT_TRUE(full->isNaming());

    auto compact = editor(arguments(true));
    std::unique_ptr<QMenu> bare(makePresetMenu(*compact, nullptr));
    EXPECT_EQ(bare->findChild<QAction*>("equalizerCreatePreset"), nullptr);
    // Without the creation entry the separator before it must go too, or the menu would end in a
    // line.
    EXPECT_FALSE(bare->actions().back()->isSeparator());
}

// The equal addresses show that the picture is kept and handed out by reference, not drawn for
// each caller.
TEST_F(ControlsView, TheGlobalPictureIsDrawnOnceAndSwapsItsColours) {
    EXPECT_EQ(&EqualizerGlobalTargetIcon::lightImage(), &EqualizerGlobalTargetIcon::lightImage());
    const QImage& light = EqualizerGlobalTargetIcon::lightImage();
    const QImage& dark = EqualizerGlobalTargetIcon::darkImage();
    EXPECT_EQ(light.deviceIndependentSize(), QSizeF(16, 16));
    EXPECT_EQ(dark.deviceIndependentSize(), QSizeF(16, 16));
    EXPECT_EQ(light.text("Description"), "全局");
    // Inside the square near its corner: black in the light variant, white in the dark one.
    const QPoint corner(qRound(3.5 * light.devicePixelRatio()), qRound(3.5 * light.devicePixelRatio()));
    EXPECT_EQ(light.pixelColor(corner), QColor(Qt::black));
    EXPECT_EQ(dark.pixelColor(corner), QColor(Qt::white));
    // The outermost pixel is transparent, so the picture has no background of its own.
    EXPECT_EQ(light.pixelColor(0, 0).alpha(), 0);
}

TEST(EditingSymbols, EveryNamedSymbolIsDrawn) {
    for (const char* name : {"square.and.pencil", "trash", "arrow.counterclockwise", "chevron.left", "chevron.right",
                             "chevron.up.chevron.down", "xmark", "slider.horizontal.3"}) {
        EXPECT_TRUE(SystemSymbol::exists(name)) << name;
        EXPECT_FALSE(SystemSymbol::image(name, QSizeF(16, 16), Qt::black, 2).isNull()) << name;
    }
}

TEST_F(ControlsView, TheApplicationPickerShowsOnlyWhileBothSwitchesAreOn) {
    QWidget row;
    auto* picker = new ApplicationTonePicker(audio.global, "org.example.player", &row);
    // A child counts as visible only when its parent is shown. Without this the next check would
    // pass even if the picker did not hide itself.
    row.show();
    EXPECT_FALSE(picker->isVisible());
    audio.global.setApplicationOverridesEnabled(true);
    EXPECT_TRUE(picker->isVisible());
    EXPECT_EQ(picker->title(), "跟随全局方案");
    const auto id = audio.global.createSound("Films");
    // Made after the preset, so the new one is in the list. The menu is declared after its parent
    // `row` and so is destroyed before it.
    std::unique_ptr<QMenu> menu(picker->makeMenu(&row));
    EXPECT_EQ(menu->actions().front()->text(), "跟随全局方案");
    EXPECT_TRUE(menu->actions().front()->isChecked());
    // The last entry is the preset just created. Triggering it stores the assignment under the
    // picker's bundle ID, and the title follows the store.
    menu->actions().back()->trigger();
    EXPECT_EQ(audio.global.assignments().at("org.example.player"), *id);
    EXPECT_EQ(picker->title(), "Films");
    // Overrides are still on, so this shows that the main switch alone is enough to hide the
    // picker.
    audio.global.setEnabled(false);
    EXPECT_FALSE(picker->isVisible());
}

// ---- Renders

// Draws a menu beside the view it belongs to, as if open, in the view's scheme.
class OpenMenu final : public QWidget {
public:
    // The size is fixed because the menu does not exist yet when the page is laid out. Whatever
    // reaches beyond 200 by 260 is cut off.
    OpenMenu(std::function<QMenu*(QWidget*)> make, QWidget* parent) : QWidget(parent), make_(std::move(make)) {
        setFixedSize(200, 260);
    }

protected:
    // The scheme is forced before the page is shown: the menu is made then.
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        // A widget can be shown more than once. The menu is made on the first show and kept.
        if (menu_) return;
        // The menu is both a child of this widget and owned by `menu_`. Members are destroyed
        // before the base class deletes its children, so it is deleted once.
        menu_.reset(make_(this));
        // The menu is never shown itself, so the styling and sizing that a show would bring must
        // be done by hand, the style first since the size depends on it.
        menu_->ensurePolished();
        menu_->adjustSize();
    }
    // Drawn at the density of the render, as the menu draws itself on a screen of that density.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (!menu_) return;
        const qreal ratio = painter.device()->devicePixelRatioF();
        // The picture is kept between paints and redone only when the density changes.
        if (picture_.isNull() || picture_.devicePixelRatio() != ratio) {
            // In device pixels: a menu of 180 by 100 points at ratio 2 needs 360 by 200. Setting
            // the ratio next lets the menu go on painting in points.
            picture_ = QPixmap(menu_->size() * ratio);
            picture_.setDevicePixelRatio(ratio);
            // A new pixmap has undefined contents, so whatever the menu leaves unpainted would
            // show garbage.
            picture_.fill(Qt::transparent);
            menu_->render(&picture_);
        }
        painter.drawPixmap(0, 0, picture_);
    }

private:
    std::function<QMenu*(QWidget*)> make_;
    std::unique_ptr<QMenu> menu_;
    QPixmap picture_;
};

// The page has no parent, so it belongs to whoever receives it. Widgets are added through its
// `layout()`.
QWidget* page(int margin = 16) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(margin, margin, margin, margin);
    return page;
}

TEST_F(ControlsView, RendersOfTheEditor) {
    audio.global.createSound("Evening");
    // One raised and one lowered band, so that the renders show the curve and the sliders on both
    // sides of zero.
    audio.global.editGlobalTone(ToneParameters{}.settingGraphicGain(1, 4.5, 48000, 12).settingGraphicGain(7, -3.2, 48000, 12));
    audio.analysis = sineAnalysis(1, 125);

    // Each call gives fresh arguments, since every view built takes its own. The callbacks are
    // empty but set, as the header's and menu's entries for them are what the picture should
    // contain.
    auto compact = [this] {
        auto a = arguments(true);
        a.targetApplications = {AudioApplication("org.example.player", "Player", nullptr, {}, {}, 1, false)};
        a.onSelectApplication = [](const std::optional<AudioApplication>&) {};
        a.onClose = [] {};
        a.onCreatePreset = [] {};
        return a;
    };
    renderBothSchemes("equalizer-editor-compact", QSize(404, 240), [&] {
        auto* p = page(12);
        p->layout()->addWidget(new ToneEqualizerView(sources(), parts, compact(), p));
        p->show();
        scheduler.runDue();  // the first poll's levels
        return p;
    });
    renderBothSchemes("equalizer-editor-full-standard", QSize(620, 640), [&] {
        auto* p = page();
        p->layout()->addWidget(new ToneEqualizerView(sources(), parts, arguments(false), p));
        // The scheduler is manual: work that is due runs here and at no other time.
        scheduler.runDue();
        return p;
    });
    renderBothSchemes("equalizer-editor-hovered-band", QSize(620, 640), [&] {
        auto* p = page();
        auto* view = new ToneEqualizerView(sources(), parts, arguments(false), p);
        p->layout()->addWidget(view);
        // Hovering is set on the editor directly, so the render does not depend on a real pointer.
        view->editor().bandRowHovered(4, true);
        return p;
    });
    renderBothSchemes("equalizer-editor-naming", QSize(620, 640), [&] {
        auto* p = page();
        auto* view = new ToneEqualizerView(sources(), parts, arguments(false), p);
        p->layout()->addWidget(view);
        // Naming has to be started before there is a name to edit.
        view->editor().createPreset();
        view->editor().editSoundName("Late night");
        return p;
    });
    renderBothSchemes("equalizer-editor-menus", QSize(860, 300), [&] {
        auto* p = new QWidget;
        auto* row = new QHBoxLayout(p);
        row->setContentsMargins(12, 12, 12, 12);
        auto* view = new ToneEqualizerView(sources(), parts, compact(), p);
        view->setFixedWidth(404);
        row->addWidget(view, 0, Qt::AlignTop);
        // The menus are made later, when the page is shown, and this function has returned by
        // then. The lambdas therefore copy the pointer and do not refer to the local variable.
        EqualizerEditor* e = &view->editor();
        row->addWidget(new OpenMenu([e](QWidget* parent) { return makePresetMenu(*e, parent); }, p), 0, Qt::AlignTop);
        row->addWidget(new OpenMenu([e](QWidget* parent) { return makeTargetMenu(*e, parent); }, p), 0, Qt::AlignTop);
        return p;
    });
    // Left to the end because the store is shared by the renders: from here on the scale is 24 dB
    // to each side.
    audio.global.setExtendedRangeEnabled(true, false);
    renderBothSchemes("equalizer-editor-full-extended", QSize(620, 640), [&] {
        auto* p = page();
        p->layout()->addWidget(new ToneEqualizerView(sources(), parts, arguments(false), p));
        return p;
    });
}

TEST_F(ControlsView, RenderOfTheApplicationPicker) {
    audio.global.setApplicationOverridesEnabled(true);
    const auto id = audio.global.createSound("Films");
    // Only the player has a preset assigned. The second picker, for another application, shows the
    // state without one.
    audio.global.assign(*id, "org.example.player");
    renderBothSchemes("equalizer-editor-tone-picker", QSize(420, 220), [&] {
        auto* p = new QWidget;
        auto* row = new QHBoxLayout(p);
        row->setContentsMargins(12, 12, 12, 12);
        auto* column = new QVBoxLayout;
        auto* picker = new ApplicationTonePicker(audio.global, "org.example.player", p);
        column->addWidget(picker);
        column->addWidget(new ApplicationTonePicker(audio.global, "org.example.other", p));
        // Takes up the spare height, so the pickers stay at the top beside the menu.
        column->addStretch(1);
        row->addLayout(column);
        row->addWidget(new OpenMenu([picker](QWidget* parent) { return picker->makeMenu(parent); }, p), 0, Qt::AlignTop);
        return p;
    });
}

// The spectrum as the editor polls it from the simulated world: one application playing a sine.
WorldDefinition sineWorld() {
    WorldDefinition world;
    // Must equal the UID of a device in the list below. The test looks the output up by the same
    // text.
    world.defaultOutputUID = "speakers";
    world.devices = {test::mainControlOutput("speakers", "Speakers", transport::builtIn, 0.5f)};
    world.applications = {test::sinePlayer("test.tone", "Tone", 7101, 500, 0.3f)};
    return world;
}

// Here the editor runs on a real controller over simulated hardware, so the levels pass through
// capture and analysis before the poll reads them.
TEST(EditorWorldRender, SpectrumLevelsFromASimulatedApplication) {
    test::DefaultWorldController world{sineWorld()};
    AudioDeviceController& controller = world.capturing();
    ControllerEqualizerEditorAudio audio{controller, world.scheduler};
    const AudioObjectID speakers = world.hardware.deviceID("speakers");
    controller.equalizers().toneEqualizer().setEnabled(true);
    EqualizerControlParts parts;
    ToneEqualizerViewArguments arguments;
    arguments.compact = false;
    arguments.isAnalysisActive = true;
    arguments.identity = "world";
    renderBothSchemes("equalizer-editor-world-spectrum", QSize(620, 640), [&] {
        auto* p = page();
        auto* view = new ToneEqualizerView(EqualizerEditorSources{audio, controller.equalizers(), controller.equalizerAnalysis(), controller.deviceMemory(), controller.outputState(), world.scheduler}, parts, arguments, p);
        p->layout()->addWidget(view);
        p->show();
        world.scheduler.runDue();  // the first poll registers the editor
        // Each round renders 8 * 512 = 4096 frames first, then advances 50 ms so that a poll finds
        // them, then lets the resulting work finish. After four rounds 16384 frames have passed.
        for (int poll = 0; poll < 4; ++poll) {
            for (int i = 0; i < 8; ++i) world.hardware.renderCycle(speakers, 512, false);
            world.scheduler.advance(50ms);
            world.settle();
        }
        const auto& levels = view->editor().spectrumLevels();
        // The distance from the start is the index of the loudest band. If no sound arrived and
        // all levels were equal, the first would win and give 0, so silence fails here too.
        EXPECT_EQ(std::max_element(levels.begin(), levels.end()) - levels.begin(), 4) << "the 500 Hz band";
        return p;
    });
    // The controller goes while the simulated hardware and scheduler still exist, and settling
    // runs the work it leaves behind. The reference `controller` must not be used after this.
    world.controller.reset();
    world.settle();
}

}  // namespace
}  // namespace tessaly
