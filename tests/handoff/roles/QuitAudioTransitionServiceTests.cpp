// The quit-transition service's loop on a manual clock: start-up, the quit and restart roads, the
// reasons to protect, the ways out. The bridge is scripted; the audio layer translates.

#include "FakeQuitServiceBridge.h"
#include "HandoffRolesHarness.h"

#include "engine/bridge/ProcessTapBridgeError.h"
#include "foundation/concurrency/Executor.h"
#include "handoff/core/restart/RestartPlaybackDiagnostics.h"
#include "handoff/core/restart/RestartRelaunchNote.h"
#include "handoff/core/terminal/TerminalAudioProtection.h"
#include "handoff/core/terminal/TerminalExitWatchdog.h"
#include "handoff/roles/QuitAudioTransitionService.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "platform/processes/ScriptedProcessInformation.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Intent = QuitAudioHandoff::Intent;
using Kind = QuitAudioTransitionService::Pass::Kind;

// The tests refer to these pids: 6001 and 6002 are the players, 6003 is the host, and 6004 and
// 6005 are the app instances that come up after a restart. The second output lets one player be
// routed away from the default.
constexpr const char* serviceWorld = R"({
  "defaultOutput": "speakers",
  "devices": [
    {"uid": "speakers", "name": "Speakers", "sampleRate": 48000, "channels": 2},
    {"uid": "headphones", "name": "Headphones", "sampleRate": 48000, "channels": 2}
  ],
  "applications": [
    {"bundleID": "test.alto", "name": "Alto", "pid": 6001, "signal": {"kind": "sine", "frequency": 440, "level": 0.3}},
    {"bundleID": "test.bass", "name": "Bass", "pid": 6002, "signal": {"kind": "sine", "frequency": 110, "level": 0.4}},
    {"bundleID": "local.tessaly.host", "name": "Host", "pid": 6003, "signal": {"kind": "silence"}},
    {"bundleID": "local.tessaly.next", "name": "Next", "pid": 6004, "signal": {"kind": "silence"}},
    {"bundleID": "local.tessaly.later", "name": "Later", "pid": 6005, "signal": {"kind": "silence"}}
  ]
})";

// Drives the service one pass at a time. start() writes what a host would leave and starts the
// service; tick() moves the clock and runs a single pass. In between, a test plays the host by
// writing records into the folder or using handoff, the processes by changing probe, and the
// render side by setting fields of bridge. One manual clock stands behind the hardware, the
// service and the protection, so times from now() can be compared with commit and return times.
class QuitServiceTest : public HandoffRolesTest {
public:
    static constexpr pid_t hostPid = 6003;

    QuitServiceTest() {
        // The host has to be alive from the start: without this, the first pass would take it for
        // a host that died before its commit and end.
        probe.set(hostPid, {});
        snapshot.sourcePID = hostPid;
        snapshot.outputUID = "speakers";
        snapshot.softwareVolume = 0.8f;
        // Three cases in one list: a player on the default output, one routed to the headphones,
        // and one whose object 4242 and output "nowhere" are both absent from the world above.
        // Starting must leave the third out and not fail on its output.
        snapshot.applications = {
            {"test.alto", {alto}, 1.0f, ToneParameters::flat(), std::nullopt, 1.0f},
            {"test.bass", {bass}, 0.5f, ToneParameters::flat(), "headphones", 0.7f},
            {"test.gone", {4242}, 1.0f, ToneParameters::flat(), "nowhere", 1.0f},
        };
        // Not an object of the simulated world. It has no process named beside it, so it is passed
        // to the bridge as it stands, after the host's own object.
        snapshot.bypassedProcessObjectIDs = {77};
        // Handed on to the guardian when protection is needed; without it the service can only
        // report that protection failed.
        snapshot.recovery = RestartAudioSnapshot{.sourcePID = hostPid, .outputUID = "speakers", .volume = 0.8f};
    }

    std::uint64_t now() const { return hardware.hostClock().currentNanoseconds(); }

