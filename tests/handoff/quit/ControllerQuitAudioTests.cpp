/*
 * Runs the quit preparation of ControllerQuitAudio against a simulated audio world and checks what
 * it leaves behind: files in the transition's folder, times and intent on the shared handoff
 * clock, and whether the controller's bridge still runs. QuitWorld plays the other side: a
 * pretended launch picks up the active token, and each 5 ms step lets the fake service read the
 * clock and write its files before time moves on. Tests shape a case through the service's
 * switches and the hooks, which must be set before prepare() is called. prepare() then drives the
 * steps until the preparation ends, and its result is the error, or null for success.
 */
#include "FakeHelperLauncher.h"
#include "FakeProcessProbe.h"
#include "controller/ControllerHarness.h"

#include "foundation/Outcome.h"
#include "handoff/core/quit/QuitAudioHandoff.h"
#include "handoff/core/quit/QuitAudioTransitionError.h"
#include "handoff/core/restart/RestartAudioFiles.h"
#include "handoff/core/terminal/TerminalAudioDeadline.h"
#include "handoff/quit/ControllerQuitAudio.h"
#include "handoff/restart/ControllerRestartAudio.h"
#include "handoff/roles/QuitAudioTransition.h"

#include <gtest/gtest.h>

namespace tessaly::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Host times are plain nanosecond counts, so this relies on Duration ticking in nanoseconds: 30ms
// becomes 30,000,000. The cast to unsigned means a negative duration must not be passed.
std::uint64_t ns(Duration d) { return static_cast<std::uint64_t>(d.count()); }

// The controller over the simulated world (native speakers, a USB DAC with channel controls, a
// display without any), its restart and quit roads, and a quit-transition service made of files:
// the launch only pretends to start it, and each step of simulated time it beats and, once the
// switch point has passed, reports that it plays, as the test tells it to.
struct QuitWorld {
    // The defaults describe a service that works. Clearing `beats` stops new heartbeats while the
    // process still counts as alive, and clearing `starts` keeps it from reporting that it plays.
    // The process itself ends through the probe, not through a switch here.
    struct Service {
        pid_t pid = 9100;
        bool beats = true;
        bool starts = true;
        // Left unset, the launch writes no output-lead.json, which is how the cases with no
        // readable lead are made.
        std::optional<std::uint64_t> outputLead;
    };

    // The launch callback captures `this`, so a world has to stay where it was built; each test
    // makes its own as a local.
    QuitWorld() {
        launcher.nextPid = service.pid;
        launcher.onLaunch = [this](pid_t pid) {
            probe.set(pid, {});
            harness.hardware.addProcess(ProcessDefinition{.bundleID = "local.tessaly.handoff",
                                                          .executable = "/opt/tessaly/tessaly-handoff",
                                                          .pid = pid,
                                                          .signal = {},
                                                          .deviceUID = {},
                                                          .runningOutput = false});
            // The token has to be read before the beat and the lead are written, because file()
            // gives an empty path until there is one. The hook comes last and so finds a service
            // that is already alive and beating.
            token = QuitAudioTransition::active();
            beat();
            if (service.outputLead) RestartAudioFiles::write(*service.outputLead, file("output-lead.json"));
            if (duringLaunch) duringLaunch();
        };
    }

