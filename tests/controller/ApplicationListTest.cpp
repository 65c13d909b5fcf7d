// The application list's visibility, catalogue and per-output order in the audio controller, and
// the discovery cycle's treatment of applications that quit, come back or run without playing.

#include "ApplicationControlFixture.h"
#include "UnroutedApplications.h"
#include "controller/components/outputs/OutputState.h"

#include "foundation/Log.h"
#include "telemetry/core/AppAnalytics.h"

namespace tessaly {
namespace {

using test::alto;
using test::ApplicationControl;
using test::bass;
using namespace std::chrono_literals;

// A missing key reads as an empty list, so a test that compares this with an empty vector cannot
// tell a key that was not written from one stored with no entries.
std::vector<std::string> stored(SettingsStore& settings, const char* key) {
    return settings.stringArrayValue(key).value_or(std::vector<std::string>{});
}

// ---- Publishing

// A row's fields, to rebuild it with one of them changed.
struct RowFields {
    // Copies each constructor argument of a row through its getter, because the tests change one
    // field at a time and rebuild the row. A field added to AudioApplication has to be added here,
    // in build() and in the table of changes below, or a change to it goes untested.
    explicit RowFields(const AudioApplication& row)
        : bundleID(row.bundleID()), name(row.name()), icon(row.icon()), processObjectIDs(row.processObjectIDs()),
          pids(row.pids()), volume(row.volume()), isMuted(row.isMuted()), presentationBundleID(row.presentationBundleID()) {}
    // The arguments are positional, and bundleID and name have the same type, so swapping them
    // would still compile and yield a row with another identity.
    AudioApplication build() const {
        return AudioApplication(bundleID, name, icon, processObjectIDs, pids, volume, isMuted, presentationBundleID);
    }
    std::string bundleID;
    std::string name;
    ApplicationIconPtr icon;
    std::vector<std::uint32_t> processObjectIDs;
    std::vector<std::int32_t> pids;
    float volume;
    bool isMuted;
    std::optional<std::string> presentationBundleID;
};

// The list alone, listing alto at half volume and bass muted; `saved` says when it stored the rows.
struct ListAlone {
    // Declared first because the memory and the list are built from its parts. Members are
    // constructed in this order and destroyed in reverse, so the harness outlives both.
    test::ControllerHarness harness;
    DeviceMemory memory{*harness.settings};
    OutputState outputs;
    // Starts as a function that does nothing, since calling an empty std::function throws. The
    // connection below looks this member up at each save, so a test can replace it after
    // construction.
    std::function<void()> saved = [] {};
    RecordingAppAnalytics analytics;
    test::UnroutedApplications routes{outputs};
    // The discovery callback is empty, so discovery results go nowhere and the rows are those the
    // tests publish. The fixed English locale keeps the machine's own locale out of it. This is
    // the last member and so the first destroyed, which ends the connections that capture this
    // object before the members they use are gone.
    ApplicationList list{{*harness.settings, harness.hardware, harness.processes, harness.workspace, harness.scheduler,
                          harness.mainThread, harness.background, QLocale(QLocale::English), outputs,
                          [](std::uint32_t, ApplicationList::DiscoveryResult) {}, memory, routes, analytics}};