    // Writes the snapshot, the clock and the active record as the host does, and starts.
    std::optional<int> start() {
        // The records must be on disk before startWritten, because the service reads them while it
        // starts. Some tests empty the folder and call this a second time, so everything is
        // written anew.
        makeFolder();
        RestartAudioFiles::write(snapshot, folder() / "snapshot.json");
        handoff = createClock();
        writeActive();
        return startWritten();
    }
    // Starts over the records as they lie on disk, writing none itself.
    std::optional<int> startWritten() {
        service = std::make_unique<QuitAudioTransitionService>(
            token, QuitAudioTransitionService::Services{
                       .hardware = hardware,
                       .clock = clock,
                       .probe = probe,
                       .protection = protection,
                       .watchdog = watchdog,
                       .launcher = launcher,
                       .helperExecutable = fs::path("/opt/tessaly/tessaly-handoff"),
                       .hostNow = [this] { return now(); },
                       .makeBridge =
                           [this](ProcessTapBridgeConfiguration made) {
                               // Keeps what the service asked for, so the tests can check the
                               // translated ids. startError is copied here, so a test has to set
                               // it before start().
                               configuration = made;
                               auto fake = std::make_unique<FakeQuitServiceBridge>();
                               fake->startError = startError;
                               // Borrowed: the service owns the fake. Tests read its stop count
                               // after the service has answered exit, so the service must hold on
                               // to the stopped bridge until it is itself replaced.
                               bridge = fake.get();
                               return fake;
                           },
                       .processes = &processes,
                   });
        return service->start();
    }
    QuitAudioTransitionService::Pass tick(Duration after = 5ms) {
        // Time moves first, so tick(155ms) shows what a pass does 155 ms after the previous one.
        clock.advance(after);
        return service->tick(now());
    }
    // The count is added to a time in nanoseconds as it is: 250ms has to come out as 250,000,000.
    void commitIn(Duration delay) { handoff->commit(now() + static_cast<std::uint64_t>(delay.count())); }
    bool exists(const char* name) const { return fs::exists(folder() / name); }
    std::optional<Json> record(const char* name) const { return RestartAudioFiles::readJson(folder() / name); }

    // Members are built in this order and destroyed in reverse. The object ids below need the
    // hardware, and the service, declared after the hardware, protection and watchdog it uses,
    // goes before them.
    SimulatedAudioHardware hardware{worldFile::parseText(serviceWorld), clock};
    ScriptedProcessInformation processes;
    const AudioObjectID alto = hardware.processObject(6001);
    const AudioObjectID bass = hardware.processObject(6002);
    const AudioObjectID hostObject = hardware.processObject(hostPid);
    SerialExecutor cleanupQueue{"test.protection-cleanup"};
    // The sleep does nothing, so a cleanup that waits between its steps takes no real time in a
    // test.
    TerminalAudioProtection protection{TerminalAudioProtection::Services{clock, probe, cleanupQueue, [](Duration) {}}};
    // Given an empty action, so a watchdog that fires cannot end the test process.
    TerminalExitWatchdog watchdog{[] {}};
    QuitAudioSnapshot snapshot;
    std::exception_ptr startError;
    std::shared_ptr<QuitAudioHandoff> handoff;
    std::unique_ptr<QuitAudioTransitionService> service;
    FakeQuitServiceBridge* bridge = nullptr;
    ProcessTapBridgeConfiguration configuration;
};

TEST_F(QuitServiceTest, StartsAQuitStandbyBridgeOverTheSnapshotsLiveApplications) {
    // Drops the player that is gone, leaving two whose processes and outputs all exist.
    snapshot.applications.pop_back();
    // No value means the service is running and wants ticks; a number is the status to exit with.
    ASSERT_EQ(start(), std::nullopt);

    EXPECT_EQ(configuration.outputDeviceID, hardware.deviceID("speakers"));
    ASSERT_EQ(configuration.applications.size(), 2u);
    EXPECT_EQ(configuration.applications[0].processObjectIDs, std::vector<std::uint32_t>{alto});
    EXPECT_EQ(configuration.applications[1].outputDeviceID, hardware.deviceID("headphones"));
    EXPECT_FLOAT_EQ(configuration.applications[1].outputVolume, 0.7f);
    // The host's own object comes first, so its audio is bypassed even though the snapshot does
    // not list it.
    EXPECT_EQ(configuration.bypassedProcessObjectIDs, (std::vector<std::uint32_t>{hostObject, 77}));
    EXPECT_FLOAT_EQ(configuration.mixer.initialVolume, 0.8f);
    EXPECT_FALSE(configuration.mixer.fadeInDuration.has_value());
    EXPECT_TRUE(configuration.includesOtherAudio && configuration.quitStandby && configuration.deferInitialMute);
    EXPECT_FALSE(configuration.restartPlayback);
    EXPECT_TRUE(bridge->started);
    ASSERT_NE(bridge->armed, nullptr);
    EXPECT_NE(bridge->armed, handoff) << "the service arms its own mapping of the clock";
    EXPECT_EQ(RestartAudioFiles::read<QuitAudioProcessIdentity>(folder() / "owner.json")->pid, probe.own);
    EXPECT_EQ(RestartAudioFiles::read<int>(folder() / "cleanup-version.json"), 2);
    // A plain quit runs without the watchdog; the restart tests expect it armed after the same
    // start.
    EXPECT_FALSE(watchdog.isArmed());
}

