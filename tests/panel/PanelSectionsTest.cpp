/*
 * Checks the quick panel's sections over fakes of the controller, the shell and the demonstration.
 * A test sets fields on the fakes, then either reads a section's value function or builds the real
 * widgets and clicks them, and compares the calls and usage entries that were recorded. Motion and
 * deferred work run on a manual scheduler, so nothing timed moves until a test advances it; a
 * change to a fake's field reaches a live widget after publish() and runDue(), or after a direct
 * refresh(). Expected texts are the Chinese source texts, except in the last test, which pins
 * English for its own duration and then pins the source language again.
 */
#include "PanelSectionFixture.h"

#include "panel/picker/OutputDevicePicker.h"

#include "design/appearance/ProductPalette.h"
#include "foundation/l10n/L10n.h"
#include "panel/menus/ApplicationNativeMenu.h"
#include "panel/sections/ApplicationsSection.h"
#include "panel/sections/MasterVolumeSection.h"
#include "panel/sections/OutputSection.h"
#include "panel/sections/PanelFooter.h"
#include "panel/sections/PanelHeader.h"
#include "panel/sections/PanelHints.h"
#include "panel/sections/PanelSectionValues.h"
#include "panel/sections/PanelWidgets.h"
#include "panel/visual/PanelDisclosure.h"
#include "panel/visual/PanelVolumeSlider.h"
#include "panel/visual/QuickPanelListRegion.h"

#include <QApplication>
#include <QLayout>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace test;
using namespace std::chrono_literals;
using Names = std::vector<std::string>;

// Flattens the usage log to its controls in the order they were recorded, so that one comparison
// catches a missing, extra or misplaced record. The interaction and callsBefore are dropped here;
// tests that care about them read the entries directly.
std::vector<AnalyticsControl> controls(const OrderedAnalytics& analytics) {
    std::vector<AnalyticsControl> result;
    for (const auto& entry : analytics.entries) result.push_back(entry.control);
    return result;
}

// --- Output section

TEST(OutputSection, TheRowRecordsItsClickAndOpensThePickerOverTheMotion) {
    SectionHarness h;
    h.loadDefaultWorld();
    // The section works from the harness's context and model, so the harness is declared first and
    // is destroyed after it.
    OutputSection section(h.context);
    section.resize(380, 400);
    section.show();

    QTest::mouseClick(section.row(), Qt::LeftButton);
    // The usage record is compared as a whole list: one click must leave exactly one entry, with
    // nothing added by the opening itself.
    EXPECT_EQ(controls(*h.analytics), (std::vector{AnalyticsControl::menuOutputSectionButton1}));
    EXPECT_EQ(rawValue(AnalyticsControl::menuOutputSectionButton1), "menu.output_section.button1");
    EXPECT_TRUE(h.model->showsOutputDevices());
    // The model already says open, but the disclosure has not finished, because no scheduler time
    // has passed since the click.
    EXPECT_LT(section.disclosure()->progress(), 1);
    h.scheduler.advance(250ms);
    EXPECT_EQ(section.disclosure()->progress(), 1);
    // The chevron's angle is in radians, and half a turn marks the open state. It gets a
    // tolerance, while the progress must land on 1 exactly.
    EXPECT_NEAR(section.chevron()->rotation(), M_PI, 1e-9);

    // The context reads this flag through a callback, so flipping it affects a section that is
    // already built. The second click closes the picker, and both values must be at rest without
    // any scheduler time.
    h.reduceMotion = true;
    QTest::mouseClick(section.row(), Qt::LeftButton);
    EXPECT_EQ(section.disclosure()->progress(), 0) << "no motion under reduce motion";
    EXPECT_EQ(section.chevron()->rotation(), 0);
    EXPECT_EQ(h.analytics->entries.size(), 2u);
}

