// The quit and restart roads under abrupt deaths: the real app (offscreen, with its test
// controls), the quit-transition service, the guardians, the relaunched app and the
// protected-restart requester run over one shared audio world with folders of their own; one of
// them is killed at a named point or at a random instant; then the survivors end, an app is
// launched (unless one runs) and left until its restart safety is idle, and quit normally.
// Whatever died where, every device must end with the native volume and mute it had before, the
// app's settings unchanged, no helper process left, nothing of the engine left in the world and
// no protection pending.
//
// This is the shard over the simulated shared world (FaultRun.h has what the shards share); the
// quit and restart roads also run over PipeWire (pipewire/).

#include "FaultRun.h"

#include "handoff/core/KillPoints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace tessaly {
namespace {

using namespace faults;

// The default output with a native volume, a second output with one of its own, a third one
// natively muted. The settings put both applications at 0.5, so a quit hands over without asking,
// and route one of them to the second output.
constexpr const char* faultWorld = R"({
  "defaultOutput": "speakers",
  "devices": [
    {"uid": "speakers", "name": "Speakers", "transport": "bltn", "sampleRate": 48000,
     "volume": {"controls": "main", "value": 0.42}, "mute": {"controls": "main", "muted": false}},
    {"uid": "headphones", "name": "Headphones", "transport": "usb ", "sampleRate": 48000,
     "volume": {"controls": "main", "value": 0.7}, "mute": {"controls": "main", "muted": false}},
    {"uid": "monitor", "name": "Monitor", "transport": "hdmi", "sampleRate": 48000,
     "volume": {"controls": "main", "value": 0.3}, "mute": {"controls": "main", "muted": true}}
  ],
  "applications": [
    {"bundleID": "test.tone", "name": "Tone", "signal": {"kind": "sine", "frequency": 440, "level": 0.3}},
    {"bundleID": "test.routed", "name": "Routed", "signal": {"kind": "sine", "frequency": 220, "level": 0.2}}
  ]
})";
constexpr const char* routedOutput = "headphones";

constexpr const char* faultSettings = R"({"hasCompletedPermissionIntroduction": true,
  "applicationVolumes": {"test.tone": 0.5, "test.routed": 0.5},
  "applicationOutputDeviceUIDs": {"test.routed": "headphones"}})";

class HandoffFaults : public FaultRun {
protected:
    void SetUp() override {
        FaultRun::SetUp();
        test::writeText(worldFile(), faultWorld);
        test::writeText(settingsFile(), faultSettings);
    }

    void addWorldEnvironment(std::vector<std::string>& variables) const override {
        variables.push_back("TESSALY_AUDIO=simulated");
        variables.push_back("TESSALY_WORLD=" + worldFile().string());
        variables.push_back("TESSALY_SHARED_WORLD=" + sharedWorld().string());
    }
    std::string describeWorld() override { return toolOutput({"list"}); }

    fs::path worldFile() const { return folders.path() / "world.json"; }
    fs::path sharedWorld() const { return folders.path() / "runtime" / "tessaly" / "world"; }
    // The tool's output; `code` gets its exit status (-1: it did not end).
    std::string toolOutput(const std::vector<std::string>& arguments, int* code = nullptr) {
        const fs::path out = folders.path() / "tool.out";
        const pid_t tool = spawn(TESSALY_WORLD_TOOL, arguments, out, false, {}, false);
        const bool done = tool > 0 && waitFor([&] { return hasEnded(tool); }, 30s);
        if (code != nullptr) *code = done && WIFEXITED(ended[tool]) ? WEXITSTATUS(ended[tool]) : -1;
        return readAll(out);
    }
    Json listing() {
        const std::optional<Json> parsed = json::tryParse(toolOutput({"list", "--json"}));
        EXPECT_TRUE(parsed) << "the world tool's listing";
        return parsed.value_or(Json());
    }
    bool worldTool(const std::vector<std::string>& arguments) {
        int code = -1;
        const std::string output = toolOutput(arguments, &code);
        EXPECT_EQ(code, 0) << arguments.front() << ": " << output;
        return code == 0;
    }
    // Every element's native volume and mute, by device.
    static std::map<std::string, Json> controls(const Json& world) {
        std::map<std::string, Json> found;
        for (const Json& device : world.value("devices", Json::array())) {
            found[device.value("uid", "")] = device["controls"];
        }
        return found;
    }
    // ---- The scenarios