    // The order follows the dependencies: both roads are built on the controller's restart port,
    // and the quit road is also given the restart road. The cycles played at the end let a test
    // begin with a bridge that has already rendered.
    AudioDeviceController& start() {
        controller = &harness.capturing();
        restart = std::make_unique<ControllerRestartAudio>(ControllerRestartAudio::Services{
            controller->restartPort(), harness.scheduler, harness.mainThread, harness.background, probe, launcher});
        quit = std::make_unique<ControllerQuitAudio>(ControllerQuitAudio::Services{
            controller->restartPort(), *restart, harness.scheduler, harness.mainThread, harness.background, probe, launcher,
            [this](std::function<void()> done) {
                // Counts the requests to cancel a restart and answers at once, so the recovery
                // that waits for `done` goes on without a further step.
                ++cancelledRestarts;
                done();
            }});
        play();
        return *controller;
    }
    // Render cycles on the speakers: the bridge plays and its health holds.
    void play() {
        for (int i = 0; i < 4; ++i) harness.hardware.renderCycle(harness.device("speakers"), 512);
    }
    std::uint64_t hostNow() { return harness.hardware.hostClock().currentNanoseconds(); }
    // Without a token the path is empty, which makes exists() false. With one, the folder is
    // dereferenced unchecked, so the token must be one that QuitAudioTransition accepts.
    fs::path file(const char* name) const { return token ? *QuitAudioTransition::folder(*token) / name : fs::path(); }
    std::shared_ptr<QuitAudioHandoff> clock() {
        if (!token) return nullptr;
        try {
            return QuitAudioTransition::handoff(*token, harness.scheduler.clock());
        } catch (const std::exception&) {
            // A clock that cannot be opened counts as one that is not there yet, so step() skips
            // the service's reactions for that step and tries again at the next.
            return nullptr;
        }
    }
    void beat() {
        RestartAudioFiles::write(RestartAudioFiles::Heartbeat{service.pid, harness.scheduler.clock().wallNow() - 10ms},
                                 file("heartbeat.json"));
    }
    // One 5 ms step of the fake service and of time.
    void step() {
        // A service that has ended in the probe does nothing more: no beat, no report and no new
        // readings of the clock. This is what lets a test kill it in the middle of a case.
        if (token && probe.signalZero(service.pid) == 0) {
            if (service.beats) beat();
            const auto handoff = clock();
            // A commit time of 0 means that no switch is set. With a commit at T, the first step
            // at or after T + 40 ms reports playback, so the app has to wait beyond the switch
            // point itself.
            if (service.starts && handoff && handoff->commitTime() != 0 && hostNow() >= handoff->commitTime() + ns(40ms)) {
                RestartAudioFiles::write(harness.scheduler.clock().wallNow(), file("started.json"));
            }
            // The first two readings keep the first step that saw each time set, while the last
            // one moves on with every step that sees no return time. Together they bracket the
            // moment the return was set: after returnUnsetAt and no later than returnSetAt.
            if (handoff && handoff->commitTime() != 0 && !committedAt) committedAt = hostNow();
            if (handoff && handoff->returnTime() != 0 && !returnSetAt) returnSetAt = hostNow();
            if (handoff && handoff->returnTime() == 0) returnUnsetAt = hostNow();
        }
        // The hook runs after the service's own writes and before time advances, so it can replace
        // a file written in this same step, and the app meets the replaced one.
        if (duringStep) duringStep();
        play();
        harness.advance(5ms, 5ms);
    }
    // Runs the preparation (under `race` when given) to its end, for at most `limit`.
    std::exception_ptr prepare(Duration limit = 8s) {
        bool finished = false;
        std::exception_ptr error;
        auto body = [&](TerminalAudioDeadline::Done done) { quit->prepareNormalQuit(done); };
        auto end = [&](std::exception_ptr e) {
            finished = true;
            error = e;
            finishedAt = hostNow();
        };
        // With a deadline set, the preparation runs inside the race and the race's outcome ends
        // the wait, so prepare() can return while the preparation itself still has steps to go.
        if (deadline) {
            race = TerminalAudioDeadline::run(harness.scheduler, *deadline,
                                              [&](TerminalAudioDeadline::Done done) { body(done); },
                                              [&](Outcome<bool> outcome) {
                                                  // Three outcomes become one error pointer: true
                                                  // gives null, false gives TerminalAudioCancelled,
                                                  // and a failure keeps its own error.
                                                  end(outcome.ok() ? (outcome.value() ? nullptr
                                                                                      : std::make_exception_ptr(TerminalAudioCancelled()))
                                                                   : outcome.error());
                                              });
        } else {
            body(end);
        }
        if (whileArming) {
            // Everything but the lifecycle queue, where the arming waits to run.
            while (harness.mainThread.runAll() + harness.background.runAll() + harness.notifications.runAll() > 0) {
            }
            // Proves that the hook runs in the intended gap: the backend already holds the
            // handoff, but the queued arming has not run. Without this check a test could make its
            // change too early and pass for another reason.
            EXPECT_TRUE(controller->processTapBackend().hasQuitHandoff());
            whileArming();
        }
        harness.settle();
        // The limit is simulated time, so the default of 8 s is at most 1600 steps. The loop stops
        // as soon as the end is reported, which keeps later steps from altering the files under
        // test.
        for (Duration passed{}; passed < limit && !finished; passed += 5ms) step();
        EXPECT_TRUE(finished);
        return error;
    }
    std::optional<nlohmann::json> hostError() { return RestartAudioFiles::readJson(file("host-error.json")); }
    bool exists(const char* name) { return token && fs::exists(file(name)); }
    bool bridgeRuns() {
        const auto running = controller->processTapBackend().running();
        return running && running->isRunning;
    }