// Follows one timeline: the first choice comes at 0 ms and the second at 100 ms. Nothing has run
// at 300 ms, and the second choice has run at 340 ms. The wait is therefore longer than 200 ms and
// at most 240 ms, counted from the latest choice.
TEST(OutputSection, ANewerChoiceSupersedesOneWhoseCollapseHasNotEnded) {
    SectionHarness h;
    h.loadDefaultWorld();
    h.model->setShowsOutputDevices(true);
    OutputSection section(h.context);
    std::vector<std::string> ran;
    section.selectOutputAfterCollapsing([&] { ran.push_back("first"); });
    // The model closes at once; the chosen action is what waits for the collapse.
    EXPECT_FALSE(h.model->showsOutputDevices());
    h.scheduler.advance(100ms);
    section.selectOutputAfterCollapsing([&] { ran.push_back("second"); });
    h.scheduler.advance(200ms);
    // At 300 ms the first choice's own wait would already be over, so an empty list also shows
    // that it was dropped and not merely delayed.
    EXPECT_TRUE(ran.empty()) << "the second choice waits for its own collapse";
    h.scheduler.advance(40ms);
    EXPECT_EQ(ran, Names{"second"});
    // A further second shows that the superseded choice does not turn up late and that the second
    // one does not run twice.
    h.scheduler.advance(1s);
    EXPECT_EQ(ran, Names{"second"});
}

TEST(OutputSection, APickerRowSelectsItsOutputOnlyAfterTheCollapse) {
    SectionHarness h;
    h.loadDefaultWorld();
    h.model->setShowsOutputDevices(true);
    OutputSection section(h.context);
    section.resize(380, 500);
    section.show();
    QApplication::processEvents();
    // The cast is unchecked: it relies on the section's picker being an OutputDevicePicker.
    auto* picker = static_cast<OutputDevicePicker*>(section.picker());
    auto rows = picker->rows();
    // The shipped world has four outputs. The assertion stops the test here if that changes,
    // before rows[1] is used.
    ASSERT_EQ(rows.size(), 4u);
    static_cast<QAbstractButton*>(rows[1])->click();
    // The click alone must not reach the controller. Switching the output is left until the
    // collapse has had its time.
    EXPECT_TRUE(h.audio.calls.empty());
    // 300 ms is comfortably past the collapse's wait, which the test above places between 200 and
    // 240 ms.
    h.scheduler.advance(300ms);
    EXPECT_EQ(h.audio.calls, Names{"selectOutputDevice tessaly:usb-headset quick_panel_device_picker"});
    EXPECT_TRUE(section.disclosure()->child()->isHidden()) << "a collapsed picker takes no clicks and is not announced";

    // While other outputs play, the picker is capped at 200 and leaves the reports to the groups.
    auto* region = picker->region();
    // This height is the panel's limit for the region named "devices". With no other output
    // playing, the picker takes it as its cap and reports its size.
    h.model->setRegionHeights({{"devices", 80}});
    h.model->setShowsOutputDevices(true);
    h.scheduler.runDue();
    EXPECT_EQ(region->geometry().maximumHeight, std::optional<double>(80));
    EXPECT_TRUE(region->reportsSize());
    // Another output starts to play while the limit of 80 is still set, so the cap of 200 has to
    // replace that limit and not be combined with it.
    h.audio.independentOutputs = {h.audio.devices[2]};
    h.audio.publish();
    h.scheduler.runDue();
    EXPECT_EQ(region->geometry().maximumHeight, std::optional<double>(200));
    EXPECT_FALSE(region->reportsSize());
}

TEST(OutputSectionValues, FallsBackToTheGenericSpeakerAndTheControlDescription) {
    SectionHarness h;
    h.loadDefaultWorld();
    auto values = outputSectionValues(*h.model);
    EXPECT_EQ(values.icon, "laptopcomputer");
    EXPECT_EQ(values.name, "Built-in Speakers");
    EXPECT_FALSE(values.showsDefaultBadge);
    EXPECT_EQ(values.detail, h.audio.devices[0].detailParts());

    // loadDefaultWorld numbers the outputs from 1, so 99 matches none of the four. The icon then
    // falls back to the generic speaker and the detail line to the controller's own description.
    h.audio.currentDeviceID = 99;  // not listed (the list is being refreshed)
    values = outputSectionValues(*h.model);
    EXPECT_EQ(values.icon, "speaker.wave.2");
    EXPECT_EQ(values.detail, std::vector<std::string>{h.audio.controlDescription()});

    // One independent output is enough for the badge, even though the current output is still not
    // in the list.
    h.audio.independentOutputs = {h.audio.devices[1]};
    EXPECT_TRUE(outputSectionValues(*h.model).showsDefaultBadge);

    // An icon name that the panel cannot draw is treated like a missing output: both give the
    // generic speaker.
    AudioOutputDeviceInfo strange;
    strange.systemImage = "hifispeaker.and.homepod";
    EXPECT_EQ(outputIconName(strange), "speaker.wave.2") << "no drawing of it";
    EXPECT_EQ(outputIconName(std::nullopt), "speaker.wave.2");
}