// The writer's object numbers mean nothing here: named processes are looked up again by pid, and one
// whose start token no longer matches (its pid went to another process) is left out.
TEST_F(QuitServiceTest, NamedProcessesAreFoundAgainByPidAndStartToken) {
    // The tokens the processes have now. Alto's matches the snapshot below; Bass's pid is in use,
    // but 200:2 is not the 999:9 that was recorded, so it counts as another process.
    processes.setProcess(6001, {.startToken = "100:1"});
    processes.setProcess(6002, {.startToken = "200:2"});
    snapshot.applications = {
        {"test.alto", {9001}, 1.0f, ToneParameters::flat(), std::nullopt, 1.0f,
         std::vector<NamedProcess>{{6001, "100:1"}}},
        {"test.bass", {9002}, 1.0f, ToneParameters::flat(), std::nullopt, 1.0f,
         std::vector<NamedProcess>{{6002, "999:9"}}},
    };
    // Must not reach the bridge: the named processes on the next line take its place.
    snapshot.bypassedProcessObjectIDs = {9003};
    // 6004 has no recorded token and is accepted by its pid alone; 7777 has no process object and
    // drops out without failing the start.
    snapshot.bypassedProcesses = std::vector<NamedProcess>{{6004, std::nullopt}, {7777, std::nullopt}};
    ASSERT_EQ(start(), std::nullopt);

    ASSERT_EQ(configuration.applications.size(), 1u);
    EXPECT_EQ(configuration.applications[0].bundleID, "test.alto");
    EXPECT_EQ(configuration.applications[0].processObjectIDs, std::vector<std::uint32_t>{alto});
    EXPECT_EQ(configuration.bypassedProcessObjectIDs, (std::vector<std::uint32_t>{hostObject, hardware.processObject(6004)}));
}

TEST_F(QuitServiceTest, AnApplicationWhoseProcessesAreAllGoneIsLeftOutEvenWithAnUnknownOutput) {
    ASSERT_EQ(start(), std::nullopt);
    // Three players in the snapshot, two in the bridge. The same kind of unknown output on a
    // living player ends the start with status 2, as RoutedOutputUnknown shows.
    EXPECT_EQ(configuration.applications.size(), 2u);
}

struct StartupCase {
    const char* name;
    // Runs after the fixture is built and before start(), so it can change the snapshot or put a
    // marker into the folder.
    std::function<void(QuitServiceTest&)> arrange;
    int status;
    const char* errorCode;  // nullptr: no "error.json"
    bool activeKept;
};

class QuitServiceStartup : public QuitServiceTest, public testing::WithParamInterface<StartupCase> {};

TEST_P(QuitServiceStartup, EndsAsTheCaseRequires) {
    GetParam().arrange(*this);
    // Comparing the optional with a number also fails when the service starts and goes on running.
    EXPECT_EQ(start(), GetParam().status);
    const auto error = record("error.json");
    if (GetParam().errorCode == nullptr) {
        EXPECT_FALSE(error.has_value());
    } else {
        ASSERT_TRUE(error.has_value());
        // The code is kept as text, so the audio error -50 appears as "-50".
        EXPECT_EQ(*error, (Json{{"stage", "quit_service_failed"}, {"code", GetParam().errorCode}}));
    }
    EXPECT_EQ(activeExists(), GetParam().activeKept);
}

// A start that fails gives 2, writes error.json and clears the active record. A folder that is
// abandoned or waiting for its cleanup is no failure: the service ends with 0, writes no error and
// leaves the active record where it is. RoutedOutputUnknown changes the first player because its
// process lives; the one that is gone would be left out before its output mattered.
INSTANTIATE_TEST_SUITE_P(
    Table, QuitServiceStartup,
    testing::Values(
        StartupCase{"UnknownOutput", [](auto& t) { t.snapshot.outputUID = "vanished"; }, 2, "1", false},
        StartupCase{"RoutedOutputUnknown", [](auto& t) { t.snapshot.applications[0].outputUID = "vanished"; }, 2, "1",
                    false},
        StartupCase{"HostWithoutProcessObject", [](auto& t) { t.snapshot.sourcePID = 31337; }, 2, "1", false},
        StartupCase{"BridgeStartFails",
                    [](auto& t) {
                        t.startError = std::make_exception_ptr(ProcessTapBridgeError::coreAudio("创建音频处理设备", -50));
                    },
                    2, "-50", false},
        StartupCase{"FolderAbandoned",
                    [](auto& t) { RestartAudioFiles::write(true, t.folder() / "abandoned.json"); }, 0, nullptr, true},
        StartupCase{"CleanupRequested",
                    [](auto& t) { RestartAudioFiles::write(true, t.folder() / "cleanup-pending.json"); }, 0, nullptr,
                    true}),
    [](const testing::TestParamInfo<StartupCase>& info) { return std::string(info.param.name); });

