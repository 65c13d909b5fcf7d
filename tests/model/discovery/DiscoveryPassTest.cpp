// One discovery pass and the passes after it, over a scripted simulated audio world.

#include "model/applications/ActiveApplicationRows.h"
#include "model/applications/ApplicationRowsAcrossPasses.h"
#include "model/discovery/AudioApplicationDiscovery.h"
#include "platform/processes/OverlaidProcessInformation.h"
#include "platform/processes/ScriptedProcessInformation.h"
#include "platform/desktop/workspace/ScriptedWorkspace.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

namespace Discovery = AudioApplicationDiscovery;

// Root path of the browser bundle. The helper is installed beneath it, and the lookup in groups()
// answers with it for pid 6004, so grouping by path and grouping by lookup lead to the same
// application.
const std::string corvid = "/Applications/Corvid.app";

// Fixture that joins a simulated audio world, scripted processes and a scripted workspace, then
// runs discovery over them. The fields are built in declaration order and depend on it: hardware
// keeps a pointer to system, processes is made from both, and services is made from processes and
// workspace. Moving system below hardware would hand out the address of an object whose lifetime
// has not begun. State carried from pass to pass sits in known and shown.
class DiscoveryPassTest : public ::testing::Test {
protected:
    DiscoveryPassTest() {
        install(corvid, "com.example.corvid", "Corvid");
        install(corvid + "/Contents/Frameworks/Corvid Helper.app", "com.example.corvid.helper", "Corvid Helper");
        install("/Applications/Tessaly.app", "com.kovrin.corvexa", "Tessaly");
        install("/Applications/Music.app", "org.example.music", "music");
        install("/Applications/Zoom.app", "org.example.zoom", "Zoom");
    }

    // Adds an application bundle whose executable path is derived from its URL, so corvid gets
    // /Applications/Corvid.app/Contents/MacOS/main.
    void install(const std::string& url, const std::string& bundleID, const std::string& name) {
        workspace.addBundle({url, bundleID, name, std::nullopt, "APPL", url + "/Contents/MacOS/main"});
    }

    // Keeps the address of its argument, not a copy, so the liveness source must outlive the
    // hardware built with these options.
    static SimulatedAudioHardware::Options options(const ProcessLiveness& system) {
        SimulatedAudioHardware::Options options;
        options.system = &system;
        return options;
    }

    // Runs a complete grouping pass on each call, so a change to hardware or known shows up in the
    // next result. The lookup answers for pid 6004 alone, which the first test then expects inside
    // the browser's group.
    std::vector<AudioApplicationProcessGroup> groups() {
        return Discovery::processGroups(hardware, processes, workspace, known, [](std::int32_t pid) {
            return pid == 6004 ? std::optional<std::string>(corvid) : std::nullopt;
        });
    }

    // What the controller's apply step does with a pass: rows, then the paused rows, then the
    // inactive ones.
    void applyPass() {
        auto discovered = Discovery::activeApplications(groups(), {}, {}, shown, services);
        // Takes the rows just discovered as well as the old ones, so an application that is still
        // playing is not added a second time as paused.
        auto paused = Discovery::retainedPausedApplications(shown, discovered,
                                                            [this](std::int32_t pid) { return processes.isAlive(pid); });
        discovered.insert(discovered.end(), paused.begin(), paused.end());
        // Must come after the paused rows are appended: discovered then covers both playing and
        // paused applications, and what is left of the old rows can be kept as inactive without
        // duplicates.
        auto inactive = Discovery::retainedInactiveApplications(shown, discovered);
        discovered.insert(discovered.end(), inactive.begin(), inactive.end());
        // Replaced last, because the three calls above all read the rows of the previous pass.
        shown = std::move(discovered);
    }

    // The pointer refers into shown and dangles after the next applyPass(), so tests look the row
    // up again after each pass. Gives null when no row has the bundle ID.
    const AudioApplication* shownRow(const std::string& bundleID) const {
        for (const auto& row : shown) {
            if (row.bundleID() == bundleID) return &row;
        }
        return nullptr;
    }