// The expected region is a height cap followed by whether the picker reports its size. In the last
// row a limit of 120 is present and the picker is open, yet the result is 200 without reports, so
// other outputs playing takes precedence over both.
TEST(OutputSectionValues, ThePickerFollowsThePanelsLimitOnlyWhileNoOtherOutputPlays) {
    struct Row {
        const char* name;
        std::map<std::string, double> limits;
        bool open, independent;
        DevicePickerRegion region;
    } rows[] = {
        {"open, limited", {{"devices", 120}}, true, false, {120, true}},
        {"closed, no limit", {}, false, false, {std::nullopt, false}},
        {"other outputs play", {{"devices", 120}}, true, true, {200, false}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(devicePickerRegion(row.limits, row.open, row.independent), row.region) << row.name;
    }
}

// --- Master volume section

TEST(MasterSectionValues, ChoosesSymbolAndColourFromVolumeAndMute) {
    struct Row {
        float volume;
        bool muted;
        const char* symbol;
        bool warns;
    } rows[] = {
        {0.2f, false, "speaker.wave.1.fill", false}, {0.5f, false, "speaker.wave.2.fill", false},
        {0.8f, false, "speaker.wave.3.fill", false}, {0.0f, false, "speaker.slash.fill", true},
        {0.8f, true, "speaker.slash.fill", true},
    };
    for (const auto& row : rows) {
        // A new harness for every row keeps one row's volume and mute out of the next.
        SectionHarness h;
        h.audio.masterVolume = row.volume;
        h.audio.muted = row.muted;
        const auto values = masterSectionValues(*h.model);
        EXPECT_EQ(values.symbol, row.symbol) << row.volume << row.muted;
        EXPECT_EQ(values.symbolWarns, row.warns) << row.volume << row.muted;
    }
}

TEST(MasterSectionValues, StandaloneAndCardFormsAndTheMenuSnapshot) {
    SectionHarness h;
    h.audio.masterPercent = 73;
    auto values = masterSectionValues(*h.model);
    EXPECT_EQ(values.form, MasterSectionForm::standalone);
    EXPECT_EQ(values.insets, QMargins(14, 12, 14, 12));
    EXPECT_EQ(values.percentText, "73%");
    EXPECT_EQ(values.menu.name, "主音量");
    EXPECT_TRUE(values.menu.isGlobal);
    EXPECT_EQ(values.menu.volumeBoostEnabled, std::optional<bool>(false));
    // With no limit set the menu snapshot carries no maximum, and with the boost off the slider
    // ends at 1.0.
    EXPECT_FALSE(values.menu.maximumVolume);
    EXPECT_EQ(values.sliderUpperEnd, 1.0);

    // This output is not in the controller's device list. A non-empty set of independent outputs
    // is enough to switch to the card form, where the menu is titled with the output's name
    // instead of the general master title.
    h.audio.independentOutputs = {output(7, "usb")};
    values = masterSectionValues(*h.model);
    EXPECT_EQ(values.form, MasterSectionForm::card);
    EXPECT_EQ(values.insets.bottom(), 8);
    EXPECT_EQ(values.menu.name, "Speakers");
}

TEST(MasterSectionValues, InDemonstrationTheSymbolIsFixedAndTheRangeFollowsTheBoost) {
    SectionHarness h;
    h.setDemoMode(true);
    PanelHarness dev;  // a development build
    dev.setDemoMode(true);
    PanelSectionContext devContext{*dev.model, dev.windows, dev.settings, dev.scheduler, [] { return false; }, {}};
    dev.demo.selected = output(1, "demo.speakers");
    // A volume of 0.9 would give the three-wave symbol outside the demonstration, as 0.8 does in
    // the table above. Here the two-wave symbol stays whatever the level, and only the mute
    // changes it.
    dev.demo.volumes = {{"demo.speakers", 0.9f}, {"demo.none", 0.2f}};
    auto values = masterSectionValues(*dev.model);
    EXPECT_EQ(values.symbol, "speaker.wave.2.fill");
    EXPECT_FALSE(values.symbolWarns);
    EXPECT_EQ(values.sliderUpperEnd, 1.0);
    dev.demo.muted = {"demo.speakers"};
    values = masterSectionValues(*dev.model);
    EXPECT_EQ(values.symbol, "speaker.slash.fill");
    EXPECT_TRUE(values.symbolWarns);
    // Without a selected output the demonstration's state is kept under the key "demo.none". Reads
    // and writes must agree on that key, so the mute is read from it here and the two writes below
    // have to name it.
    dev.demo.selected.reset();
    dev.demo.muted = {"demo.none"};
    EXPECT_EQ(masterSectionValues(*dev.model).symbol, "speaker.slash.fill") << "no selected output: demo.none";
    toggleMasterMute(*dev.model);
    setMasterVolume(*dev.model, 0.3);
    EXPECT_EQ(dev.demo.calls, (Names{"toggleDeviceMute demo.none", "setDeviceVolume demo.none"}));
    // Changes made in the demonstration must not reach the real controller.
    EXPECT_TRUE(dev.audio.calls.empty());
}

TEST(MasterSectionValues, ALimitEndsTheMenuWithADisabledLine) {
    SectionHarness h;
    h.audio.maximumEnabled = true;
    // 0.125 is exact in binary, so the percentage is a true half, 12.5, and becomes 13. Rounding
    // halves to even would give 12 here, and 62 instead of 63 for the 0.625 below.
    h.audio.maximum = 0.125f;
    const auto items = ApplicationNativeMenu::items(masterSectionValues(*h.model).menu);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back().kind, ApplicationMenuItem::Kind::information);
    EXPECT_EQ(items.back().title, "上限 13%");
    EXPECT_FALSE(items.back().enabled);
    EXPECT_EQ(maximumVolumeText(0.8f), "上限 80%");
    EXPECT_EQ(maximumVolumeText(0.625f), "上限 63%") << "halves away from zero";
}