TEST_F(QuitServiceTest, TheQuitRunsFromStandbyThroughTheFadeToCompletion) {
    ASSERT_EQ(start(), std::nullopt);
    bridge->ready = false;
    EXPECT_EQ(tick().kind, Kind::wait);
    EXPECT_FALSE(exists("heartbeat.json")) << "no heartbeat before the bridge runs";

    bridge->ready = true;
    bridge->lead = 7'000'000;
    EXPECT_EQ(tick().kind, Kind::wait);
    EXPECT_EQ(RestartAudioFiles::read<std::uint64_t>(folder() / "output-lead.json"), 7'000'000u);
    EXPECT_EQ(RestartAudioFiles::read<RestartAudioFiles::Heartbeat>(folder() / "heartbeat.json")->pid, probe.own);

    commitIn(250ms);
    const std::uint64_t commit = handoff->commitTime();
    bridge->rendered = true;  // the render side's own view; the switch point still counts
    // Loops as long as the next 5 ms tick still lands before commit + startMargin. The tick after
    // the loop is then the first to reach that point, and the one that must write started.json.
    while (now() + 5'000'000 < commit + QuitAudioTransitionService::startMargin) {
        EXPECT_EQ(tick().kind, Kind::wait);
        EXPECT_FALSE(exists("started.json"));
    }
    EXPECT_EQ(tick().kind, Kind::wait);
    const auto started = RestartAudioFiles::readDate(folder() / "started.json");
    ASSERT_TRUE(started.has_value());

    // The fade ends while the host, alive, has not released its audio: the service waits.
    bridge->finished = true;
    // A finished fade is not enough while the host lives: it may still be holding its audio, and
    // only host-released.json says otherwise.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(tick().kind, Kind::wait);
    // 50 ms have gone by, so a record written again on a later pass would carry another date.
    EXPECT_EQ(RestartAudioFiles::readDate(folder() / "started.json"), started) << "the same date every tick";
    EXPECT_EQ(bridge->stops, 0);

    RestartAudioFiles::write(true, folder() / "host-released.json");
    const auto pass = tick();
    EXPECT_EQ(pass.kind, Kind::exit);
    EXPECT_EQ(pass.status, 0);
    EXPECT_EQ(record("handoff.json"), (Json{{"automatic_unmute", true}}));
    EXPECT_TRUE(RestartAudioFiles::readDate(folder() / "completed.json").has_value());
    EXPECT_FALSE(activeExists());
    EXPECT_EQ(bridge->stops, 1);
    EXPECT_EQ(handoff->intent(), Intent::none);
}

TEST_F(QuitServiceTest, AbortBeforeTheCommitEndsAtOnceAfterItAsksForProtection) {
    ASSERT_EQ(start(), std::nullopt);
    RestartAudioFiles::write(true, folder() / "abort.json");
    auto pass = tick();
    EXPECT_EQ(pass.kind, Kind::exit);
    EXPECT_EQ(pass.status, 0);
    EXPECT_FALSE(activeExists());

    // Clears the first run's abort.json and other records, which would otherwise steer the second
    // run.
    fs::remove_all(folder());
    ASSERT_EQ(start(), std::nullopt);
    // The commit lies 100 ms ahead and the next pass comes after 5 ms: announcing the switch is
    // enough to turn an abort into a request for protection, even before the switch is reached.
    commitIn(100ms);
    RestartAudioFiles::write(true, folder() / "abort.json");
    EXPECT_EQ(tick().kind, Kind::wait);
    EXPECT_EQ(handoff->intent(), Intent::protect);
    ASSERT_EQ(launcher.launches.size(), 1u) << "the relay starts a guardian";
    EXPECT_EQ(launcher.launches[0],
              (std::vector<std::string>{"-c", "exec -a TessalyRestartGuardian \"$1\" --audio-restart-guardian \"$2\"",
                                        "quit-recovery", "/opt/tessaly/tessaly-handoff", token}));
}

TEST_F(QuitServiceTest, AHostGoneBeforeTheCommitDropsProtectionWithoutAGuardian) {
    ASSERT_EQ(start(), std::nullopt);
    std::optional<bool> abandonedAtStop;
    // Runs inside the bridge's stop, so it catches whether the folder was already marked at that
    // moment. No value at the end would mean the bridge was never stopped.
    bridge->onStop = [&] { abandonedAtStop = exists("abandoned.json"); };
    probe.end(hostPid);
    const auto pass = tick();
    EXPECT_EQ(pass.kind, Kind::exit);
    EXPECT_EQ(pass.status, 0);
    EXPECT_TRUE(launcher.launches.empty());
    EXPECT_EQ(bridge->stops, 1);
    EXPECT_EQ(abandonedAtStop, false) << "the players go back before the slower cleanup";
    // The cleanup pass took the folder over: abandoned, released, done, the record gone.
    EXPECT_TRUE(RestartAudioFiles::readTrue(folder() / "abandoned.json"));
    EXPECT_TRUE(RestartAudioFiles::readTrue(folder() / "cleanup-completed.json"));
    // Release, not protect: the clock file tells whoever still has it mapped that nothing is held
    // any more.
    EXPECT_EQ(handoff->intent(), Intent::release);
    EXPECT_FALSE(activeExists());
}

// A quitting app gone after its commit without letting go of its audio was killed: there is no app
// to blend into, so the players go back to their own outputs in the same pass, before the switch
// or in the middle of the blend alike, as a completed hand-over. One that let go and then ended
// quit as it should: its blend plays out.
struct HostEndCase {
    const char* name;
    bool switchRendered;  // the blend had begun
    bool letGo;           // "host-released.json" before the end
};

class QuitServiceHostEnd : public QuitServiceTest, public testing::WithParamInterface<HostEndCase> {};