    std::vector<std::string> shownNames() const {
        std::vector<std::string> names;
        for (const auto& row : shown) names.push_back(row.name());
        return names;
    }

    ManualClock clock;
    ScriptedProcessInformation system{/*ownPid=*/4242};
    SimulatedAudioHardware hardware{worldFile::load(test::fixture("model/discovery-world.json")), clock, options(system)};
    OverlaidProcessInformation processes{hardware, system};
    ScriptedWorkspace workspace;
    // Bundle IDs that get a group even while their process is idle.
    std::set<std::string> known;
    Discovery::RowServices services{processes, workspace, nullptr, QLocale(QLocale::English, QLocale::UnitedStates)};
    std::vector<AudioApplication> shown;
};

TEST_F(DiscoveryPassTest, ABrowserAndItsHelpersBecomeOneRowAndOwnProcessesNeverShow) {
    auto found = groups();
    std::vector<std::string> keys;
    for (const auto& group : found) keys.push_back(group.bundleID);
    // Groups come out in bundle ID order, which is what lets the checks below use found[0] and
    // found[1].
    EXPECT_EQ(keys, (std::vector<std::string>{"com.example.corvid", "com.kovrin.brivane.simulator-audio",
                                              "org.example.music", "org.example.player", "org.example.zoom"}));

    const auto& browser = found[0];
    EXPECT_EQ(browser.pids, (std::vector<std::int32_t>{6001, 6002, 6003, 6004}));
    // Four processes yield three IDs, so this list is not parallel to pids and cannot be indexed
    // with it.
    EXPECT_EQ(browser.reportedBundleIDs, (std::vector<std::string>{"com.apple.WebKit.GPU", "com.example.corvid",
                                                                   "com.example.corvid.helper"}));
    EXPECT_EQ(browser.applicationURL, corvid);
    EXPECT_TRUE(browser.isRunningOutput);
    EXPECT_EQ(found[1].applicationURL, std::nullopt);  // simulator audio has no bundle of its own

    // Maps a reported bundle ID to the group that owns it. IDs equal to their group's own are left
    // out, and so is com.apple.WebKit.GPU although the browser group reports it.
    EXPECT_EQ(Discovery::ownershipAliases(found),
              (std::map<std::string, std::string>{{"com.example.corvid.helper", "com.example.corvid"},
                                                  {"org.example.game", "com.kovrin.brivane.simulator-audio"}}));

    applyPass();
    // The order ignores case: a plain byte comparison would put "iOS Simulator" and "music" after
    // "Zoom".
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"Corvid", "iOS Simulator", "music", "Player", "Zoom"}));
    const AudioApplication* row = shownRow("com.example.corvid");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->processObjectIDs().size(), 4u);
    EXPECT_EQ(row->icon()->path(), corvid);

    EXPECT_EQ(Discovery::softwareVolumeBypassProcessObjectIDs(hardware, processes),
              (std::vector<AudioObjectID>{hardware.processObject(6030), hardware.processObject(6031)}));
}

TEST_F(DiscoveryPassTest, IdleApplicationsAppearOnceTheyPlayOrAreKnown) {
    // Starts a new pass per call rather than searching a saved result, so each expectation sees
    // the state set just before it.
    auto hasGroup = [&](const std::string& bundleID) {
        for (const auto& group : groups()) {
            if (group.bundleID == bundleID) return true;
        }
        return false;
    };
    EXPECT_FALSE(hasGroup("org.example.idle"));
    known.insert("org.example.idle");
    EXPECT_TRUE(hasGroup("org.example.idle"));
    // Cleared so that the last expectation can hold only because the process plays, not because
    // the application is known.
    known.clear();
    hardware.setProcessRunningOutput(hardware.processObject(6013), true);
    EXPECT_TRUE(hasGroup("org.example.idle"));
}