    // Members are destroyed in reverse order, so the quit road goes before the restart road, and
    // both go before the launcher, the probe and the harness they were built with. Keep the
    // harness first when adding members.
    ControllerHarness harness;
    FakeProcessProbe probe;
    FakeHelperLauncher launcher;
    Service service;
    AudioDeviceController* controller = nullptr;
    std::unique_ptr<ControllerRestartAudio> restart;
    std::unique_ptr<ControllerQuitAudio> quit;
    // Taken at the launch and kept afterwards, so a test can still read the transition's folder
    // when the preparation is over.
    std::optional<std::string> token;
    std::function<void()> duringLaunch;
    std::function<void()> duringStep;
    std::function<void()> whileArming;
    std::optional<Duration> deadline;
    std::shared_ptr<TerminalAudioDeadline::Race> race;
    std::optional<std::uint64_t> committedAt;
    std::optional<std::uint64_t> returnSetAt;
    std::uint64_t returnUnsetAt = 0;  // the last step that saw no return time
    std::uint64_t finishedAt = 0;
    int cancelledRestarts = 0;
};

// ---- Whether a service is started at all

TEST(QuitPreparation, NoServiceStartsWhenNothingNeedsCarryingOrProtectionIsInForce) {
    const std::string guardian = "5B2E7C11-3D4A-4B6C-8E9F-0A1B2C3D4E5F";
    struct Case {
        const char* name;
        std::function<void(QuitWorld&)> arrange;
    };
    // Apart from the first case, each one sets an application to half volume, which would call for
    // a service by itself. What is tested is the condition added to it, and without the volume
    // these cases would pass for the reason of the first.
    const std::vector<Case> cases = {
        {"nothing processed", [](QuitWorld&) {}},
        {"the option off",
         [](QuitWorld& w) {
             w.controller->applications().setApplicationVolume("test.alto", 0.5f);
             w.controller->soundOptions().setLifecycleTransitionEnabled(false);
         }},
        {"a restart guardian active",
         [&](QuitWorld& w) {
             w.controller->applications().setApplicationVolume("test.alto", 0.5f);
             RestartAudioFiles::write(guardian, RestartAudioFiles::root() / "active.json");
         }},
        {"an outgoing restart of this process",
         [](QuitWorld& w) {
             w.controller->applications().setApplicationVolume("test.alto", 0.5f);
             const std::string outgoing = "7C3F1A22-9B8D-4E6F-8A1B-2C3D4E5F6A7B";
             // The record is tied to this process by its source PID and marked as a restart by
             // restartPlayback; active.json then names its folder. The snapshot is written before
             // the name, so the name does not point to an empty folder.
             QuitAudioSnapshot snapshot;
             snapshot.sourcePID = w.probe.own;
             snapshot.outputUID = "speakers";
             snapshot.restartPlayback = true;
             snapshot.fullReset = false;
             RestartAudioFiles::write(snapshot, *QuitAudioTransition::folder(outgoing) / "snapshot.json");
             RestartAudioFiles::write(outgoing, RestartAudioFiles::quitRoot() / "active.json");
         }},
    };
    for (const Case& c : cases) {
        QuitWorld world;
        world.start();
        world.harness.advance(1s);
        c.arrange(world);
        world.harness.settle();
        ASSERT_TRUE(world.bridgeRuns()) << c.name;
        // A null error is success: the quit goes ahead without a service, and the controller's own
        // bridge is stopped.
        EXPECT_FALSE(world.prepare()) << c.name;
        EXPECT_TRUE(world.launcher.launches.empty()) << c.name;
        EXPECT_FALSE(world.bridgeRuns()) << c.name << ": the controller stops";
    }
}