TEST_P(QuitServiceHostEnd, AKilledHostsPlayersGoBackAtOnceAndAReleasedOnesBlendPlaysOut) {
    const HostEndCase& c = GetParam();
    ASSERT_EQ(start(), std::nullopt);
    commitIn(250ms);
    bridge->rendered = c.switchRendered;
    // The commit is at 250 ms. A step of 300 ms passes it and starts the blend, while one of 5 ms
    // stays well before it.
    tick(c.switchRendered ? 300ms : 5ms);
    EXPECT_EQ(exists("started.json"), c.switchRendered);
    // Written before the process ends, as this order is what tells an orderly quit from a kill.
    if (c.letGo) RestartAudioFiles::write(true, folder() / "host-released.json");
    probe.end(hostPid);

    const auto pass = tick();
    if (c.letGo) {
        EXPECT_EQ(pass.kind, Kind::wait) << "the blend goes on";
        EXPECT_EQ(bridge->stops, 0);
        // The blend ends only now, so the exit comes from its completion and not from the host's
        // end.
        bridge->finished = true;
        EXPECT_EQ(tick(2s).kind, Kind::exit);
    } else {
        EXPECT_EQ(pass.kind, Kind::exit);
        EXPECT_EQ(pass.status, 0);
    }
    EXPECT_EQ(bridge->stops, 1);
    EXPECT_TRUE(launcher.launches.empty()) << "no guardian";
    // No protection was asked for in any of the rows, not even for a killed host.
    EXPECT_EQ(handoff->intent(), Intent::none);
    EXPECT_EQ(record("handoff.json"), (Json{{"automatic_unmute", true}}));
    EXPECT_TRUE(RestartAudioFiles::readDate(folder() / "completed.json").has_value());
    EXPECT_FALSE(activeExists());
}

INSTANTIATE_TEST_SUITE_P(Table, QuitServiceHostEnd,
                         testing::Values(HostEndCase{"KilledBeforeTheSwitch", false, false},
                                         HostEndCase{"KilledMidBlend", true, false},
                                         HostEndCase{"EndedAfterLettingGo", true, true}),
                         [](const testing::TestParamInfo<HostEndCase>& info) { return std::string(info.param.name); });

struct LostRouteCase {
    const char* name;
    ProcessTapAudioBridge::QuitRoutePruning pruning;
};

class QuitServiceLostRoute : public QuitServiceTest, public testing::WithParamInterface<LostRouteCase> {};