    // A quit held right after its commit, with the routed output unplugged there. True when
    // the app got there: a loaded machine may miss the quit's deadline before the commit. The
    // quit's exit deadline (2 s after the quit was asked for) is held too while the app is held,
    // unless `exitOnTime`: the helpers get to a guardian however long the machine makes them
    // take, and a held app that is let go past its deadline ends at once.
    bool quitWithOutputRemoved(pid_t& app, bool exitOnTime = false) {
        const std::string stop(killpoint::quitAfterCommit);
        app = launchApp(true, exitOnTime ? stop : stop + "," + std::string(killpoint::exitDeadline));
        ::kill(app, SIGUSR1);
        auto held = [&] { return reachedPoints().contains(stop) && !hasEnded(app); };
        auto deadlineFirst = [&] { return reachedPoints().contains(std::string(killpoint::exitDeadline)); };
        EXPECT_TRUE(waitFor([&] { return held() || hasEnded(app) || deadlineFirst(); })) << readAll(lastLog);
        if (!held()) {
            // The exit deadline came before the commit: the quit lost its race; the app ends.
            test::writeText(releaseFile(), "");
            EXPECT_TRUE(waitFor([&] { return hasEnded(app); })) << readAll(lastLog);
            return false;
        }
        outputRemoved = worldTool({"remove-device", routedOutput});
        return outputRemoved;
    }
    // Waits until the service has handed the audio to an armed guardian and ended, or the app
    // has ended; whether the former. Killed before the service saw the guardian armed, the app
    // would be a host dead before its protection, which the service gives up instead of handing
    // it to the guardian.
    bool guardianTookOver(pid_t app) {
        auto tookOver = [&] { return guardianArmed() && running(Role::service).empty(); };
        waitFor([&] { return tookOver() || hasEnded(app); });
        return tookOver() && !hasEnded(app);
    }
    // Up to a guardian holding the audio with no app: the app is killed where it was held, once
    // the service has handed the audio to the guardian.
    bool guardianHolding() {
        pid_t app = 0;
        if (!quitWithOutputRemoved(app)) return false;
        const bool holding = guardianTookOver(app);
        ::kill(app, SIGKILL);
        EXPECT_TRUE(waitFor([&] { return hasEnded(app); }));
        plugBackIn();
        return holding;
    }
    // The unplugged output comes back (the guardian, if one holds, silences it too).
    void plugBackIn() {
        if (outputRemoved) worldTool({"add-device", routedOutput});
        outputRemoved = false;
    }

    // A guardian holding the audio for the quitting app (as in guardianHolding()), and then the
    // session's end: SIGTERM to the app, which preserves the guardian's folder for the system
    // termination (the guardian then holds the outputs silent), and every helper killed. False
    // when the quit's exit deadline came first: the app must be able to answer SIGTERM when let
    // go, so its deadline is not held.
    bool guardianPreservedForASystemTermination() {
        pid_t app = 0;
        if (!quitWithOutputRemoved(app, true)) return false;
        const bool armed = guardianTookOver(app);
        ::kill(app, armed ? SIGTERM : SIGKILL);
        test::writeText(releaseFile(), "");
        EXPECT_TRUE(waitFor([&] { return hasEnded(app); })) << readAll(lastLog);
        plugBackIn();
        if (!armed || readAll(lastLog).find("SIGTERM received") == std::string::npos) return false;
        EXPECT_NE(preservedFolders(), "") << rootFiles();
        for (pid_t pid : living()) ::kill(pid, SIGKILL);
        EXPECT_TRUE(waitFor([&] { return living().empty(); }));
        return true;
    }

    // Drives the case's scenario; false when a race on the way went against it, so that the
    // case's points could not be reached.
    bool drive() {
        const Scenario scenario = GetParam().scenario;
        switch (scenario) {
        case Scenario::quit:
        case Scenario::restart:
            driveRoad();
            return true;
        case Scenario::removedOutput: {
            pid_t app = 0;
            const bool removed = quitWithOutputRemoved(app);
            // The app goes on once the service is through with its hand-over to the guardian (or
            // a helper died at the case's point): let go past its deadline the app ends at once,
            // and a service that outlived its host would give the audio up rather than protect it.
            waitFor([&] { return running(Role::service).empty() || hasEnded(app) || reachedEveryPoint(); });
            if (removed) test::writeText(releaseFile(), "");
            EXPECT_TRUE(waitFor([&] { return hasEnded(app); })) << readAll(lastLog);
            return removed;
        }
        case Scenario::resume:
            if (!guardianHolding()) return false;
            // The resume's deadlines are held until its points are reached: the guardian answers
            // its prepare however slow the machine.
            launchTakingOver(pointsCertain() ? std::string(killpoint::resumeDeadline) : std::string());
            return true;
        case Scenario::deadGuardian:
            if (!guardianHolding()) return false;
            for (pid_t guardian : running(Role::guardian)) ::kill(guardian, SIGKILL);
            EXPECT_TRUE(waitFor([&] { return running(Role::guardian).empty(); }));
            launchTakingOver();
            return true;
        case Scenario::requesterAlone: {
            if (!guardianHolding()) return false;
            const pid_t requester = spawn(TESSALY_APP_PROGRAM, {"--request-protected-restart"},
                                          folders.path() / "requester.log", true);
            EXPECT_TRUE(waitFor([&] { return hasEnded(requester); }));
            return true;
        }
        case Scenario::systemTermination:
            return guardianPreservedForASystemTermination();
        case Scenario::requester: {
            const pid_t app = launchApp(true);
            const pid_t requester = spawn(TESSALY_APP_PROGRAM, {"--request-protected-restart"},
                                          folders.path() / "requester.log", true);
            EXPECT_TRUE(waitFor([&] { return hasEnded(requester); }));
            const int status = ended[requester];
            // The installer goes ahead only when the audio is protected.
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return true;
            ::kill(app, SIGKILL);
            EXPECT_TRUE(waitFor([&] { return hasEnded(app); }));
            launchTakingOver();
            return true;
        }
        }
        return false;
    }