TEST(MasterVolumeMenu, OffersTheEqualiserPresetsAndTheBoostAndActsOnTheGlobalStore) {
    SectionHarness h;
    h.audio.boost = true;
    const auto items = ApplicationNativeMenu::items(masterSectionValues(*h.model).menu);
    Names titles;
    for (const auto& item : items) titles.push_back(item.title);
    EXPECT_EQ(titles, (Names{"均衡器", "打开面板", "选择方案", "", "音量放大"}));
    // Index 4 is the boost because the separator, the entry with the empty title, takes a place of
    // its own at 3. The title list above pins these positions.
    const auto& boost = items[4];
    EXPECT_EQ(boost.checked, std::optional<bool>(true));
    // The item's action carries the state to set, not a toggle. The boost is on, so choosing the
    // item asks for false.
    EXPECT_EQ(boost.action, ApplicationMenuAction::setVolumeBoost(false));
    const auto& presets = items[2].children;
    // At least three entries keep the first preset, the second one used further down and the
    // closing entry for a new preset distinct.
    ASSERT_GE(presets.size(), 3u);
    EXPECT_EQ(presets.front().checked, std::optional<bool>(true)) << "the default preset is selected";
    EXPECT_EQ(presets.back().title, "新建方案…");

    // The boost item records its use, then acts; with controls off the action changes nothing.
    ApplicationNativeMenu::choose(boost, [&](const ApplicationMenuAction& a) { performMasterMenuAction(*h.model, a); });
    EXPECT_EQ(h.audio.calls, Names{"setVolumeBoostEnabled false"});
    ASSERT_EQ(h.analytics->entries.size(), 1u);
    EXPECT_EQ(h.analytics->entries[0].control, AnalyticsControl::menuOutputVolumeBoost);
    EXPECT_EQ(h.analytics->entries[0].callsBefore, 0u);
    h.audio.controlEnabled = false;
    EXPECT_FALSE(ApplicationNativeMenu::items(masterSectionValues(*h.model).menu)[4].enabled);
    // The action is performed directly, past the disabled menu item, so the handler itself has to
    // refuse it. The call count stays at the one from before.
    performMasterMenuAction(*h.model, ApplicationMenuAction::setVolumeBoost(true));
    EXPECT_EQ(h.audio.calls.size(), 1u);

    // A preset goes to the global store; the editor opens on the global equaliser.
    h.model->setEqualizerApplication(application("app.a"));
    h.audio.applications = {application("app.a")};
    // The second preset is assigned because the first is already selected, and a write that went
    // nowhere would otherwise go unnoticed. Assigning it also switches the equaliser on.
    performMasterMenuAction(*h.model, ApplicationMenuAction::assignPreset(presets[1].action->presetID()));
    EXPECT_EQ(h.audio.toneEqualizerStore.selectedPresetID(), *presets[1].action->presetID());
    EXPECT_TRUE(h.audio.toneEqualizerStore.enabled());
    performMasterMenuAction(*h.model, ApplicationMenuAction::plain(ApplicationMenuAction::Kind::editEqualizer));
    // An application had been chosen for the editor above, so an empty value shows that the master
    // menu cleared it. Otherwise the editor would open on that application's equaliser.
    EXPECT_FALSE(h.model->equalizerApplication());
    EXPECT_TRUE(h.model->showsEqualizer());
}