    // Leaves two known starting states that the level cases count on: alto at 0.5 and audible,
    // bass at 0.5 and muted.
    ListAlone() {
        QObject::connect(&list, &ApplicationList::applicationSettingsSaved, [this] { saved(); });
        list.publishApplications({AudioApplication(alto, "Alto", nullptr, {41}, {7001}, 0.5f, false),
                                  AudioApplication(bass, "Bass", nullptr, {42}, {7002}, 0.5f, true)});
    }
};

TEST(ApplicationListPublishing, ARowWithAnyFieldChangedIsPublishedAsThatRowsUpdate) {
    // Each change has to differ from whatever the row holds at that moment, or nothing would be
    // announced. The volume therefore jumps to the other side of the middle: alto's 0.5 is not
    // above 0.5, so it becomes 0.75.
    const std::vector<std::pair<const char*, std::function<void(RowFields&)>>> changes = {
        {"name", [](RowFields& row) { row.name += " Two"; }},
        {"icon", [](RowFields& row) { row.icon = ApplicationIcon::symbol("speaker", "Speaker"); }},
        {"process objects", [](RowFields& row) { row.processObjectIDs.push_back(9999); }},
        {"pids", [](RowFields& row) { row.pids.push_back(4242); }},
        {"volume", [](RowFields& row) { row.volume = row.volume > 0.5f ? 0.25f : 0.75f; }},
        {"mute", [](RowFields& row) { row.isMuted = !row.isMuted; }},
        {"presentation", [](RowFields& row) { row.presentationBundleID = "org.example.browser"; }},
    };
    ListAlone alone;
    ApplicationList& list = alone.list;
    std::vector<std::vector<ListChange>> updates;
    QObject::connect(&list, &ApplicationList::audioApplicationsUpdated,
                     [&](const std::vector<ListChange>& changed) { updates.push_back(changed); });

    // Publishing the list's own rows back is the control case: rows are compared by their
    // contents, so being published again is not in itself a change.
    list.publishApplications(list.audioApplications());
    EXPECT_TRUE(updates.empty()) << "the same rows announce nothing";
    for (const auto& [field, change] : changes) {
        SCOPED_TRACE(field);
        updates.clear();
        // The rows are read back from the list in each round, so the changes pile up: by the
        // volume step the front row already has the longer name, the icon and the extra process.
        // What is published still differs from the listed row in one field alone.
        std::vector<AudioApplication> rows = list.audioApplications();
        RowFields changed(rows.front());
        change(changed);
        rows.front() = changed.build();
        list.publishApplications(rows);
        // Stops the test if the count is wrong, since the next line reads the first element.
        ASSERT_EQ(updates.size(), 1u);
        // The front row was replaced in place, so a single update at position 0 is expected, with
        // no insertion, removal or entry for bass.
        EXPECT_EQ(updates[0], (std::vector<ListChange>{{ListChange::Kind::update, 0, 0}}));
    }
}

// What each of the user's volume and mute actions does: the save (a slider's debounced, a mute's at
// once), then the row's gain asked of the controller once the row shows its new value, and nothing
// for a change that changes nothing or while the controls are off.
struct LevelActionCase {
    // Also becomes the last part of the generated test's name, so it has to be unique in the suite
    // and made of letters, digits or underscores.
    const char* name;
    bool controlEnabled;
    std::function<void(ApplicationList&)> act;
    std::vector<std::string> asked;  // "save later" / "save now", then "gain <id> <volume> <muted>"
    // How many analytics entries the action leaves behind; an action without effect must record
    // none.
    std::size_t analytics;
    // The hidden identifiers expected afterwards. It defaults to none, so just the hiding cases
    // spell it out.
    std::set<std::string> hidden = {};
};

class ApplicationListLevels : public ::testing::TestWithParam<LevelActionCase> {};

// Signals are gathered into one list of strings, so a single comparison checks which requests were
// made, how often and in which order.
TEST_P(ApplicationListLevels, AskTheSaveAndTheGainOfTheChangedRowOnly) {
    const LevelActionCase& c = GetParam();
    ListAlone alone;
    RecordingAppAnalytics& analytics = alone.analytics;
    // Set after the rows were published in ListAlone's constructor, so that a case with the
    // controls off still starts with both rows listed.
    alone.outputs.setControlEnabled(c.controlEnabled);
    std::vector<std::string> asked;
    alone.saved = [&] { asked.push_back("save now"); };
    // A debounced save sends no signal yet, so it is noticed here by asking whether one is pending
    // when the gain is requested. A mute has saved by then: "save now" is already in the list and
    // nothing is pending. Reading the row inside the handler proves that it holds its new value
    // before the gain is asked for.
    QObject::connect(&alone.list, &ApplicationList::applicationGainChanged, [&](const std::string& id) {
        if (alone.list.applicationSettingsSavePending()) asked.push_back("save later");
        const AudioApplication* row = alone.list.find(id);
        // std::to_string prints a float with six decimals, so 0.25 appears as "0.250000" in the
        // expected strings.
        asked.push_back("gain " + id + " " + std::to_string(row->volume()) + (row->isMuted() ? " muted" : ""));
    });

    c.act(alone.list);

    // Comparing the whole list also catches a request too many, such as a second gain or a save
    // after it.
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(analytics.entries().size(), c.analytics);
    EXPECT_EQ(alone.list.hiddenApplicationBundleIDs(), c.hidden);
}

INSTANTIATE_TEST_SUITE_P(
    Actions, ApplicationListLevels,
    ::testing::Values(
        LevelActionCase{"Volume", true, [](ApplicationList& l) { l.setApplicationVolume(alto, 0.25f); },
                        {"save later", std::string("gain ") + alto + " 0.250000"}, 1},
        LevelActionCase{"SameVolume", true, [](ApplicationList& l) { l.setApplicationVolume(alto, 0.5f); }, {}, 0},
        LevelActionCase{"VolumeUnmutes", true, [](ApplicationList& l) { l.setApplicationVolume(bass, 0.5f); },
                        {"save later", std::string("gain ") + bass + " 0.500000"}, 1},
        LevelActionCase{"Mute", true, [](ApplicationList& l) { l.toggleApplicationMute(alto); },
                        {"save now", std::string("gain ") + alto + " 0.500000 muted"}, 1},
        LevelActionCase{"UnlistedMute", true, [](ApplicationList& l) { l.toggleApplicationMute("not.listed"); }, {}, 0},
        LevelActionCase{"MuteAndHide", true, [](ApplicationList& l) { l.muteAndHideApplication(alto); },
                        {"save now", std::string("gain ") + alto + " 0.500000 muted"}, 1, {alto}},
        LevelActionCase{"MuteAndHideAMutedRow", true, [](ApplicationList& l) { l.muteAndHideApplication(bass); }, {}, 0, {bass}},
        LevelActionCase{"ControlsOff", false,
                        [](ApplicationList& l) {
                            // The three actions share one case because each must do nothing. The
                            // case gives no hidden identifiers, so it also fails if the last
                            // action hides alto although it could not mute it.
                            l.setApplicationVolume(alto, 0.25f);
                            l.toggleApplicationMute(alto);
                            l.muteAndHideApplication(alto);
                        },
                        {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Visibility

TEST_F(ApplicationControl, HidingUnpinsAndShowingDoesNotPinBack) {
    // Bass is pinned first but expected second in the stored array, so pins are not simply
    // appended in the order they were made.
    controller->applications().toggleApplicationPinned(bass);
    controller->applications().toggleApplicationPinned("not.listed");  // stored all the same
    EXPECT_EQ(stored(*harness.settings, "pinnedApplications"), (std::vector<std::string>{"not.listed", bass}));
    // By name alto would lead; the pin lifts bass above it. The pin of the unlisted application is
    // stored but adds no row.
    EXPECT_EQ(order(), (std::vector<std::string>{bass, alto}));

    // Hiding removes bass's own pin and leaves the other one alone, so the stored pins shrink to
    // the unlisted identifier.
    controller->applications().setApplicationHidden(bass, true);
    EXPECT_EQ(stored(*harness.settings, "hiddenApplications"), std::vector<std::string>{bass});
    EXPECT_EQ(stored(*harness.settings, "pinnedApplications"), std::vector<std::string>{"not.listed"});
    EXPECT_EQ(controller->applications().audioApplications().size(), 2u);  // the views leave hidden rows out
    controller->applications().setApplicationHidden(bass, false);
    EXPECT_TRUE(stored(*harness.settings, "hiddenApplications").empty());
    // The pin was dropped from the settings when bass was hidden, so showing it again has nothing
    // to restore it from.
    EXPECT_FALSE(controller->applications().pinnedApplicationBundleIDs().contains(bass));
}

TEST_F(ApplicationControl, MuteAndHideMutesOnlyAnUnmutedRow) {
    RecordingAppAnalytics& analytics = harness.analytics;
    // Drops what was recorded before this point, so that the count below belongs to this one
    // action.
    analytics.clear();
    controller->applications().muteAndHideApplication(alto);
    EXPECT_TRUE(row(alto).isMuted());
    // A mute reaches the audio side as a gain of 0, while the row keeps its volume apart from its
    // mute.
    EXPECT_FLOAT_EQ(gainTarget(alto), 0);
    EXPECT_EQ(analytics.entries().size(), 1u);
    EXPECT_TRUE(controller->applications().hiddenApplicationBundleIDs().contains(alto));

    // Showing the row does not unmute it, and the second half depends on that: alto goes into the
    // next call visible but still muted.
    controller->applications().setApplicationHidden(alto, false);
    analytics.clear();
    writes.clear();
    // Were the mute toggled here rather than set, this call would make alto audible again. No
    // write of the mute setting and no analytics entry show that this step is skipped, while the
    // hiding still happens.
    controller->applications().muteAndHideApplication(alto);  // already muted
    EXPECT_TRUE(analytics.entries().empty());
    EXPECT_TRUE(writeTimes("applicationMuted").empty());
    EXPECT_TRUE(controller->applications().hiddenApplicationBundleIDs().contains(alto));
}

TEST_F(ApplicationControl, DisabledControlsChangeNoRow) {
    RecordingAppAnalytics& analytics = harness.analytics;
    analytics.clear();
    // Switched off through the controller, which has to reach the list and the routes alike: the
    // calls below go to both.
    controller->setControlEnabled(false);
    controller->applications().setApplicationVolume(alto, 0.3f);
    controller->applications().toggleApplicationMute(alto);
    controller->applications().muteAndHideApplication(alto);
    controller->routes().setApplicationOutputDevice(alto, "usb-dac");
    // A valid drop, with both rows listed and on the same output, so the refusal can come from
    // nothing but the disabled controls.
    EXPECT_FALSE(controller->applications().reorderApplication(bass, alto, false, {alto, bass}));
    // Still the volume the row started with; had the call above been accepted, this would read
    // 0.3.
    EXPECT_FLOAT_EQ(row(alto).volume(), 1);
    EXPECT_FALSE(row(alto).isMuted());
    EXPECT_TRUE(controller->applications().hiddenApplicationBundleIDs().empty());
    EXPECT_TRUE(controller->routes().applicationOutputDeviceUIDs().empty());
    EXPECT_TRUE(analytics.entries().empty());
}

TEST_F(ApplicationControl, InactivityHidingFollowsTheTimeoutAndTheExitOption) {
    controller->applications().setInactiveApplicationTimeout(InactiveApplicationTimeout::never);
    controller->applications().setHideInactiveOnlyAfterExit(true);
    EXPECT_TRUE(controller->applications().automaticallyHiddenApplicationBundleIDs().empty());
    // The timeout is stored as a number, with -1 standing for never. Changing that value would
    // alter the meaning of settings already saved.
    EXPECT_EQ(harness.settings->integerValue("inactiveApplicationTimeout"), -1);

    // Alto stops playing; with the timeout at once it is hidden while the option waits for nothing.
    harness.hardware.setProcessRunningOutput(harness.hardware.processObject(7001), false);
    controller->applications().setHideInactiveOnlyAfterExit(false);
    controller->applications().setInactiveApplicationTimeout(InactiveApplicationTimeout::immediately);
    // Lets simulated time pass so that the list can notice that alto stopped. Its process is still
    // there and merely plays nothing.
    harness.advance(1s);
    EXPECT_TRUE(controller->applications().automaticallyHiddenApplicationBundleIDs().contains(alto));
    // Waiting for the exit: it still runs, so it shows.
    controller->applications().setHideInactiveOnlyAfterExit(true);
    // No time is advanced after the option changes, so the set of hidden rows has to follow the
    // option at once and not wait for the next cycle.
    EXPECT_FALSE(controller->applications().automaticallyHiddenApplicationBundleIDs().contains(alto));
}

// ---- Catalogue

TEST_F(ApplicationControl, CatalogueListsRememberedApplicationsButNeverTheAppsOwn) {
    // Writes the remembered names straight into the settings: two running applications, one that
    // is not running, and two identifiers that belong to the app itself.
    harness.settings->set("knownAudioApplicationNames",
                          SettingsValue::Dictionary{{alto, "Alto"}, {bass, "Bass"}, {"gone.app", "Gone"},
                                                    {"local.tessaly.app", "Tessaly"},
                                                    {"local.tessaly.aggregate.1", "Aggregate"}});
    controller->applications().toggleApplicationPinned("gone.app");
    std::vector<std::pair<std::string, bool>> entries;
    for (const KnownAudioApplication& entry : controller->applications().knownAudioApplications()) {
        // Collected as pairs of identifier and activity, so that one comparison covers the order,
        // the activity and the absence of the app's own two entries.
        entries.emplace_back(entry.bundleID, entry.isActive);
        // Holds for the application that is not running too, so an entry can be drawn without
        // checking its icon for null.
        EXPECT_NE(entry.icon, nullptr) << entry.bundleID;
    }
    // By name alone the order would be Alto, Bass, Gone. The pin made above puts "gone.app" first
    // although it is inactive.
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, bool>>{{"gone.app", false}, {alto, true}, {bass, true}}));
    // A cycle drops the app's own identifiers from the stored names.
    controller->applications().discover();
    // Lets the work started by the discovery finish before the settings are read; the names are
    // not expected to be cleaned up by the time discover() returns.
    harness.settle();
    const auto names = harness.settings->stringDictionaryValue("knownAudioApplicationNames");
    ASSERT_TRUE(names.has_value());
    EXPECT_FALSE(names->contains("local.tessaly.app"));
    EXPECT_FALSE(names->contains("local.tessaly.aggregate.1"));
    // The clean-up is aimed at the app's own identifiers: a remembered application that is not
    // running must survive it, or the catalogue would forget it.
    EXPECT_TRUE(names->contains("gone.app"));
}

// ---- Order per output

TEST_F(ApplicationControl, SortModesPerOutput) {
    // Custom comes only from a reorder.
    controller->applications().setApplicationSortMode(ApplicationSortMode::custom);
    // The request for custom was ignored without an error, and the mode stays at its default of
    // sorting by name. A custom mode set this way would have no order to go with it.
    EXPECT_EQ(controller->applications().applicationSortMode(), ApplicationSortMode::name);
    controller->applications().setApplicationSortMode(ApplicationSortMode::volume);
    EXPECT_EQ(harness.settings->stringValue("applicationSortMode"), "volume");
    // The speakers are the current output, so the mode set without naming an output applies to
    // them.
    EXPECT_EQ(controller->applications().outputApplicationSortMode(std::string("speakers")), ApplicationSortMode::volume);
    // Another output without an entry of its own sorts by name.
    EXPECT_EQ(controller->applications().outputApplicationSortMode(std::string("usb-dac")), ApplicationSortMode::name);
    // The rule about custom holds for a named output as well: the call is ignored and the mode
    // still reads as name.
    controller->applications().setOutputApplicationSortMode(ApplicationSortMode::custom, std::string("usb-dac"));
    EXPECT_EQ(controller->applications().outputApplicationSortMode(std::string("usb-dac")), ApplicationSortMode::name);

    // With the audio-settings memory on but nothing remembered, every output sorts by name.
    harness.settings->set("audioSettingsMemoryEnabled", SettingsValue(true));
    // The same question gave volume a few lines above. Only the setting was written in between, so
    // the answer is looked up when asked and no longer falls back to the mode chosen without the
    // memory.
    EXPECT_EQ(controller->applications().outputApplicationSortMode(std::string("speakers")), ApplicationSortMode::name);
    EXPECT_TRUE(controller->applications().outputApplicationOrder(std::string("speakers")).empty());
}

TEST_F(ApplicationControl, ADropMakesACustomOrderOfWhatTheUserSaw) {
    // Two drops that cannot mean anything, a row onto itself and a row onto one that is not
    // listed. Both are refused before any mode or order changes.
    EXPECT_FALSE(controller->applications().reorderApplication(alto, alto, true, {alto, bass}));
    EXPECT_FALSE(controller->applications().reorderApplication(alto, "not.listed", true, {alto, bass}));
    // The third argument places the row after the target when true and before it when false. The
    // last one is the order on screen, from which the new one is made: taking alto out of {alto,
    // bass} and putting it behind bass gives {bass, alto}.
    ASSERT_TRUE(controller->applications().reorderApplication(alto, bass, true, {alto, bass}));
    EXPECT_EQ(order(), (std::vector<std::string>{bass, alto}));
    // The drop itself switches the mode to custom, the one way to reach it, as setting it directly
    // is ignored.
    EXPECT_EQ(controller->applications().applicationSortMode(), ApplicationSortMode::custom);
    EXPECT_EQ(controller->applications().applicationCustomOrder(), (std::vector<std::string>{bass, alto}));
    EXPECT_EQ(stored(*harness.settings, "applicationCustomOrder"), (std::vector<std::string>{bass, alto}));
    // The order is kept for the output the rows play on as well, here the current one, so a read
    // by output agrees with the read without one.
    EXPECT_EQ(controller->applications().outputApplicationOrder(std::string("speakers")), (std::vector<std::string>{bass, alto}));
    // The same drop again changes nothing.
    EXPECT_FALSE(controller->applications().reorderApplication(alto, bass, true, {bass, alto}));

    // Rows on different outputs cannot be ordered against each other.
    controller->routes().setApplicationOutputDevice(alto, "usb-dac");
    // Alto now plays on the USB output and bass on the speakers. The same pair could be ordered a
    // moment ago, so the refusal comes from the route alone.
    EXPECT_FALSE(controller->applications().reorderApplication(bass, alto, true, {bass, alto}));
    // Leaving custom mode forgets the order.
    controller->applications().setApplicationSortMode(ApplicationSortMode::name);
    // The order has to go from memory and from the settings together; if it stayed in one of them,
    // an abandoned order could come back.
    EXPECT_TRUE(controller->applications().applicationCustomOrder().empty());
    EXPECT_TRUE(stored(*harness.settings, "applicationCustomOrder").empty());
    EXPECT_EQ(controller->applications().outputApplicationSortMode(std::string("speakers")), ApplicationSortMode::name);
}

// Rows the desktop sends to a virtual output stand together on that output's card: a drop there
// orders them as that output's, and the current output's order stays as it was.
TEST(ApplicationOrderOnAVirtualOutput, ADropOrdersTheRowsWhereTheyPlay) {
    const std::string effects = "virtual:effects", starfall = "org.tessaly.demo.starfall", chatter = "org.tessaly.demo.chatter";
    WorldDefinition world = worldFile::defaultWorld();
    world.devices.push_back(test::virtualOutput(effects, "Effects Chain"));
    // Points the two applications' processes at the virtual output, as the desktop would. No route
    // is chosen in the panel, so whatever routes appear later come from where the processes play.
    for (ApplicationDefinition& application : world.applications) {
        if (application.process.bundleID == starfall || application.process.bundleID == chatter) application.process.deviceUID = effects;
    }
    test::ControllerHarness harness(world);
    AudioDeviceController& controller = harness.started();
    // Runs two simulated seconds, 20 steps of 100 ms, and renders one cycle of 512 frames on each
    // listed output per step, so the applications are seen playing before their routes are read.
    for (int step = 0; step < 20; ++step) {
        for (const AudioOutputDeviceInfo& device : controller.outputState().outputDevices()) harness.hardware.renderCycle(device.id, 512);
        harness.advance(100ms);
    }
    // The rest depends on these routes. Without them both rows would belong to the current output
    // and the drop would order them there, so the test stops here if they are absent.
    ASSERT_EQ(controller.routes().applicationOutputRoutes(), (std::map<std::string, std::string>{{chatter, effects}, {starfall, effects}}));

    // False puts starfall before chatter, turning {chatter, starfall} into {starfall, chatter}.
    ASSERT_TRUE(controller.applications().reorderApplication(starfall, chatter, false, {chatter, starfall}));
    EXPECT_EQ(controller.applications().outputApplicationSortMode(effects), ApplicationSortMode::custom);
    EXPECT_EQ(controller.applications().outputApplicationOrder(effects), (std::vector<std::string>{starfall, chatter}));
    EXPECT_EQ(controller.applications().outputApplicationSortMode(std::string("tessaly:builtin-speakers")), ApplicationSortMode::name);
    // The mode read without an output belongs to the current output, so it must not turn custom
    // because of a drop on another card.
    EXPECT_EQ(controller.applications().applicationSortMode(), ApplicationSortMode::name);
}

// ---- Discovery

TEST_F(ApplicationControl, AnApplicationThatQuitsStaysListedAndCountsAsNewWhenItReturns) {
    // Switched on once alto and bass are already known, so neither is muted as new by it.
    controller->applications().setMuteNewApplications(true);
    harness.hardware.removeProcess(harness.hardware.processObject(7001));
    harness.advance(1s);
    EXPECT_TRUE(row(alto).processObjectIDs().empty());  // kept, without processes
    // Losing its processes is not an arrival, so the option must not mute the row while the
    // application is gone.
    EXPECT_FALSE(row(alto).isMuted());

    // Comes back with the same bundle identifier and the same pid, so neither can be what makes it
    // count as new. What does is that a cycle saw it without processes in between.
    ProcessDefinition back;
    back.bundleID = alto;
    back.pid = 7001;
    ASSERT_TRUE(harness.hardware.addProcess(back, "Alto").ok());
    harness.advance(1s);
    EXPECT_FALSE(row(alto).processObjectIDs().empty());
    EXPECT_TRUE(row(alto).isMuted());
    EXPECT_FALSE(row(bass).isMuted());  // still running: muted as new only once per launch
}

TEST_F(ApplicationControl, ARunningBrowserThatPlaysNothingIsListedButNotMetYet) {
    controller->applications().setMuteNewApplications(true);
    // Known to the workspace as a running application, but no audio process is added to the
    // hardware for it. The two sources disagree on purpose here.
    RunningApplication browser;
    browser.pid = 8001;
    browser.bundleID = "com.google.Chrome";
    browser.localizedName = "Chrome";
    harness.workspace.setRunningApplications({browser});
    harness.advance(1s);
    EXPECT_TRUE(row("com.google.Chrome").processObjectIDs().empty());
    // The option to mute new applications is on, yet the row stays audible: being listed without
    // an audio process does not use up its first appearance.
    EXPECT_FALSE(row("com.google.Chrome").isMuted());
    // Nothing to capture: no rebuild for it.
    EXPECT_FALSE(controller->bridge().applicationListRebuildScheduled());
}

TEST(ApplicationRebuildLog, NamesTheReasonAndBothCaptures) {
    test::ControllerHarness harness;
    AudioDeviceController& controller = harness.started();
    // Lets the first captures of alto and bass settle before the log is recorded, so that they
    // form the old side of the line expected below.
    harness.advance(1s);
    LogCapture log;
    ASSERT_TRUE(harness.addProcess("test.cello", 7003, "Cello"));
    controller.applications().discover();
    // Leaves time for the rebuild that the discovery schedules, since it is not carried out inside
    // discover().
    harness.advance(2s);
    // Object identifiers are handed out by the simulated hardware, so they are looked up by pid
    // and not written into the expected text.
    const std::string altoObject = std::to_string(harness.hardware.processObject(7001));
    const std::string bassObject = std::to_string(harness.hardware.processObject(7002));
    const std::string celloObject = std::to_string(harness.hardware.processObject(7003));
    // Each capture is written as identifier:[objects] and joined by semicolons. With objects 41,
    // 42 and 43, the old side would read test.alto:[41];test.bass:[42] and the new side the same
    // followed by ;test.cello:[43]. The two kept captures must show the same objects on both
    // sides.
    EXPECT_TRUE(log.contains("Process Tap rebuild reason=application-discovery bypassChanged=false old=test.alto:[" +
                             altoObject + "];test.bass:[" + bassObject + "] new=test.alto:[" + altoObject +
                             "];test.bass:[" + bassObject + "];test.cello:[" + celloObject + "]"));
}

}  // namespace
}  // namespace tessaly