    bool outputRemoved = false;
};

TEST_P(HandoffFaults, AKillAnywhereLeavesTheSoundAsItWas) {
    beginCase();

    // Warm-up: one launch and quit, after which the world's levels are what "before" means.
    const pid_t warmUp = launchApp();
    ASSERT_TRUE(quitApp(warmUp)) << readAll(lastLog);
    ASSERT_TRUE(allEnded()) << describe(descendants());
    const Json before = listing();
    ASSERT_FALSE(before.is_null());
    const Json settingsBefore = userSettings();

    // The case's own run, with its deaths.
    const bool driven = drive();
    plugBackIn();
    checkReachedPoints(driven);
    ASSERT_TRUE(recover());

    const Json after = listing();
    ASSERT_FALSE(after.is_null());
    const auto was = controls(before);
    const auto is = controls(after);
    for (const auto& [uid, elements] : was) {
        ASSERT_TRUE(is.contains(uid)) << uid;
        ASSERT_EQ(elements.size(), is.at(uid).size()) << uid;
        for (std::size_t i = 0; i < elements.size(); ++i) {
            const Json& a = elements[i];
            const Json& b = is.at(uid)[i];
            if (a.contains("volume")) {
                EXPECT_NEAR(a["volume"].get<double>(), b.value("volume", -1.0), 1e-6) << uid << " element " << i;
            }
            EXPECT_EQ(a.value("mute", false), b.value("mute", false)) << uid << " element " << i;
        }
    }
    // What a process killed last left behind counts as gone: the system takes a process's objects
    // with it, and the world stands in for that at its next attach or render.
    for (const char* kind : {"taps", "aggregates", "ioProcs"}) {
        for (const Json& object : after.value(kind, Json::array())) {
            const Json owner = object.value("owner", Json());
            EXPECT_TRUE(owner.is_object() && !owner.value("alive", true)) << kind << " left: " << object.dump();
        }
    }
    EXPECT_EQ(userSettings(), settingsBefore);
    expectNothingProtected();
}

// The quit and the restart through the relauncher, killed at each of their points and at random
// instants (FaultRun.cpp).
INSTANTIATE_TEST_SUITE_P(Quit, HandoffFaults, ::testing::ValuesIn(quitCases), caseName);
INSTANTIATE_TEST_SUITE_P(Restart, HandoffFaults, ::testing::ValuesIn(restartCases), caseName);
INSTANTIATE_TEST_SUITE_P(Random, HandoffFaults, ::testing::ValuesIn(randomCases), caseName);

// The routed output unplugged while the app stands right after its commit: the service hands the
// audio to a guardian and ends; the app, going on, takes it back. The app gets past its commit
// only when its hand-over beat the quit's deadline; what follows the app's own wait is reached
// only when the deadline has not passed by then.
const FaultCase removedOutputCases[] = {FaultCase{"Unplugged", Scenario::removedOutput},
                      FaultCase{"ServiceAfterGuardianLaunch", Scenario::removedOutput,
                                "service.after-guardian-launch"},
                      FaultCase{"GuardianBetweenOutputs", Scenario::removedOutput, "guardian.between-outputs"},
                      FaultCase{"QuitAfterCancelled", Scenario::removedOutput, "quit.after-cancelled?"},
                      FaultCase{"SafetyDuringRollback", Scenario::removedOutput, "safety.during-rollback?"}};
