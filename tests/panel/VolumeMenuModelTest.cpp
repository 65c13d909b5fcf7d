/*
 * Checks which application rows the quick panel's model lists, in what order and on which output,
 * and which equaliser, names, volumes and browser rows it shows, all over fakes. Most tests assign
 * fields of a PanelHarness and then ask its model straight away, without running the scheduler, so
 * the answers have to follow the present state of the fakes. Turning demonstration mode on moves
 * the same questions from the audio fake to the demonstration fake. The last two tests cover
 * notification instead, where running the scheduler decides when the changed signal goes out.
 * QuickPanelEqualizerState is also tested by itself over an in-memory settings store.
 */
#include "PanelFakes.h"

#include "panel/QuickPanelEqualizerState.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace test;
using Names = std::vector<std::string>;

// The full identifier used by the visibility table. The ordering test uses the bare
// "systemsoundserverd", which has to be recognised as the system server too.
constexpr const char* systemServer = "com.apple.audio.systemsoundserverd";

// The flags in each row stand in the order of the struct's fields, with the expected result last.
// Read together, the rows give the precedence: hiding by the user removes even the system server,
// while hiding after inactivity removes observed applications and running browsers but neither the
// system server nor the now-playing source. Being that source counts only while media controls are
// on, and a browser's helper group needs its browser to be running.
TEST(VolumeMenuModelVisibility, ListsRowsByHidingSoundPlaybackAndRunningBrowsers) {
    struct Row {
        const char* name;
        std::string bundleID;
        std::optional<std::string> presentation;
        bool hiddenByUser, hiddenAfterInactivity, observed, playbackSource, mediaEnabled, chromeRunning;
        bool listed;
    } rows[] = {
        {"system server, silent, hidden after inactivity", systemServer, {}, false, true, false, false, true, false, true},
        {"system server hidden by the user", systemServer, {}, true, false, true, false, true, false, false},
        {"silent application", "app.silent", {}, false, false, false, false, true, false, false},
        {"observed application", "app.sound", {}, false, false, true, false, true, false, true},
        {"observed but hidden after inactivity", "app.sound", {}, false, true, true, false, true, false, false},
        {"now-playing source hidden after inactivity", "app.player", {}, false, true, false, true, true, false, true},
        {"now-playing source with media controls off", "app.player", {}, false, false, false, true, false, false, false},
        {"helper group standing for running Chrome", "chrome.helper", "com.google.Chrome", false, false, false, false, true, true, true},
        {"running browser hidden after inactivity", "chrome.helper", "com.google.Chrome", false, true, false, false, true, true, false},
        {"browser that is not running", "chrome.helper", "com.google.Chrome", false, false, false, false, true, false, false},
    };
    for (const auto& row : rows) {
        // A fresh harness for each row keeps flags set by one case from leaking into the next.
        PanelHarness harness;
        // The last argument is the application the row stands for: a group with the identifier
        // "chrome.helper" is judged by whether Chrome runs because it is presented as
        // "com.google.Chrome".
        harness.audio.applications = {application(row.bundleID, "", 1, row.presentation)};
        if (row.hiddenByUser) harness.audio.hidden = {row.bundleID};
        if (row.hiddenAfterInactivity) harness.audio.automaticallyHidden = {row.bundleID};
        if (row.observed) harness.audio.observed = {row.bundleID};
        if (row.playbackSource) {
            MediaPlaybackSnapshot playing;
            playing.bundleIdentifier = row.bundleID;
            harness.media.current = playing;
        }
        harness.media.enabled = row.mediaEnabled;
        if (row.chromeRunning) harness.tabs.running = {BrowserKind::chrome};
        // One application is offered in each case, so a count of 1 or 0 says whether it was
        // listed.
        EXPECT_EQ(harness.model->visibleApplications().size(), row.listed ? 1u : 0u) << row.name;
    }
}