TEST_P(QuitServiceLostRoute, AGuardianTakesTheAudioWhileTheHostLives) {
    ASSERT_EQ(start(), std::nullopt);
    // Set after a good start, so the loss is first noticed by a running pass.
    bridge->pruning = GetParam().pruning;
    EXPECT_EQ(tick().kind, Kind::wait);
    EXPECT_EQ(handoff->intent(), Intent::protect);
    ASSERT_EQ(launcher.launches.size(), 1u);
    const fs::path guardian = RestartAudioFiles::root() / token;
    // The guardian works from its own folder under the restart root, which carries the
    // transition's token; the recovery part of the snapshot is written there for it.
    EXPECT_EQ(RestartAudioFiles::read<RestartAudioSnapshot>(guardian / "snapshot.json"), snapshot.recovery);
    EXPECT_EQ(RestartAudioFiles::active(), token);
    EXPECT_FALSE(exists("heartbeat.json")) << "no heartbeat while protecting";

    // The launched guardian runs but has not written its armed and heartbeat records, so the
    // service must keep the audio for now.
    EXPECT_EQ(tick().kind, Kind::wait) << "the guardian is coming up";
    EXPECT_EQ(launcher.launches.size(), 1u) << "never a second while the first runs";
    // Its pid is not the one the launcher gave out: the service goes by the guardian's records,
    // not by the process it started.
    liveGuardian(token, guardianPid);
    const auto pass = tick();
    EXPECT_EQ(pass.kind, Kind::exit);
    EXPECT_EQ(pass.status, 0);
    // Names the guardian that took over. The host's protection wait reads this once the service
    // has gone.
    EXPECT_EQ(RestartAudioFiles::read<std::string>(folder() / "protected.json"), token);
    EXPECT_FALSE(activeExists());
    EXPECT_EQ(bridge->stops, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, QuitServiceLostRoute,
                         testing::Values(LostRouteCase{"RouteDropped", {.droppedRoutes = true}},
                                         LostRouteCase{"OwnOutputGone", {.ownOutputGone = true}}),
                         [](const testing::TestParamInfo<LostRouteCase>& info) { return std::string(info.param.name); });

TEST_F(QuitServiceTest, ABridgeNotReadyForHalfASecondAfterTheCommitIsProtected) {
    ASSERT_EQ(start(), std::nullopt);
    commitIn(50ms);
    // Passes the commit at 50 ms with a bridge that is still ready, so the half second starts
    // counting only afterwards.
    tick(60ms);
    bridge->ready = false;
    tick();
    // The previous pass was the first to find the bridge not ready. 495 ms later is within the
    // limit, and the next 5 ms make exactly 500 ms, which is already too long.
    tick(495ms);
    EXPECT_EQ(handoff->intent(), Intent::none);
    tick(5ms);
    EXPECT_EQ(handoff->intent(), Intent::protect);
}

TEST_F(QuitServiceTest, AReturnTimeEndsTheServiceOnceTheLeadAndMarginHavePassed) {
    ASSERT_EQ(start(), std::nullopt);
    bridge->lead = 10'000'000;
    commitIn(50ms);
    tick(100ms);
    // Return after 50 ms, plus the lead of 10 ms, plus the margin of 100 ms, makes 160 ms: the
    // pass at 155 ms waits and the one at 165 ms ends the service.
    handoff->setReturnTime(now() + 50'000'000);
    EXPECT_EQ(tick(155ms).kind, Kind::wait) << "return + lead + 100 ms not yet passed";
    const auto pass = tick(10ms);
    EXPECT_EQ(pass.kind, Kind::exit);
    EXPECT_TRUE(RestartAudioFiles::readTrue(folder() / "returned.json"));
    EXPECT_FALSE(activeExists());
}

TEST_F(QuitServiceTest, AReleaseOrAnAbandonedFolderEndsItKeepingTheActiveRecord) {
    ASSERT_EQ(start(), std::nullopt);
    handoff->request(Intent::release);
    EXPECT_EQ(tick().kind, Kind::exit);
    EXPECT_TRUE(activeExists());

    // A second run in the same folder. It gets a new bridge, so the single stop counted below
    // belongs to this run alone.
    fs::remove_all(folder());
    ASSERT_EQ(start(), std::nullopt);
    RestartAudioFiles::write(true, folder() / "abandoned.json");
    EXPECT_EQ(tick().kind, Kind::exit);
    EXPECT_EQ(bridge->stops, 1);
}

TEST_F(QuitServiceTest, ProtectionWithoutARecoverySnapshotFailsAtMostOnceASecond) {
    snapshot.recovery.reset();
    ASSERT_EQ(start(), std::nullopt);
    RestartAudioFiles::write(true, folder() / "protect.json");
    tick();
    EXPECT_EQ(record("error.json"), (Json{{"stage", "quit_protection_failed"}, {"code", "1"}}));
    // Removed so that a new failure shows as the file coming back.
    fs::remove(folder() / "error.json");
    // Ten passes of 90 ms make 900 ms, still within the second. The 100 ms step after the loop
    // completes it, and the failure is reported again.
    for (int i = 0; i < 10; ++i) tick(90ms);
    EXPECT_FALSE(exists("error.json"));
    tick(100ms);
    EXPECT_TRUE(exists("error.json"));
    EXPECT_TRUE(launcher.launches.empty());
}

// Restart playback.
class RestartServiceTest : public QuitServiceTest {
public:
    RestartServiceTest() {
        snapshot.restartPlayback = true;
        snapshot.fullReset = false;
    }
    // Plays a relaunched app: alive, and named in incoming.json. The pid need not have a process
    // object.
    void announce(pid_t pid) {
        probe.set(pid, {});
        RestartAudioFiles::write(QuitAudioProcessIdentity{pid}, folder() / "incoming.json");
    }
};

TEST_F(RestartServiceTest, EachIncomingInstanceIsExcludedAndAnnouncedOnce) {
    ASSERT_EQ(start(), std::nullopt);
    EXPECT_TRUE(configuration.restartPlayback);
    // A restart arms the watchdog at the start; a plain quit does not.
    EXPECT_TRUE(watchdog.isArmed());
    announce(6004);
    tick();
    // The second pass finds the same pid in incoming.json and must not exclude it again.
    tick();
    const AudioObjectID next = hardware.processObject(6004);
    ASSERT_EQ(bridge->exclusions.size(), 1u);
    // The host's object goes along with the new one, so both stay excluded while the old app may
    // still be running.
    EXPECT_EQ(bridge->exclusions[0], (FakeQuitServiceBridge::Exclusion{next, true, hostObject}));
    EXPECT_EQ(RestartAudioFiles::read<std::int32_t>(folder() / "incoming-ready.json"), 6004);

    // Another pid in the same record counts as a new instance: it gets its own exclusion, and
    // incoming-ready.json is written over.
    announce(6005);
    tick();
    tick();
    ASSERT_EQ(bridge->exclusions.size(), 2u);
    EXPECT_EQ(bridge->exclusions[1], (FakeQuitServiceBridge::Exclusion{hardware.processObject(6005), true, hostObject}));
    EXPECT_EQ(RestartAudioFiles::read<std::int32_t>(folder() / "incoming-ready.json"), 6005);
}

TEST_F(RestartServiceTest, AnIncomingInstanceThatCannotBeExcludedIsReportedOnceAndRetried) {
    ASSERT_EQ(start(), std::nullopt);
    // The probe calls it alive but the simulated world does not know it, so the lookup of its
    // process object fails before the bridge is asked.
    announce(31337);  // no process object
    tick();
    EXPECT_EQ(record("incoming-error.json"),
              (Json{{"stage", "translate_incoming"}, {"code", "1"}, {"domain", "Brivane.QuitAudioTransition"}}));
    // Removed to see whether the next pass writes it again. The failure below has another stage
    // and code, so it is reported although one was before.
    fs::remove(folder() / "incoming-error.json");
    tick();
    EXPECT_FALSE(exists("incoming-error.json")) << "the same error is written once";
    EXPECT_FALSE(exists("incoming-ready.json"));

    bridge->excludeError = std::make_exception_ptr(ProcessTapBridgeError::coreAudio("音频处理通道异常", 1852797029));
    announce(6004);
    tick();
    EXPECT_EQ(record("incoming-error.json"),
              (Json{{"stage", "exclude_incoming"}, {"code", "1852797029"}, {"domain", "CoreAudio"}}));
    // With the fault gone the next pass succeeds without a new announcement, which shows that the
    // failed exclusion was being retried.
    bridge->excludeError = nullptr;
    tick();
    EXPECT_EQ(RestartAudioFiles::read<std::int32_t>(folder() / "incoming-ready.json"), 6004);
}

TEST_F(RestartServiceTest, NoReturnWithoutACommitEndsAtOnceWithTheRecordOnDisk) {
    ASSERT_EQ(start(), std::nullopt);
    // Uses up the 20 s that a restart waits for its return. Nothing was committed, so there is no
    // blend to run and the service can simply end.
    tick(20s);
    const auto pass = tick(5ms);
    EXPECT_EQ(pass.kind, Kind::exit);
    EXPECT_EQ(pass.status, 0);
    const auto records = failureRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].stage, "service_waiting_for_return");
    EXPECT_EQ(records[0].reason, "timeout");
    // No relaunched app ever announced itself.
    EXPECT_EQ(records[0].incomingAcknowledged, false);
    EXPECT_EQ(records[0].pid, probe.own);
    EXPECT_FALSE(activeExists());
}