INSTANTIATE_TEST_SUITE_P(RemovedOutput, HandoffFaults, ::testing::ValuesIn(removedOutputCases), caseName);

// A guardian left holding the audio by a quit that died after it was armed; the next app takes
// the audio back from it, the app or the guardian dying on the way. The resume has 1.5 s: the
// points of its ramp and its commit are reached only when a loaded machine grants it that.
const FaultCase resumeCases[] = {FaultCase{"TakenBack", Scenario::resume},
                      FaultCase{"ResumeAfterPrepareAck", Scenario::resume, "resume.after-prepare-ack"},
                      FaultCase{"ResumeRampStep20", Scenario::resume, "resume.ramp-step-20?"},
                      FaultCase{"ResumeAfterCommitCommand", Scenario::resume, "resume.after-commit-command?"},
                      FaultCase{"GuardianAfterPrepareAck", Scenario::resume, "guardian.after-prepare-ack"},
                      FaultCase{"GuardianBetweenRestoredOutputs", Scenario::resume,
                                "guardian.between-restored-outputs?"}};
INSTANTIATE_TEST_SUITE_P(Resume, HandoffFaults, ::testing::ValuesIn(resumeCases), caseName);

// The same guardian killed before the next app starts: that app's cleanup pass gives the outputs
// their native volumes back from the guardian's backups, and dies on the way.
const FaultCase deadGuardianCases[] = {FaultCase{"CleanedUp", Scenario::deadGuardian},
                      FaultCase{"CleanupAfterPending", Scenario::deadGuardian, "cleanup.after-pending"},
                      FaultCase{"CleanupAfterKill", Scenario::deadGuardian, "cleanup.after-kill"},
                      FaultCase{"CleanupBetweenControls", Scenario::deadGuardian, "cleanup.between-controls"},
                      FaultCase{"SafetyDuringDeadAbandon", Scenario::deadGuardian, "safety.during-dead-abandon"}};
INSTANTIATE_TEST_SUITE_P(DeadGuardian, HandoffFaults, ::testing::ValuesIn(deadGuardianCases), caseName);

// The same guardian holding with no app: a requester gets no answer and gives the protection up;
// it dies having asked, or the guardian dies giving the outputs back (reached only when the
// requester's 3 s watchdog leaves its abandonment the time to tell the guardian).
const FaultCase requesterAloneCases[] = {FaultCase{"GivenUp", Scenario::requesterAlone},
                      FaultCase{"RequesterAfterRequest", Scenario::requesterAlone, "requester.after-request"},
                      FaultCase{"GuardianDuringAbandon", Scenario::requesterAlone, "guardian.during-abandon?"}};
INSTANTIATE_TEST_SUITE_P(RequesterAlone, HandoffFaults, ::testing::ValuesIn(requesterAloneCases), caseName);

// The installer's handshake with a running app, which prepares its restart within 1.5 s; then the
// installer kills it and starts a new one, which adopts the service.
const FaultCase requesterCases[] = {FaultCase{"Answered", Scenario::requester},
                      FaultCase{"RequesterAfterRequest", Scenario::requester, "requester.after-request"},
                      FaultCase{"RelaunchAfterAdoption", Scenario::requester, "relaunch.after-adoption?"},
                      FaultCase{"ServiceAfterIncomingReady", Scenario::requester, "service.after-incoming-ready?"}};
INSTANTIATE_TEST_SUITE_P(Requester, HandoffFaults, ::testing::ValuesIn(requesterCases), caseName);

// A logout in the middle of a quit: what the ended app preserved is given back by the next app.
const FaultCase systemTerminationCases[] = {FaultCase{"SigtermDuringQuit", Scenario::systemTermination}};
INSTANTIATE_TEST_SUITE_P(SystemTermination, HandoffFaults, ::testing::ValuesIn(systemTerminationCases), caseName);

// Every kill point is the point of one case or more.
TEST(HandoffFaultMatrix, NamesEveryKillPoint) {
    std::set<std::string> named;
    auto note = [&](const auto& cases) {
        for (const FaultCase& run : cases) {
            for (const auto& point : pointsOf(run.points)) named.insert(point.first);
        }
    };
    note(quitCases);
    note(removedOutputCases);
    note(resumeCases);
    note(deadGuardianCases);
    note(requesterAloneCases);
    note(restartCases);
    note(requesterCases);
    note(systemTerminationCases);
    note(randomCases);
    for (std::string_view point : killpoint::all) EXPECT_TRUE(named.contains(std::string(point))) << point;
    EXPECT_EQ(named.size(), killpoint::all.size()) << "a case names a point that does not exist";
}

}  // namespace
}  // namespace tessaly