TEST(VolumeMenuModelVisibility, OrdersPinnedSystemAndPlayingRowsExceptInCustomOrder) {
    PanelHarness harness;
    // The system server and P come last here, so outside custom order both have to be lifted over
    // A and B to pass.
    harness.audio.applications = {application("A"), application("B"), application("systemsoundserverd"), application("P")};
    // The system server is left out on purpose: it is listed without having been observed.
    harness.audio.observed = {"A", "B", "P"};
    harness.audio.pinned = {"P"};
    // The host application of the playing process counts, not the process itself.
    MediaPlaybackSnapshot playing;
    playing.bundleIdentifier = "B.helper";
    playing.parentApplicationBundleIdentifier = "B";
    playing.playing = true;
    harness.media.current = playing;

    // Custom order leaves the list exactly as the audio side gives it: the pin, the system server
    // and the playing application lift nothing.
    harness.audio.sortMode = ApplicationSortMode::custom;
    EXPECT_EQ(bundleIDs(harness.model->visibleApplications()), (Names{"A", "B", "systemsoundserverd", "P"}));
    // Expected in both modes: the pinned row, then the system server, then the playing
    // application, then the rest. The loop ends in volume mode, so the checks after it run in that
    // mode.
    for (auto mode : {ApplicationSortMode::name, ApplicationSortMode::volume}) {
        harness.audio.sortMode = mode;
        EXPECT_EQ(bundleIDs(harness.model->visibleApplications()), (Names{"P", "systemsoundserverd", "B", "A"}));
    }
    // Playing is read whether or not media controls are enabled; a paused session does not lift.
    harness.media.enabled = false;
    EXPECT_EQ(bundleIDs(harness.model->visibleApplications()), (Names{"P", "systemsoundserverd", "B", "A"}));
    // With B paused only its lift is lost: it falls back behind A, while P and the system server
    // keep their places.
    harness.media.current->playing = false;
    EXPECT_EQ(bundleIDs(harness.model->visibleApplications()), (Names{"P", "systemsoundserverd", "A", "B"}));
}

// At ten rows the search text is ignored, so "zz" still gives 10; at eleven it applies and gives
// 0. "ROW 1" finds "Row 1" and "Row 10", hence 2, and "id.row.10" finds a single identifier. With
// its leading space " row 1" occurs in no name; trimmed, it would have found the same two rows.
TEST(VolumeMenuModelVisibility, SearchesOnlyListsOfElevenRowsOrMore) {
    struct Row {
        const char* name;
        int rows;
        std::string search;
        std::size_t expected;
    } rows[] = {
        {"ten rows, no match", 10, "zz", 10},   {"eleven rows, no match", 11, "zz", 0},
        {"eleven rows, empty search", 11, "", 11}, {"eleven rows, name match ignoring case", 11, "ROW 1", 2},
        {"eleven rows, identifier match", 11, "id.row.10", 1}, {"search is not trimmed", 11, " row 1", 0},
    };
    for (const auto& row : rows) {
        PanelHarness harness;
        for (int i = 0; i < row.rows; ++i) {
            const std::string id = "id.row." + std::to_string(i);
            harness.audio.applications.push_back(application(id, "Row " + std::to_string(i)));
            // Each row has to be observed, or it would be dropped as silent before the search and
            // the list would never reach eleven rows.
            harness.audio.observed.insert(id);
        }
        harness.model->setApplicationSearch(row.search);
        EXPECT_EQ(harness.model->filteredApplications().size(), row.expected) << row.name;
    }
}