// ---- A hand-over

TEST(QuitPreparation, ARoutedOutputWithoutNativeVolumeIsHandedOverAndReleased) {
    QuitWorld world;
    world.start();
    // The route alone makes the handoff necessary here, since no application volume is changed.
    world.controller->routes().setApplicationOutputDevice("test.bass", "display");
    world.harness.advance(1s);
    ASSERT_TRUE(world.quit->requiresHandoff());

    EXPECT_FALSE(world.prepare());
    ASSERT_EQ(world.launcher.launches.size(), 1u);
    // These four checks are the trace of a clean hand-over: the release is recorded, neither an
    // error nor an abort is, and the app's own bridge has stopped.
    EXPECT_EQ(RestartAudioFiles::read<bool>(world.file("host-released.json")), std::optional<bool>(true));
    EXPECT_FALSE(world.exists("host-error.json"));
    EXPECT_FALSE(world.exists("abort.json"));
    EXPECT_FALSE(world.bridgeRuns());

    const auto snapshot = RestartAudioFiles::read<QuitAudioSnapshot>(world.file("snapshot.json"));
    ASSERT_TRUE(snapshot);
    EXPECT_FALSE(snapshot->restartPlayback);
    EXPECT_FALSE(snapshot->fullReset);
    EXPECT_EQ(snapshot->sourcePID, world.probe.own);
    EXPECT_EQ(snapshot->outputUID, "speakers");
    const auto bass = std::find_if(snapshot->applications.begin(), snapshot->applications.end(),
                                   [](const auto& a) { return a.bundleID == "test.bass"; });
    ASSERT_NE(bass, snapshot->applications.end());
    EXPECT_EQ(bass->outputUID, std::optional<std::string>("display"));
    // The switch point lies past both output leads and the margin.
    ASSERT_TRUE(world.committedAt);
    EXPECT_GE(world.clock()->commitTime(), *world.committedAt + ns(250ms));
}

// With the bridge stopped there is no lead of its own to add, so the commit time can be checked
// exactly: 250 ms of margin plus the service's 30 ms gives 280 ms, and an absent lead counts as 0
// and gives 250 ms.
TEST(QuitPreparation, WithoutARunningBridgeTheControllerStopsAndCommitsAfterTheServiceLead) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> lead;
        Duration expected;
    };
    for (const Case& c : {Case{"a lead of 30 ms", ns(30ms), 280ms}, Case{"no readable lead", std::nullopt, 250ms}}) {
        QuitWorld world;
        world.service.outputLead = c.lead;
        world.start();
        world.controller->applications().setApplicationVolume("test.alto", 0.5f);
        world.controller->bridge().stop();
        world.harness.settle();
        ASSERT_FALSE(world.bridgeRuns());
        // Time stands still between the commit and the step that sees it.
        EXPECT_FALSE(world.prepare()) << c.name;
        ASSERT_TRUE(world.committedAt) << c.name;
        EXPECT_EQ(world.clock()->commitTime(), *world.committedAt + ns(c.expected)) << c.name;
        EXPECT_EQ(RestartAudioFiles::read<bool>(world.file("host-released.json")), std::optional<bool>(true)) << c.name;
        EXPECT_FALSE(world.bridgeRuns()) << c.name;
    }
}

// ---- Failures and the recovery

