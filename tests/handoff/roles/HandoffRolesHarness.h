#pragma once

// What the tests of the helper roles share: a protection root of their own, a manual clock whose
// wall time is a whole number of seconds (record dates round-trip exactly), scripted processes,
// and helpers that write the records a service or a guardian would.

#include "FakeHelperLauncher.h"
#include "FakeProcessProbe.h"

#include "handoff/core/quit/QuitAudioHandoff.h"
#include "handoff/core/restart/RestartAudioFiles.h"
#include "handoff/core/restart/RestartPlaybackDiagnostics.h"
#include "handoff/roles/QuitAudioTransition.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tessaly::test {

class HandoffRolesTest : public ::testing::Test {
public:
    static constexpr const char* token = "0A1B2C3D-0000-4000-8000-00000000C10C";
    static constexpr pid_t servicePid = 5100;
    static constexpr pid_t guardianPid = 5200;

    HandoffRolesTest() {
        clock.setWallTime(WallTime(std::chrono::seconds(978307200 + 800'000'000)));
        probe.own = 4000;
    }

    std::filesystem::path folder() const { return RestartAudioFiles::quitRoot() / token; }
    std::uint64_t hostNow() const { return monotonicNanoseconds(clock.now()); }

    void makeFolder() const {
        std::filesystem::create_directories(folder());
        std::filesystem::permissions(RestartAudioFiles::root(), std::filesystem::perms::owner_all);
        std::filesystem::permissions(RestartAudioFiles::quitRoot(), std::filesystem::perms::owner_all);
        std::filesystem::permissions(folder(), std::filesystem::perms::owner_all);
    }
    void writeActive(const std::string& name = token) {
        RestartAudioFiles::write(name, RestartAudioFiles::quitRoot() / "active.json");
    }
    bool activeExists() const { return std::filesystem::exists(RestartAudioFiles::quitRoot() / "active.json"); }
    void writeOwner(pid_t pid) { RestartAudioFiles::write(QuitAudioProcessIdentity{pid}, folder() / "owner.json"); }
    void writeHeartbeat(pid_t pid, Duration age = Duration::zero()) {
        RestartAudioFiles::write(RestartAudioFiles::Heartbeat{pid, recordClock->wallNow() - age, 2},
                                 folder() / "heartbeat.json");
    }
    std::shared_ptr<QuitAudioHandoff> createClock() {
        makeFolder();
        return std::make_shared<QuitAudioHandoff>(folder() / "handoff.clock", true, clock);
    }
    // A guardian of `name` that has armed its silence and beats now.
    void liveGuardian(const std::string& name, pid_t pid) {
        const auto guardian = RestartAudioFiles::root() / name;
        probe.set(pid, {});
        RestartAudioFiles::write(static_cast<std::int32_t>(pid), guardian / "armed.json");
        RestartAudioFiles::write(RestartAudioFiles::Heartbeat{pid, recordClock->wallNow(), 3}, guardian / "heartbeat.json");
    }

    // The failure records of the transition, once every queued one is on disk.
    std::vector<RestartPlaybackDiagnostics::Failure> failureRecords() const {
        RestartPlaybackDiagnostics::flush();
        std::vector<RestartPlaybackDiagnostics::Failure> records;
        for (const auto& entry : std::filesystem::directory_iterator(folder())) {
            if (entry.path().filename().string().starts_with("handoff-failure-")) {
                records.push_back(*RestartAudioFiles::read<RestartPlaybackDiagnostics::Failure>(entry.path()));
            }
        }
        return records;
    }

    ScopedXdgHome home;
    ManualClock clock;
    // The clock whose wall time the records written here carry.
    const Clock* recordClock = &clock;
    FakeProcessProbe probe;
    FakeHelperLauncher launcher;
};

}  // namespace tessaly::test