// Asking with no output gives the applications on the default output: those without a route, those
// routed to the current output itself, and those whose route names an output that is not in the
// list. Each other output gets just the applications routed to its identifier.
TEST(VolumeMenuModelRouting, SplitsApplicationsByResolvedOutput) {
    PanelHarness harness;
    AudioOutputDeviceInfo effects = output(3, "effects");
    effects.isSoftwareOutput = true;
    harness.audio.devices = {output(1, "speakers"), output(2, "dac"), effects};
    // The current output is named by its number, while the routes below name outputs by their text
    // identifier. The model has to find device 1 in the list to know that "speakers" is the
    // default.
    harness.audio.currentDeviceID = 1;
    harness.audio.applications = {application("follows"), application("to.default"), application("to.vanished"),
                                  application("to.dac"), application("to.effects")};
    harness.audio.observed = {"follows", "to.default", "to.vanished", "to.dac", "to.effects"};
    // The desktop may send an application to a virtual output: it plays there.
    harness.audio.routes = {{"to.default", "speakers"}, {"to.vanished", "gone"}, {"to.dac", "dac"}, {"to.effects", "effects"}};

    EXPECT_EQ(bundleIDs(harness.model->applications(std::nullopt)), (Names{"follows", "to.default", "to.vanished"}));
    EXPECT_EQ(bundleIDs(harness.model->applications(output(2, "dac"))), (Names{"to.dac"}));
    EXPECT_EQ(bundleIDs(harness.model->applications(effects)), (Names{"to.effects"}));
    // While the current output is not listed, a route to the first output is a route of its own.
    harness.audio.currentDeviceID = 7;
    // Number 7 matches no listed device, so "speakers" no longer counts as the default and
    // "to.default" moves to its card.
    EXPECT_EQ(bundleIDs(harness.model->applications(output(1, "speakers"))), (Names{"to.default"}));

    // From here on applications and routes come from the demonstration. The live applications set
    // above must not appear in either answer.
    harness.setDemoMode(true);
    harness.demo.sample = {application("demo.a"), application("demo.b")};
    harness.demo.routes = {{"demo.b", "demo.dac"}};
    EXPECT_EQ(bundleIDs(harness.model->applications(std::nullopt)), (Names{"demo.a"}));
    EXPECT_EQ(bundleIDs(harness.model->applications(output(9, "demo.dac"))), (Names{"demo.b"}));
}

// Demonstration mode needs both a development identifier and the stored switch holding a true
// boolean; a missing identifier counts as not being a development build. The two sources are given
// different values throughout, so each expectation also shows which of them answered.
TEST(VolumeMenuModelDemonstration, SwitchesSourceOnlyForDevelopmentBuildsWithTheStoredSwitch) {
    struct Row {
        const char* name;
        std::optional<std::string> identifier;
        std::optional<SettingsValue> storeDemoMode;
        bool demo;
    } rows[] = {
        {"development build, switch on", "x.dev", SettingsValue(true), true},
        {"development build, switch off", "x.dev", SettingsValue(false), false},
        {"development build, switch absent", "x.dev", std::nullopt, false},
        {"development build, switch of another type", "x.dev", SettingsValue("true"), false},
        {"production build, switch on", "com.kovrin.corvexa", SettingsValue(true), false},
        {"no identifier", std::nullopt, SettingsValue(true), false},
    };
    for (const auto& row : rows) {
        PanelHarness harness(row.identifier, "Tessaly");
        if (row.storeDemoMode) harness.settings.set("storeDemoMode", *row.storeDemoMode);
        harness.audio.controlEnabled = true;
        harness.audio.name = "Live output";
        harness.audio.masterVolume = 0.3f;
        harness.audio.masterPercent = 30;
        // Opposite to the live side's controlEnabled, so that controlsActive tells the two sources
        // apart.
        harness.demo.enabled = false;
        harness.demo.selected = output(900001, "demo.display", "4K Display");
        // The demonstration's percentage is worked out from the volume stored under the selected
        // output's identifier, 0.42 giving 42, whereas the live 30 is taken from masterPercent.
        harness.demo.volumes = {{"demo.display", 0.42f}};
        auto& model = *harness.model;
        EXPECT_EQ(std::string(model.displayed().name()), row.demo ? "demonstration" : "live") << row.name;
        EXPECT_EQ(model.controlsActive(), !row.demo) << row.name;
        EXPECT_EQ(model.displayedDeviceName(), row.demo ? "4K Display" : "Live output") << row.name;
        EXPECT_EQ(model.displayedMasterPercent(), row.demo ? 42 : 30) << row.name;
        EXPECT_EQ(model.appDisplayName(), "Tessaly") << row.name;
    }
}