TEST(MasterVolumeSection, RecordsTheMuteClickBeforeMutingAndKeepsTheSliderWhileHeld) {
    SectionHarness h;
    MasterVolumeSection section(h.context);
    // The slider needs a real width, since the press further down is placed at three quarters of
    // it.
    section.resize(380, 120);
    section.show();
    QApplication::processEvents();
    EXPECT_FALSE(section.percentRow()->isHidden());
    EXPECT_TRUE(section.smallPercent()->isHidden());
    EXPECT_EQ(section.largePercent()->text(), "50%");
    EXPECT_EQ(section.label()->text(), "主音量");

    section.muteButton()->click();
    EXPECT_EQ(h.audio.calls, Names{"toggleMute"});
    ASSERT_EQ(h.analytics->entries.size(), 1u);
    EXPECT_EQ(h.analytics->entries[0].control, AnalyticsControl::menuMasterVolumeSectionButton1);
    EXPECT_EQ(h.analytics->entries[0].callsBefore, 0u) << "recorded before the mute";

    PanelVolumeSlider* slider = section.slider();
    auto* widgetBefore = slider;
    const QPoint press(slider->width() * 3 / 4, slider->height() / 2);
    // Press and release are sent as separate events so that the slider stays held in between,
    // while the controller publishes.
    QMouseEvent down(QEvent::MouseButtonPress, press, slider->mapToGlobal(press), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(slider, &down);
    EXPECT_TRUE(slider->isSliderDown());
    // A result of 0 from rfind with position 0 means that the call begins with "setVolume". The
    // written value is left out of the check.
    EXPECT_EQ(h.audio.calls.back().rfind("setVolume", 0), 0u);
    const double held = slider->shownValue();
    // The controller clamps the write and publishes something else: no echo while held.
    h.audio.masterVolume = 0.3f;
    h.audio.publish();
    h.scheduler.runDue();
    // The controller now holds 0.3, but the slider under the hand keeps the pressed value, or the
    // handle would jump away during a drag.
    EXPECT_EQ(slider->shownValue(), held);
    EXPECT_EQ(section.slider(), widgetBefore) << "never rebuilt";
    QMouseEvent up(QEvent::MouseButtonRelease, press, slider->mapToGlobal(press), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(slider, &up);
    // 0.3f widened to double is about 0.300000012, too far from 0.3 for this comparison. It holds
    // because the slider stands on whole thousandths: position 300 reads back as 0.3.
    EXPECT_DOUBLE_EQ(slider->shownValue(), 0.3) << "the controller's value after release";
    EXPECT_EQ(h.analytics->entries.back().control, AnalyticsControl::menuMasterVolumeSectionSlider1);
}

// Every control inside the panel takes the neutral tint: the output's icon and the master symbol
// too, which keeps its orange only while it warns of silence.
TEST(PanelSections, TheOutputIconAndTheMasterSymbolTakeTheNeutralTint) {
    SectionHarness h;
    h.loadDefaultWorld();
    OutputSection output(h.context);
    EXPECT_EQ(output.icon()->color(), ProductPalette::neutral());

    for (const bool muted : {false, true}) {
        h.audio.muted = muted;
        // The section is built after the mute is set, so it reads the state at construction and
        // needs no publish.
        MasterVolumeSection master(h.context);
        master.show();
        QApplication::processEvents();
        EXPECT_EQ(master.muteSymbol()->color(), muted ? ProductPalette::systemOrange() : ProductPalette::neutral());
    }
}

TEST(MasterVolumeSection, TheCardFormShowsTheSmallPercentBesideTheSlider) {
    SectionHarness h;
    h.audio.independentOutputs = {output(7, "usb")};
    MasterVolumeSection section(h.context);
    section.show();
    // isHidden reads the widget's own flag, so it tells which percent label the form chose,
    // whether or not the window is on screen yet.
    EXPECT_TRUE(section.percentRow()->isHidden());
    EXPECT_FALSE(section.smallPercent()->isHidden());
    EXPECT_EQ(section.layout()->contentsMargins().bottom(), 8);
}

// Position 1500 stands for 1.5. Negative values and NaN both map to 0; NaN needs this care because
// converting it to an integer is undefined in C++.
TEST(PanelVolumeSlider, MapsTheRangeOntoThousandths) {
    EXPECT_EQ(PanelVolumeSlider::position(1.5), 1500);
    EXPECT_EQ(PanelVolumeSlider::position(-0.2), 0);
    EXPECT_EQ(PanelVolumeSlider::position(std::numeric_limits<double>::quiet_NaN()), 0);
    PanelVolumeSlider slider;
    // The upper end is raised before the value is set, because the value is held to the range: 2.0
    // comes back as 1.5.
    slider.setUpperEnd(1.5);
    slider.setShownValue(2.0);
    EXPECT_EQ(slider.shownValue(), 1.5);
    EXPECT_EQ(slider.upperEnd(), 1.5);
}

// --- Applications section

TEST(ApplicationsSection, ResolvesTheOutputItsOrderAndItsFrame) {
    SectionHarness h;
    h.loadDefaultWorld();
    // The custom order belongs to the built-in speakers alone, which are the current output. It
    // puts notes first, so the front item shows that this output's mode was used.
    h.audio.displayOrder = {"org.tessaly.demo.notes", "org.tessaly.demo.melody"};
    h.audio.outputSortModes = {{"tessaly:builtin-speakers", ApplicationSortMode::custom}};
    const auto items = h.audio.applications;
    auto layout = applicationsSection(*h.model, items, true, true, std::nullopt);
    EXPECT_EQ(layout.outputUID, std::optional<std::string>("tessaly:builtin-speakers"));
    EXPECT_EQ(layout.sortMode, ApplicationSortMode::custom);
    EXPECT_EQ(bundleIDs(layout.items).front(), "org.tessaly.demo.notes");
    EXPECT_EQ(layout.spacing, 10);
    EXPECT_EQ(layout.insets, QMargins(14, 11, 4, 11));
    EXPECT_EQ(layout.regionID, std::optional<std::string>("applications"));
    EXPECT_FALSE(layout.preferredHeight);

    h.settings.set("scrollApplicationVolumeList", SettingsValue(true));
    h.model->setRegionHeights({{"applications", 90}});
    layout = applicationsSection(*h.model, items, true, true, std::nullopt);
    // The wanted height of 142 and the allowed height of 90 are handed over separately; the layout
    // does not shrink one to fit the other.
    EXPECT_EQ(layout.preferredHeight, std::optional<double>(142));
    EXPECT_EQ(layout.maximumHeight, std::optional<double>(90));

    h.audio.currentDeviceID = 42;  // not listed: the global mode and order
    EXPECT_FALSE(applicationsSection(*h.model, items, true, true, std::nullopt).outputUID);
    EXPECT_EQ(applicationsSection(*h.model, items, true, true, std::nullopt).sortMode, ApplicationSortMode::name);

    h.audio.independentOutputs = {h.audio.devices[1]};
    // The output is named by the caller this time, so it does not matter that the current output's
    // id is still 42. The last-but-one flag is the one that drops from true to false, and spacing
    // and insets tighten for the card.
    layout = applicationsSection(*h.model, items, true, false, std::string("tessaly:usb-headset"));
    EXPECT_EQ(layout.spacing, 4);
    EXPECT_EQ(layout.insets, QMargins(14, 8, 4, 11));
    EXPECT_FALSE(layout.regionID) << "rows in an output's card stand in no region";
}

TEST(ApplicationsSection, KeepsTheCallersOrderInDemonstrationAndMovesBetweenRegionAndCard) {
    PanelHarness dev;
    dev.setDemoMode(true);
    PanelSectionContext context{*dev.model, dev.windows, dev.settings, dev.scheduler, [] { return false; }, {}};
    // The stored order is the reverse of the items, so an unchanged a, b shows that the
    // demonstration ignores it.
    dev.audio.displayOrder = {"b", "a"};
    const std::vector items{application("a"), application("b")};
    EXPECT_EQ(bundleIDs(applicationsSection(*dev.model, items, true, true, std::nullopt).items), (Names{"a", "b"}));

    SectionHarness h;
    h.loadDefaultWorld();
    ApplicationsSection section(h.context, [&] { return h.model->applications(std::nullopt); }, true, true, std::nullopt);
    section.resize(380, 300);
    section.show();
    QApplication::processEvents();
    EXPECT_TRUE(section.region()->isVisible());
    EXPECT_EQ(section.region()->content(), section.list());
    auto* plain = static_cast<PlainApplicationList*>(section.list());
    EXPECT_EQ(plain->shownLines().size(), 5u);

    h.audio.independentOutputs = {h.audio.devices[1]};
    // Fields of the fake change without a notice, so the section is told to read them again.
    section.refresh();
    EXPECT_FALSE(section.region()->isVisible());
    // The list widget itself moves out of the region to become the section's own child; it is not
    // built anew. That is why the pointer taken above can still be read at the end.
    EXPECT_EQ(section.list()->parentWidget(), &section);

    // No application counts as observed any more, so the list falls back to its single line for an
    // empty result.
    h.audio.observed.clear();
    h.audio.independentOutputs.clear();
    section.refresh();
    EXPECT_EQ(plain->shownLines(), std::vector<QString>{"没有匹配的应用"});
}

// --- Hints, header and footer

TEST(PanelHints, NamesThePermissionPaneByTheSystemsVersion) {
    // The name changes between versions 26 and 27, and a missing version is treated like the older
    // one.
    EXPECT_EQ(permissionPaneName(26), "键盘音量键") << "an X11 session asks for no permission";
    EXPECT_EQ(permissionPaneName(27), "设备控制和数据访问");
    EXPECT_EQ(permissionPaneName(std::nullopt), "键盘音量键") << "Linux reports no version";
    EXPECT_NE(mediaKeyPermissionPurpose(std::nullopt).find("“X11 显示”"), std::string::npos);
}

// The fourth row is granted and dismissed and still shows the hint, because in the demonstration
// just the demonstration's own need counts. The fifth is the reverse: the real permission is
// missing, but the demonstration does not ask.
TEST(PanelHints, TheMediaKeyHintShowsUntilGrantedOrDismissed) {
    struct Row {
        const char* name;
        bool demo, demoNeeds, granted, dismissed, shown;
    } rows[] = {
        {"granted", false, false, true, false, false},
        {"not granted, not dismissed", false, false, false, false, true},
        {"dismissed", false, false, false, true, false},
        {"demonstration asks, dismissed", true, true, true, true, true},
        {"demonstration does not ask", true, false, false, false, false},
    };
    for (const auto& row : rows) {
        // The development bundle is needed for the rows that turn the demonstration on, since a
        // production one cannot show it.
        SectionHarness h("org.tessaly.Tessaly.dev");
        h.setDemoMode(row.demo);
        h.demo.needsAuthorization = row.demoNeeds;
        h.audio.permissionGranted = row.granted;
        h.settings.set("dismissedMediaKeyPermissionHint", SettingsValue(row.dismissed));
        EXPECT_EQ(mediaKeyHintVisible(*h.model), row.shown) << row.name;
    }
}

TEST(PanelHints, TheHintsButtonsRecordThenAskAndDismissForGood) {
    SectionHarness h;
    h.audio.permissionGranted = false;
    EXPECT_TRUE(mediaKeyHintVisible(*h.model));
    MediaKeyPermissionSection hint(h.context);
    EXPECT_EQ(hint.title()->text(), "键盘音量键");
    hint.allowButton()->click();
    EXPECT_EQ(h.audio.calls, Names{"beginMediaKeyPermissionSetup"});
    hint.dismissButton()->click();
    EXPECT_FALSE(mediaKeyHintVisible(*h.model));
    ASSERT_EQ(h.analytics->entries.size(), 2u);
    EXPECT_EQ(h.analytics->entries[0].control, AnalyticsControl::menuMediaKeyPermissionSectionButton1);
    EXPECT_EQ(h.analytics->entries[0].callsBefore, 0u);
    EXPECT_EQ(h.analytics->entries[1].control, AnalyticsControl::menuMediaKeyPermissionSectionButton2);
    // Both buttons share one width, although their texts differ.
    EXPECT_EQ(hint.allowButton()->width(), hint.dismissButton()->width());
}

TEST(PanelHints, IntroductionAndNoticeHandTheirButtonsToTheShellAndTheController) {
    SectionHarness h;
    PermissionIntroduction introduction(h.context);
    EXPECT_EQ(introduction.width(), 380);
    introduction.setupButton()->click();
    introduction.quitButton()->click();
    EXPECT_EQ(h.windows.calls, (Names{"showOnboarding restart", "requestQuit"}));
    UnsupportedSection notice(h.context);
    notice.retryButton()->click();
    EXPECT_EQ(h.audio.calls, Names{"retry"});
    // The harness counts the calls to the controller, the shell and the demonstration together.
    // Before the first click there were none, before the second one and before the third two, so
    // every button recorded its use ahead of its own action.
    const std::vector<std::size_t> before{0, 1, 2};
    ASSERT_EQ(h.analytics->entries.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(h.analytics->entries[i].callsBefore, before[i]) << i;
    EXPECT_EQ(controls(*h.analytics),
              (std::vector{AnalyticsControl::menuPermissionIntroductionButton1,
                           AnalyticsControl::menuPermissionIntroductionButton2,
                           AnalyticsControl::menuUnsupportedSectionButton1}));
}

TEST(PanelFooter, ShowsPausedInOrangeAndLeavesThroughTheShell) {
    SectionHarness h;
    h.audio.controlEnabled = false;
    PanelFooter footer(h.context);
    footer.show();
    EXPECT_EQ(footer.dotColor(), ProductPalette::systemOrange().light);
    EXPECT_EQ(footer.status()->fullText(), "音量控制已暂停");
    h.audio.controlEnabled = true;
    h.audio.publish();
    h.scheduler.runDue();  // the panel's next turn
    EXPECT_EQ(footer.dotColor(), ProductPalette::systemGreen().light);
    EXPECT_EQ(footer.status()->fullText(), "运行中");

    footer.settingsButton()->click();
    footer.quitButton()->click();
    EXPECT_EQ(h.windows.calls, (Names{"showSettings -", "requestQuit"}));
    EXPECT_EQ(controls(*h.analytics), (std::vector{AnalyticsControl::menuFooterButton1, AnalyticsControl::menuFooterButton3}));
    // One call, the opening of the settings, came before this record; the request to quit had not
    // been made yet.
    EXPECT_EQ(h.analytics->entries[1].callsBefore, 1u);
    EXPECT_EQ(footer.settingsButton()->toolTip(), "设置");
}

TEST(PanelHeader, ShowsTheDisplayNameAndAnIconEvenWithoutAWindowIcon) {
    SectionHarness h;
    PanelHeader header(h.context);
    EXPECT_EQ(header.name().toStdString(), h.model->appDisplayName());
    EXPECT_FALSE(PanelHeader::applicationIcon().isNull());
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

TEST(PanelTexts, TheSectionsTextsReadInEnglish) {
    // The pinned language outlives this test, so it has to be set back at the end, or later tests
    // in the same process would compare Chinese texts with English ones. The checks in between do
    // not stop the test when they fail, so the restoring line is still reached.
    L10n::pinLanguageForTesting("en");
    EXPECT_EQ(maximumVolumeText(0.125f), "Limit 13%");
    EXPECT_EQ(footerValues(false).statusText, "Volume control paused");
    // permissionPaneName returns the source text, so it is translated here. maximumVolumeText and
    // footerValues return texts that are already translated.
    EXPECT_EQ(L10n::text(permissionPaneName(27)), "Device Control and Data Access");
    EXPECT_NE(mediaKeyPermissionPurpose(std::nullopt).find("“X11 display”"), std::string::npos);
    L10n::pinLanguageForTesting(L10n::sourceLanguage);
    EXPECT_EQ(footerValues(true).statusText, "运行中");
}

}  // namespace
}  // namespace tessaly