TEST(QuitRecovery, ASliderMovedWhileTheServiceStartsFailsAtValidateAndAborts) {
    QuitWorld world;
    world.start();
    world.controller->applications().setApplicationVolume("test.alto", 0.5f);
    world.harness.advance(1s);
    // The snapshot was taken at 0.5, so moving the slider to 0.3 during the launch leaves the
    // service with outdated levels. The preparation has to notice this before it commits.
    world.duringLaunch = [&] { world.controller->applications().setApplicationVolume("test.alto", 0.3f); };

    EXPECT_TRUE(errorIs<QuitAudioTransitionError>(world.prepare()));
    const auto error = world.hostError();
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, (nlohmann::json{{"stage", "validate"}, {"code", "1"}}));
    EXPECT_EQ(RestartAudioFiles::read<bool>(world.file("abort.json")), std::optional<bool>(true));
    // A return time is for audio that was already due to switch. This failure comes earlier, so
    // abort.json is enough and the clock stays untouched.
    EXPECT_EQ(world.clock()->returnTime(), 0u);
    EXPECT_TRUE(world.bridgeRuns()) << "the controller's audio was never stopped";
    EXPECT_FALSE(world.exists("host-released.json"));
}

TEST(QuitRecovery, AChangeWhileArmingDisarmsAndAborts) {
    QuitWorld world;
    world.start();
    world.controller->applications().setApplicationVolume("test.alto", 0.5f);
    world.harness.advance(1s);
    world.whileArming = [&] { world.controller->applications().setApplicationVolume("test.alto", 0.3f); };

    EXPECT_TRUE(errorIs<QuitAudioTransitionError>(world.prepare()));
    ASSERT_TRUE(world.hostError());
    EXPECT_EQ((*world.hostError())["stage"], "arm");
    EXPECT_EQ(RestartAudioFiles::read<bool>(world.file("abort.json")), std::optional<bool>(true));
    EXPECT_FALSE(world.controller->processTapBackend().hasQuitHandoff());
    // A commit time still at 0 shows that the change was caught before any switch point was
    // published, so disarming the bridge and aborting is enough.
    EXPECT_EQ(world.clock()->commitTime(), 0u);
    EXPECT_TRUE(world.bridgeRuns());
}

// The service stays alive and beating but does not report playback after the switch. The app then
// has to publish a return time far enough ahead for the service's lead: 250 + 30 = 280 ms, or 250
// ms when no lead can be read.
TEST(QuitRecovery, AServiceThatNeverPlaysAfterTheCommitGivesTheAudioBackAtTheReturnTime) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> lead;
        Duration margin;
    };
    for (const Case& c : {Case{"a lead of 30 ms", ns(30ms), 280ms}, Case{"no readable lead", std::nullopt, 250ms}}) {
        QuitWorld world;
        world.service.starts = false;
        world.service.outputLead = c.lead;
        world.start();
        world.controller->applications().setApplicationVolume("test.alto", 0.5f);
        world.harness.advance(1s);
        if (!c.lead) world.duringStep = [&] { fs::remove(world.file("output-lead.json")); };

        EXPECT_TRUE(errorIs<QuitAudioTransitionError>(world.prepare())) << c.name;
        ASSERT_TRUE(world.hostError()) << c.name;
        EXPECT_EQ((*world.hostError())["stage"], "wait") << c.name;
        ASSERT_TRUE(world.returnSetAt) << c.name;
        const std::uint64_t returnTime = world.clock()->returnTime();
        // Set between the last step without it and the first with it, both 5 ms apart.
        EXPECT_GE(returnTime, world.returnUnsetAt + ns(c.margin)) << c.name;
        EXPECT_LE(returnTime, *world.returnSetAt + ns(c.margin)) << c.name;
        // The preparation may not end at the return time itself; it has to stay at least 100 ms
        // beyond it, while the controller takes over again.
        EXPECT_GE(world.finishedAt, returnTime + ns(100ms)) << c.name;
        EXPECT_FALSE(world.exists("abort.json")) << c.name;
        EXPECT_FALSE(world.controller->processTapBackend().hasQuitHandoff()) << c.name;
        EXPECT_TRUE(world.bridgeRuns()) << c.name;
    }
}