TEST(VolumeMenuModelDemonstration, RoundsTheDemonstrationPercentHalfAwayFromZero) {
    PanelHarness harness;
    harness.setDemoMode(true);
    // 0.125 is exact in binary, so 12.5 is a true tie and must give 13; rounding half to even
    // would give 12. 0.124 gives 12.4 and so 12.
    for (auto [volume, percent] : {std::pair{0.125f, 13}, {0.124f, 12}, {0.0f, 0}, {1.0f, 100}}) {
        // No output is selected, so the volume is looked up under "demo.none", the identifier of
        // the placeholder output.
        harness.demo.volumes = {{"demo.none", volume}};
        EXPECT_EQ(harness.model->displayedMasterPercent(), percent) << volume;
    }
    // Without a selected output the placeholder's name and volume are shown.
    EXPECT_EQ(harness.model->displayedDeviceName(), "没有输出设备");
}

TEST(VolumeMenuModel, ShowsTheLimitOnlyWhileItIsOnWithinTheSettingsUpperBound) {
    PanelHarness harness;
    harness.audio.maximumEnabled = true;
    harness.audio.maximum = 1.5f;
    harness.audio.maximumUpperBound = 1.0f;
    EXPECT_EQ(harness.model->displayMaximumVolume(), 1.0f);
    harness.audio.maximumEnabled = false;
    EXPECT_EQ(harness.model->displayMaximumVolume(), std::nullopt);
}

TEST(VolumeMenuModel, AppDisplayNameFallsBackToTheDefaultName) {
    PanelHarness harness("com.kovrin.corvexa", std::nullopt);
    EXPECT_EQ(harness.model->appDisplayName(), "Tessaly");
}

// No application means the global equaliser is the target. The remembered one is kept in the
// settings by its bundle identifier and looked up in the current list at each question, so it can
// drop out and come back.
TEST(VolumeMenuModelEqualizer, TargetsTheRememberedApplicationWhileItIsListed) {
    PanelHarness harness;
    harness.audio.applications = {application("A"), application("B"), application("gone.quiet")};
    harness.audio.observed = {"A", "B"};
    // The reverse of the application list, which shows that the targets on offer follow the
    // display order.
    harness.audio.displayOrder = {"B", "A"};
    auto& model = *harness.model;

    EXPECT_EQ(model.equalizerApplication(), std::nullopt);
    EXPECT_EQ(bundleIDs(model.equalizerTargetApplications()), (Names{"B", "A"}));

    // Listed but not visible: targeted, and offered after the visible rows.
    model.setEqualizerApplication(application("gone.quiet"));
    EXPECT_EQ(harness.settings.stringValue("quickPanelEqualizerApplication"), "gone.quiet");
    EXPECT_EQ(model.equalizerApplication()->bundleID(), "gone.quiet");
    EXPECT_EQ(bundleIDs(model.equalizerTargetApplications()), (Names{"B", "A", "gone.quiet"}));

    // Not listed at all: the global target, with the key kept for its return.
    harness.audio.applications.pop_back();
    EXPECT_EQ(model.equalizerApplication(), std::nullopt);
    EXPECT_EQ(harness.settings.stringValue("quickPanelEqualizerApplication"), "gone.quiet");
    // Nothing is selected again here: the key left in the settings is enough to restore the
    // target.
    harness.audio.applications.push_back(application("gone.quiet"));
    EXPECT_EQ(model.equalizerApplication()->bundleID(), "gone.quiet");
}

TEST(VolumeMenuModelEqualizer, ShowsEqualizerWritesTheStoredFlagOutsideDemonstration) {
    PanelHarness harness;
    harness.model->setShowsEqualizer(true);
    EXPECT_EQ(harness.settings.boolValue("quickPanelEqualizerExpanded"), true);
    EXPECT_TRUE(harness.model->showsEqualizer());

    harness.setDemoMode(true);
    // Set to false first, so that the true checked below can only come from the model's setter.
    harness.demo.expanded = false;
    harness.model->setShowsEqualizer(true);
    EXPECT_TRUE(harness.demo.expanded);
    harness.model->setShowsEqualizer(false);
    // The stored flag still holds the true written before the demonstration, so closing the editor
    // there leaves the user's own choice alone.
    EXPECT_EQ(harness.settings.boolValue("quickPanelEqualizerExpanded"), true);
}