TEST_F(RestartServiceTest, NoReturnAfterACommitFadesOnceAndCompletesWithoutTheHostsRelease) {
    ASSERT_EQ(start(), std::nullopt);
    commitIn(50ms);
    bridge->rendered = true;
    tick(100ms);
    tick();
    ASSERT_TRUE(exists("started.json"));
    // About 19.1 s since the start, just short of the 20 s wait. The next second passes the limit,
    // and the fallback fade starts without ending the service.
    EXPECT_EQ(tick(19s).kind, Kind::wait) << "held level: waits for the relaunched app";
    EXPECT_EQ(tick(1s).kind, Kind::wait);
    EXPECT_EQ(bridge->fallbackFades, 1);
    EXPECT_EQ(failureRecords().size(), 1u);
    tick(1s);
    bridge->finished = true;  // the fade has run its 2 s
    // The host is still alive and has written no host-released.json. A quit would go on waiting
    // for it here; a restart whose wait ran out does not.
    const auto pass = tick(1s);
    EXPECT_EQ(pass.kind, Kind::exit);
    EXPECT_EQ(pass.status, 0);
    // The passes during the fade must neither start it again nor add a second failure record.
    EXPECT_EQ(bridge->fallbackFades, 1);
    EXPECT_EQ(failureRecords().size(), 1u);
    EXPECT_TRUE(exists("completed.json"));
}

// A restarting app killed before its commit: no relaunch was scheduled and none could adopt an
// uncommitted hand-over, so the players are not held for the rest of the wait.
TEST_F(RestartServiceTest, AHostGoneBeforeTheCommitEndsAtOnce) {
    ASSERT_EQ(start(), std::nullopt);
    tick(100ms);
    // Only about 100 ms have gone by, so the exit below cannot come from the 20 s limit; the
    // record says "abandoned" and not "timeout".
    probe.end(hostPid);
    const auto pass = tick();
    EXPECT_EQ(pass.kind, Kind::exit);
    EXPECT_EQ(bridge->stops, 1);
    EXPECT_EQ(bridge->fallbackFades, 0);
    const auto records = failureRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].reason, "abandoned");
    EXPECT_FALSE(activeExists());
}

// After the commit the host ends as a restart ends, and its relaunch may still be on its way: the
// service waits. Once the relaunched app that announced itself is gone before its return (also
// one that ended before a pass saw it alive), nobody is left to return to and nothing to blend
// into: the players go back at once, not at the end of the wait nor after a blend.
class RestartServiceIncomingGone : public RestartServiceTest, public testing::WithParamInterface<bool> {};