TEST_F(DiscoveryPassTest, APausedApplicationStaysWhileItLivesAndThenStaysInactive) {
    applyPass();
    // A copy, since the row it comes from is replaced by the next pass.
    const auto processObjects = shownRow("org.example.zoom")->processObjectIDs();
    hardware.setProcessRunningOutput(hardware.processObject(6012), false);

    // From the second round on, the row being kept was itself a paused row, so this checks that
    // keeping it does not need a playing pass right before.
    for (int pass = 0; pass < 3; ++pass) {
        applyPass();
        const AudioApplication* paused = shownRow("org.example.zoom");
        ASSERT_NE(paused, nullptr) << pass;
        EXPECT_EQ(paused->processObjectIDs(), processObjects);
    }

    // With the process gone the row moves from paused to inactive: it keeps its name but loses its
    // pids.
    hardware.removeProcess(hardware.processObject(6012));
    applyPass();
    const AudioApplication* inactive = shownRow("org.example.zoom");
    ASSERT_NE(inactive, nullptr);
    EXPECT_TRUE(inactive->pids().empty());
    EXPECT_EQ(inactive->name(), "Zoom");

    hardware.setProcessRunningOutput(hardware.processObject(6012), true);  // gone: nothing changes
    applyPass();
    EXPECT_TRUE(shownRow("org.example.zoom")->pids().empty());
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](const auto& row) { return row.bundleID() == "org.example.zoom"; }), 1);
}

TEST_F(DiscoveryPassTest, RunningOutputIsReportedPerDeviceLeavingOutOwnAndBypassedProcesses) {
    AudioObjectID speakers = hardware.deviceID("speakers");
    AudioObjectID headset = hardware.deviceID("headset");
    EXPECT_TRUE(Discovery::hasRunningOutput(hardware, processes, speakers));
    EXPECT_TRUE(Discovery::hasRunningOutput(hardware, processes, headset));
    EXPECT_FALSE(Discovery::hasRunningOutput(hardware, processes, 0));

    // Only bypassed simulator services are left on the headset.
    hardware.setProcessRunningOutput(hardware.processObject(6011), false);
    EXPECT_FALSE(Discovery::hasRunningOutput(hardware, processes, headset));
    // An unreadable running state counts as possibly playing.
    hardware.failNextCalls({AudioCall::propertyData, hardware.processObject(6011), selector::processIsRunningOutput}, 1,
                           status::unspecified);
    // Process 6011 was just stopped and the rest of the headset's output is bypassed, so the
    // answer can turn true only through the failed read.
    EXPECT_TRUE(Discovery::hasRunningOutput(hardware, processes, headset));

    // This overload takes process objects instead of a device. Replacing 6002 with the made-up
    // object 999999 gives false, and an empty list is false rather than vacuously true.
    EXPECT_TRUE(Discovery::hasRunningOutput(hardware, {hardware.processObject(6001), hardware.processObject(6002)}));
    EXPECT_FALSE(Discovery::hasRunningOutput(hardware, {hardware.processObject(6001), 999999}));
    EXPECT_FALSE(Discovery::hasRunningOutput(hardware, std::vector<AudioObjectID>{}));
}

TEST_F(DiscoveryPassTest, FailedReadsDropOnlyWhatTheyConcern) {
    // Without the process list there is nothing to group, so the pass comes back empty instead of
    // partial.
    hardware.failNextCalls({AudioCall::propertyDataSize, systemObject, selector::processObjectList}, 1, status::unspecified);
    EXPECT_TRUE(groups().empty());

    // The failure is used up by one call. This pass loses one of the five groups, and the next one
    // finds org.example.player again.
    hardware.failNextCalls({AudioCall::propertyData, hardware.processObject(6010), selector::processBundleID}, 1,
                           status::unspecified);
    auto withoutPlayer = groups();
    EXPECT_EQ(withoutPlayer.size(), 4u);

    // A process that ends in the middle of the pass is skipped.
    AudioObjectID zoom = hardware.processObject(6012);
    // Removes the process just before its bundle ID is read, after the pass has already listed it.
    // The ID was fetched beforehand because the process cannot be looked up once it is gone.
    hardware.beforeNextCall({AudioCall::propertyData, zoom, selector::processBundleID},
                            [&] { hardware.removeProcess(zoom); });
    auto withoutZoom = groups();
    EXPECT_EQ(withoutZoom.size(), 4u);
    EXPECT_EQ(withoutZoom.back().bundleID, "org.example.player");
}

}  // namespace
}  // namespace tessaly