TEST(VolumeMenuModelEqualizer, DisplaysTheIndependentOutputsStoreWhileItIsIndependent) {
    PanelHarness harness;
    const auto dac = output(2, "dac");
    harness.audio.independentOutputs = {dac};
    auto& model = *harness.model;
    // Addresses are compared, not contents: the test is about which store object the panel edits.
    EXPECT_EQ(&model.displayedEqualizer(), &harness.audio.toneEqualizerStore);
    model.setIndependentEqualizerUID("dac");
    EXPECT_EQ(&model.displayedEqualizer(), &harness.audio.independentEqualizer(dac));
    // The identifier chosen above is not reset. Once its output is no longer independent it
    // resolves to no device, and the shared store is shown again.
    harness.audio.independentOutputs.clear();
    EXPECT_EQ(model.independentEqualizerDevice(), std::nullopt);
    EXPECT_EQ(&model.displayedEqualizer(), &harness.audio.toneEqualizerStore);
}

// The two setters differ: choosing an application writes to the settings at once, while
// setExpanded leaves them untouched. Choosing none removes the key instead of storing an empty
// value.
TEST(QuickPanelEqualizerState, StoresTheTargetAndRemovesItForTheGlobalEqualizer) {
    InMemorySettingsStore settings;
    QuickPanelEqualizerState first(settings);
    EXPECT_FALSE(first.isExpanded());
    EXPECT_EQ(first.applicationBundleID(), std::nullopt);

    first.selectApplication("com.example.player");
    EXPECT_EQ(settings.stringValue("quickPanelEqualizerApplication"), "com.example.player");
    first.setExpanded(true);
    EXPECT_FALSE(settings.contains("quickPanelEqualizerExpanded"));  // only the panel's setter writes it

    first.selectApplication(std::nullopt);
    EXPECT_FALSE(settings.contains("quickPanelEqualizerApplication"));
    // A second object over the same settings starts without a target, so the removal holds beyond
    // the object that made it.
    EXPECT_EQ(QuickPanelEqualizerState(settings).applicationBundleID(), std::nullopt);

    // Values of another type read as absent.
    settings.set("quickPanelEqualizerExpanded", SettingsValue(1));
    settings.set("quickPanelEqualizerApplication", SettingsValue(7));
    QuickPanelEqualizerState mistyped(settings);
    EXPECT_FALSE(mistyped.isExpanded());
    EXPECT_EQ(mistyped.applicationBundleID(), std::nullopt);
}

// A browser with listed tabs gets a row of its own only if no application already stands for it. A
// hidden application still counts, or hiding Chrome's helper group would bring Chrome back as a
// supplemental row.
TEST(VolumeMenuModelSupplementalBrowsers, AddsRowsForBrowsersWithTabsButNoRow) {
    PanelHarness harness;
    harness.tabs.listed = {BrowserKind::safari, BrowserKind::chrome, BrowserKind::edge};
    // Edge is listed but not running and still gets its row, so having tabs is what matters here.
    harness.tabs.running = {BrowserKind::safari};
    harness.audio.applications = {application("com.apple.Safari"), application("chrome.helper", "", 1, "com.google.Chrome")};
    harness.audio.hidden = {"chrome.helper"};
    // Safari has its own row; the hidden helper group keeps Chrome's row away; Edge gets one.
    EXPECT_EQ(harness.model->supplementalBrowsers(), (std::vector<BrowserKind>{BrowserKind::edge}));
    // The search takes Edge away although only two applications are listed, far below the eleven
    // rows from which the application list itself is searched.
    harness.model->setApplicationSearch("sa");
    EXPECT_TRUE(harness.model->supplementalBrowsers().empty());

    harness.setDemoMode(true);
    harness.model->setApplicationSearch("");
    // The sample's identifier is recognised as Safari, which leaves Brave as the one browser
    // without a row.
    harness.demo.sample = {application("demo.brivane.safari")};
    harness.demo.tabs.listed = {BrowserKind::safari, BrowserKind::brave};
    EXPECT_EQ(harness.model->supplementalBrowsers(), (std::vector<BrowserKind>{BrowserKind::brave}));
    EXPECT_EQ(harness.model->rowBrowser(application("demo.brivane.safari")), BrowserKind::safari);
}