// The service hangs once the switch is committed; asked for protection, it hands the audio to a
// guardian and exits, and the guardian keeps beating.
void hangAfterTheCommitAndProtect(QuitWorld& world, const std::string& guardian) {
    const pid_t guardianPid = 9200;
    const fs::path guardianFolder = RestartAudioFiles::root() / guardian;
    world.service.starts = false;
    // The hook outlives this function, so the PID, folder and guardian name are captured by value;
    // only the world, which owns the hook, is captured by reference.
    world.duringStep = [&world, guardianPid, guardianFolder, guardian] {
        const auto handoff = world.clock();
        if (!handoff) return;
        if (handoff->commitTime() != 0 && world.service.beats) {
            // Its last heartbeat is already too old.
            world.service.beats = false;
            // Clearing `beats` first makes this happen once and stops step() from writing a fresh
            // heartbeat, so the one dated 3 s back stays in place and grows older.
            RestartAudioFiles::write(
                RestartAudioFiles::Heartbeat{world.service.pid, world.harness.scheduler.clock().wallNow() - 3s},
                world.file("heartbeat.json"));
        }
        if (handoff->intent() == QuitAudioHandoff::Intent::protect && world.probe.signalZero(world.service.pid) == 0) {
            world.probe.set(guardianPid, {});
            // The order matters: the guardian is alive and armed before protected.json names it,
            // and the service ends last. Whoever finds the name finds a guardian ready, and the
            // ended service keeps this branch from running twice.
            RestartAudioFiles::write(std::int32_t{guardianPid}, guardianFolder / "armed.json");
            RestartAudioFiles::write(guardian, world.file("protected.json"));
            world.probe.end(world.service.pid);
        }
        if (world.probe.signalZero(guardianPid) == 0) {
            RestartAudioFiles::write(
                RestartAudioFiles::Heartbeat{guardianPid, world.harness.scheduler.clock().wallNow() - 10ms, 3},
                guardianFolder / "heartbeat.json");
        }
    };
}

TEST(QuitRecovery, AServiceNoLongerReadyHandsOverToAGuardianAndTheAppTakesTheAudioBack) {
    const std::string guardian = "2D4F6A8C-1B3E-4C5D-9E7F-0A2B4C6D8E0F";
    struct Case {
        const char* name;
        bool bridge;
        const char* stage;
    };
    // Both cases lose the service after the commit, but the stage differs: with an armed bridge
    // the failure shows while waiting, and without one it shows in the validation. Either way the
    // guardian must be cancelled, the restart cancelled once, and the bridge running again, even
    // where it was stopped before.
    for (const Case& c : {Case{"after an armed commit", true, "wait"}, Case{"without a bridge", false, "validate"}}) {
        QuitWorld world;
        world.start();
        world.controller->applications().setApplicationVolume("test.alto", 0.5f);
        world.harness.advance(1s);
        if (!c.bridge) {
            world.controller->bridge().stop();
            world.harness.settle();
        }
        hangAfterTheCommitAndProtect(world, guardian);

        EXPECT_TRUE(errorIs<QuitAudioTransitionError>(world.prepare())) << c.name;
        ASSERT_TRUE(world.hostError()) << c.name;
        EXPECT_EQ((*world.hostError())["stage"], c.stage) << c.name;
        EXPECT_EQ(RestartAudioFiles::read<bool>(RestartAudioFiles::root() / guardian / "cancelled.json"),
                  std::optional<bool>(true))
            << c.name;
        EXPECT_EQ(world.cancelledRestarts, 1) << c.name;
        EXPECT_FALSE(world.exists("abort.json")) << c.name;
        EXPECT_TRUE(world.bridgeRuns()) << c.name << ": the controller plays again";
        EXPECT_FALSE(world.controller->processTapBackend().hasQuitHandoff()) << c.name;
    }
}