TEST_P(RestartServiceIncomingGone, GivesThePlayersBackAtOnce) {
    const bool seenAlive = GetParam();
    ASSERT_EQ(start(), std::nullopt);
    commitIn(50ms);
    bridge->rendered = true;
    tick(100ms);
    tick();
    probe.end(hostPid);
    // The host's end alone proves nothing after a commit, because a restarting app is meant to
    // end.
    EXPECT_EQ(tick(5s).kind, Kind::wait);
    EXPECT_EQ(bridge->fallbackFades, 0) << "the relaunch may still come";
    announce(6004);
    // In the other case the app is announced and ends between two passes, so the service knows it
    // only from incoming.json.
    if (seenAlive) {
        tick();
        tick(1s);
        EXPECT_EQ(bridge->fallbackFades, 0) << "the relaunched app lives";
    }
    probe.end(6004);
    EXPECT_EQ(tick().kind, Kind::exit);
    EXPECT_EQ(bridge->stops, 1);
    const auto records = failureRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].reason, "abandoned");
    // The record tells the two cases apart: an app counts as acknowledged only if a pass met it
    // alive.
    EXPECT_EQ(records[0].incomingAcknowledged, seenAlive);
    EXPECT_TRUE(exists("completed.json"));
    EXPECT_FALSE(activeExists());
}

INSTANTIATE_TEST_SUITE_P(Table, RestartServiceIncomingGone, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "SeenAlive" : "EndedUnseen"; });

// A restart the app relaunches itself notes "pending" before its commit and "scheduled" before it
// starts its relauncher. An app gone after the commit with the note still "pending" was killed
// before it scheduled its relaunch: none will come, and the players go back at once. With the
// relaunch scheduled, an installer's restart (no note) or a note that cannot be read, a relaunch
// may still come: the service waits its whole wait, then fades as it always has.
struct RelaunchNoteCase {
    const char* name;
    std::optional<std::string> note;  // the file's text; nothing: no file
    bool givenBackAtOnce;
};

class RestartServiceRelaunchNote : public RestartServiceTest, public testing::WithParamInterface<RelaunchNoteCase> {};

TEST_P(RestartServiceRelaunchNote, OnlyAReadablePendingNoteEndsTheWaitForTheRelaunch) {
    const RelaunchNoteCase& c = GetParam();
    ASSERT_EQ(start(), std::nullopt);
    // Written before the commit, as a restarting app does it.
    if (c.note) test::writeText(folder() / RestartRelaunchNote::fileName, *c.note);
    commitIn(50ms);
    bridge->rendered = true;
    tick(100ms);
    tick();
    // A pending note has no effect while the host runs, since it may still schedule its relaunch.
    EXPECT_EQ(tick(1s).kind, Kind::wait) << "the host lives";
    probe.end(hostPid);

    if (c.givenBackAtOnce) {
        const auto pass = tick();
        EXPECT_EQ(pass.kind, Kind::exit);
        EXPECT_EQ(pass.status, 0);
        EXPECT_EQ(bridge->stops, 1);
        const auto records = failureRecords();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].reason, "abandoned");
        EXPECT_TRUE(exists("completed.json"));
        EXPECT_FALSE(activeExists());
        return;
    }
    // About 18.1 s since the start, still inside the 20 s wait. The 2 s below pass the limit, and
    // the fade begins.
    EXPECT_EQ(tick(17s).kind, Kind::wait) << "a relaunch may still come";
    EXPECT_EQ(bridge->fallbackFades, 0);
    EXPECT_EQ(tick(2s).kind, Kind::wait);
    EXPECT_EQ(bridge->fallbackFades, 1) << "the whole wait is over";
    EXPECT_EQ(bridge->stops, 0) << "then it fades";
    ASSERT_EQ(failureRecords().size(), 1u);
    EXPECT_EQ(failureRecords()[0].reason, "timeout");
    bridge->finished = true;
    EXPECT_EQ(tick(2s).kind, Kind::exit);
    EXPECT_TRUE(exists("completed.json"));
}

// The notes are raw file text, so the quotes belong to the JSON. Damaged lacks its closing quote
// and cannot be parsed; NotAString is valid JSON, but the word inside an object does not count as
// the note. Both are treated like a missing note, so a doubtful file never cuts the wait short.
INSTANTIATE_TEST_SUITE_P(Table, RestartServiceRelaunchNote,
                         testing::Values(RelaunchNoteCase{"Pending", R"("pending")", true},
                                         RelaunchNoteCase{"Scheduled", R"("scheduled")", false},
                                         RelaunchNoteCase{"None", std::nullopt, false},
                                         RelaunchNoteCase{"Damaged", R"("pend)", false},
                                         RelaunchNoteCase{"NotAString", R"({"relaunch": "pending"})", false}),
                         [](const testing::TestParamInfo<RelaunchNoteCase>& info) { return std::string(info.param.name); });

TEST_F(RestartServiceTest, ASystemTerminationCancelsTheWatchdogAndGoesToAGuardian) {
    ASSERT_EQ(start(), std::nullopt);
    commitIn(50ms);
    tick(100ms);
    // The commit has passed and the watchdog was armed at the start, so this covers a system
    // shutdown in the middle of a hand-over. The intent must name the termination, not plain
    // protection.
    RestartAudioFiles::write(true, folder() / "system-termination.json");
    tick();
    EXPECT_FALSE(watchdog.isArmed());
    EXPECT_EQ(handoff->intent(), Intent::systemTermination);
    EXPECT_EQ(launcher.launches.size(), 1u);
}

}  // namespace
}  // namespace tessaly::test