TEST(VolumeMenuModel, SendsOneChangePerTurnOfTheEventLoop) {
    PanelHarness harness;
    QSignalSpy changes(harness.model.get(), &VolumeMenuModel::changed);
    // Four changes from different sources, namely the audio side, the search, a toast and a
    // setting, must end in a single signal. It is held back until the scheduler runs, so the count
    // is still 0 before that.
    harness.audio.publish();
    harness.model->setApplicationSearch("a");
    harness.model->showToast("均衡器已开启");
    harness.settings.set("scrollApplicationVolumeList", SettingsValue(true));
    EXPECT_EQ(changes.count(), 0);
    harness.scheduler.runDue();
    EXPECT_EQ(changes.count(), 1);
    // A second run with nothing new must not repeat the signal; the equaliser change below then
    // has to be able to start another one.
    harness.scheduler.runDue();
    EXPECT_EQ(changes.count(), 1);
    harness.audio.toneEqualizerStore.setEnabled(true);
    harness.scheduler.runDue();
    EXPECT_EQ(changes.count(), 2);
}

// A row that changed where it stands is passed on alone while the content is shown; hidden, the
// next showing brings it with everything else; the demonstration's rows are its own, and leaving
// it follows the live rows again.
TEST(VolumeMenuModel, PassesARowUpdateOnAloneAndCatchesUpWhenShownAgain) {
    PanelHarness harness("org.tessaly.Tessaly");
    harness.audio.applications = {application("A"), application("B")};
    QSignalSpy changes(harness.model.get(), &VolumeMenuModel::changed);
    std::vector<std::pair<std::string, float>> updates;
    QObject::connect(harness.model.get(), &VolumeMenuModel::applicationUpdated,
                     [&](const AudioApplication& row) { updates.emplace_back(row.bundleID(), row.volume()); });

    // Only B's volume changes, not the set of rows or their order, so the row travels through
    // applicationUpdated. Running the scheduler afterwards shows that no full change was queued
    // beside it.
    harness.audio.applicationList.updateRow(application("B", "", 0.25f));
    harness.scheduler.runDue();
    EXPECT_EQ(updates, (std::vector<std::pair<std::string, float>>{{"B", 0.25f}}));
    EXPECT_EQ(changes.count(), 0);

    // While the content is hidden the update is dropped rather than saved up: the count of updates
    // stays at 1.
    harness.model->setContentShown(false);
    harness.audio.applicationList.updateRow(application("B", "", 0.5f));
    harness.scheduler.runDue();
    EXPECT_EQ(updates.size(), 1u);
    harness.model->setContentShown(true);
    // The signal comes from setContentShown itself, with no scheduler run in between.
    EXPECT_EQ(changes.count(), 1);

    PanelHarness demo;
    demo.setDemoMode(true);
    // Delivers what the switch to demonstration mode queued before the counting starts.
    demo.scheduler.runDue();
    int demoUpdates = 0;
    QObject::connect(demo.model.get(), &VolumeMenuModel::applicationUpdated, [&] { ++demoUpdates; });
    demo.audio.applicationList.updateRow(application("B", "", 0.25f));
    // Checked without running the scheduler, which is enough because row updates are passed on
    // directly, as the last check of this test shows.
    EXPECT_EQ(demoUpdates, 0);
    demo.setDemoMode(false);
    demo.audio.applicationList.updateRow(application("B", "", 0.5f));
    EXPECT_EQ(demoUpdates, 1) << "back on the live list, its rows are followed again";
}

}  // namespace
}  // namespace tessaly