TEST(QuitRecovery, ACancelledOrOverdueWaitLeavesOnlyItsRecord) {
    struct Case {
        const char* name;
        bool systemTermination;
    };
    for (const Case& c : {Case{"a system termination", true}, Case{"the deadline passed", false}}) {
        QuitWorld world;
        world.service.starts = false;
        world.start();
        world.controller->applications().setApplicationVolume("test.alto", 0.5f);
        world.harness.advance(1s);
        // The 10 s lie beyond the 8 s limit of prepare(), so in the first case the cancellation
        // has to end the wait. The 700 ms run out while the app waits for a service that does not
        // start.
        world.deadline = c.systemTermination ? Duration(10s) : Duration(700ms);
        if (c.systemTermination) {
            world.duringStep = [&] {
                // The hook runs at every step, so the check for a decided race keeps it from
                // cancelling again. Waiting for committedAt places the cancellation after the
                // switch was set.
                if (world.committedAt && world.race && !world.race->isDecided()) world.race->cancel();
            };
        }

        const std::exception_ptr error = world.prepare();
        EXPECT_TRUE(errorIs<TerminalAudioCancelled>(error) || !error) << c.name;
        // The preparation's own end comes at its next check.
        for (int i = 0; i < 10; ++i) world.step();
        ASSERT_TRUE(world.hostError()) << c.name;
        EXPECT_EQ((*world.hostError())["stage"], "wait") << c.name;
        EXPECT_FALSE(world.exists("abort.json")) << c.name;
        // A system termination is told to the service twice, by the file and by the intent on the
        // clock. An overdue wait leaves neither, and in both cases the return time stays 0, so the
        // audio is not called back.
        EXPECT_EQ(world.exists("system-termination.json"), c.systemTermination) << c.name;
        EXPECT_EQ(world.clock()->intent(), c.systemTermination ? QuitAudioHandoff::Intent::systemTermination
                                                                : QuitAudioHandoff::Intent::none)
            << c.name;
        EXPECT_EQ(world.clock()->returnTime(), 0u) << c.name;
    }
}

// ---- An app that ends while it raises the audio back from a guardian

TEST(QuitExit, AResumeHalfWayUpItsRampLandsAtTheFullLevelAndStops) {
    QuitWorld world;
    world.start();
    world.harness.advance(1s);
    const std::string guardian = "3C5E7A9B-2D4F-4A6B-8C0D-1E3F5A7B9C2D";
    const fs::path folder = RestartAudioFiles::root() / guardian;
    RestartAudioFiles::write(3, folder / "protocol.json");
    const auto reader = world.restart->restartAudioSnapshotReader();
    ASSERT_TRUE(reader);
    RestartAudioSnapshot snapshot = *reader();
    snapshot.volume = 0.5f;
    const AudioObjectID speakers = world.harness.device("speakers");

    bool finished = false;
    world.restart->resumeProtectedAudio(snapshot, guardian, false, [&](std::exception_ptr) { finished = true; });
    // The guardian acknowledges; the ramp runs until it is a quarter of the way up.
    for (int i = 0; i < 400 && world.harness.deviceVolume(speakers) < 0.125f; ++i) {
        // The resume waits for its command to be acknowledged by id, so the loop plays the
        // guardian and echoes the id of whatever command is there.
        if (const auto command = RestartAudioFiles::read<RestartAudioFiles::Command>(folder / "command.json")) {
            RestartAudioFiles::write(command->id, folder / "ack.json");
        }
        world.step();
    }
    const float halfWay = world.harness.deviceVolume(speakers);
    ASSERT_GT(halfWay, 0.0f);
    ASSERT_LT(halfWay, 0.5f);

    world.restart->finishResumeForExit();
    // Checked without a step in between: the exit cannot count on more time, so the full level
    // must be written within the call.
    EXPECT_FLOAT_EQ(world.harness.deviceVolume(speakers), 0.5f);
    // Counting writes catches a ramp that still runs but writes the same level, which comparing
    // the volume alone would miss. The 200 steps give it 1 s to show itself.
    const std::size_t writes = world.harness.volumeWrites(speakers).size();
    for (int i = 0; i < 200; ++i) world.step();
    EXPECT_EQ(world.harness.volumeWrites(speakers).size(), writes) << "no later step writes";
    EXPECT_FLOAT_EQ(world.harness.deviceVolume(speakers), 0.5f);
    EXPECT_FALSE(finished);
}

}  // namespace
}  // namespace tessaly::test
