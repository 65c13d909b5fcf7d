#pragma once

#include "foundation/concurrency/Executor.h"
#include "foundation/concurrency/Scheduler.h"
#include "foundation/Lifetime.h"
#include "handoff/core/quit/QuitAudioProcessIdentity.h"
#include "handoff/core/quit/QuitAudioSnapshot.h"
#include "handoff/core/restart/RestartAudioControl.h"
#include "handoff/core/terminal/TerminalAudioProtection.h"
#include "handoff/roles/QuitAudioTransition.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class ControllerRestartPort;
class HelperLauncher;

// The audio controller's restart concern: hands its audio to a quit-transition service before a
// relaunch and takes it back after one, tells whether a guardian's snapshot can be resumed, and
// raises the levels back from a restart guardian's silence.
//
// Levels a resume writes on its way up are in transit: only the full level after its last step is
// remembered (the "softwareVolume" setting, the device memory), so a failed or killed resume never
// leaves the user's master at 0. A resume whose protection is given up brings a software master back
// to the remembered level.
//
// Thread contract: main thread only (the scheduler's thread), like the controller. Work that may
// block (the snapshot reads, the service start) runs on `worker` and comes back to `mainThread`.
class ControllerRestartAudio final : public RestartAudioControl {
public:
    struct Services {
        ControllerRestartPort& controller;
        Scheduler& scheduler;
        Executor& mainThread;
        Executor& worker;
        const ProcessIdentityProbe& probe;
        HelperLauncher& launcher;
        // Gives every protection up (a failed take-back); may be absent in tests.
        const TerminalAudioProtection* protection = nullptr;
        Executor* protectionCaller = nullptr;
        // The 20 ms polls of the service start, on `worker`; a real sleep when absent.
        std::function<void(Duration)> blockingSleep{};
    };

    static constexpr Duration preparationCommitMargin = std::chrono::milliseconds(250);
    static constexpr Duration cancelReturnDelay = std::chrono::milliseconds(50);
    static constexpr Duration cancelSettleDelay = std::chrono::milliseconds(90);
    static constexpr Duration takeBackLimit = std::chrono::seconds(3);
    static constexpr int rampSteps = 40;
    static constexpr Duration rampInterval = std::chrono::milliseconds(25);
    static constexpr Duration resumeWaitInterval = std::chrono::milliseconds(50);
    static constexpr int resumeWaitAttempts = 100;
    // How long the app's end waits for the native writes it still owes to land.
    static constexpr std::chrono::milliseconds exitWriteLimit{2000};

    explicit ControllerRestartAudio(Services services);
    ~ControllerRestartAudio() override;
    ControllerRestartAudio(const ControllerRestartAudio&) = delete;
    ControllerRestartAudio& operator=(const ControllerRestartAudio&) = delete;

    void completeRestartPlayback(std::shared_ptr<const RestartPlaybackSession> session,
                                 std::function<void()> done) override;
    void prepareRestartPlayback(bool fullReset, RestartRelaunch relaunch, Done done) override;
    void cancelRestartPlayback(const std::string& token, std::function<void()> done) override;
    SnapshotReader restartAudioSnapshotReader() override;
    std::vector<std::string> restartAudioReadinessIssues(const RestartAudioSnapshot& snapshot) override;
    void resumeProtectedAudio(const RestartAudioSnapshot& snapshot, const std::string& token, bool rollback,
                              Done done) override;
    void restoreMasterAfterAbandonedResume() override;
    void rereadNativeMaster() override;
    // The app is ending: a resume half-way up its ramp writes its full level at once and stops,
    // as no later step will run. Levels left in transit would stay on the outputs for good when
    // the guardian that gave them up is gone. Returns once every native write under way and its
    // follow-ups have landed (at most exitWriteLimit), whether or not the main loop still runs.
    void finishResumeForExit();

    // Whether the writes of a step reached the outputs, heard on the main thread once they have:
    // native writes go to the controller's level-write queue, so that a sound server slow to
    // answer never holds the main thread, and the road goes on only once told.
    using Landed = std::function<void(bool)>;

    // One master level of a resume, clamped to 0 ... the allowed maximum; `remembers` false keeps it
    // out of the settings and the device memory. `landed` hears whether it reached the output.
    void writeRestartMaster(float volume, bool remembers, Landed landed);
    // `fraction` of each remembered routed-output volume; false when one is not a current routed
    // output (the others are still written) or refuses the level, and the bridge is then not
    // updated. `remembers` false keeps the levels out of the device memory.
    void writeRestartIndependent(const std::map<std::string, float>& volumes, float fraction, bool remembers,
                                 Landed landed);
    // The quit snapshot of a restart, around `recovery`.
    QuitAudioSnapshot restartQuitSnapshot(bool fullReset, const RestartAudioSnapshot& recovery) const;

    // Host time in nanoseconds (the audio layer's host clock).
    std::uint64_t hostNow() const;

private:
    struct Resume;
    struct TakeBack;
    void recordRoute(const std::string& phase, const std::string& source);
    void sleepThen(Duration delay, std::function<void()> next);
    // Checks `condition` now and every `interval` after, then runs `then`.
    void pollUntil(std::function<bool()> condition, Duration interval, std::function<void()> then);
    void finishPreparation(const std::string& token, std::exception_ptr error, Done done);
    void armAndCommit(const std::string& token, std::shared_ptr<const QuitAudioHandoff> clock, Done done);
    void takeBackStep(const std::shared_ptr<TakeBack>& run);
    void endTakeBack(const std::shared_ptr<TakeBack>& run, std::optional<std::exception_ptr> error, bool timedOut);
    void resumeStep(const std::shared_ptr<Resume>& run);
    void failResume(const std::shared_ptr<Resume>& run, std::exception_ptr error);
    void finishResume(const std::shared_ptr<Resume>& run, std::exception_ptr error);
    void commonResumePreparation(const RestartAudioSnapshot& snapshot, Landed landed);
    // The resume once its levels are at 0: the guardians' prepare, or the earlier guardian's wait.
    void beginResume(const std::shared_ptr<Resume>& run);
    // One of the 40 steps of the ramp; the last one writes the full, remembered level. Every write
    // of a step is asked for at once (the queue keeps their order), so that one asked for as the
    // app ends still lands.
    void rampStep(const RestartAudioSnapshot& snapshot, const std::string& token, int step, Landed landed);
    // The resume's next move once a ramp step's writes have answered.
    void rampStepLanded(const std::shared_ptr<Resume>& run, bool took);
    // Routed outputs the user muted natively, left at 0 by the guardian, get their backed-up level
    // back, still muted.
    void keepMutedOutputLevels(const RestartAudioSnapshot& snapshot, const std::string& token);
    // Writes the date to every transactional guardian's "host-pulse.json"; throws on a failed write.
    void pulse(const Resume& run);
    // Every guardian's "ack.json" names its command of `ids`.
    bool acknowledged(const std::map<std::string, std::string>& ids) const;
    std::int32_t ownPid() const;

    Services services_;
    // The running preparation's wait for the service to take the output.
    std::shared_ptr<QuitAudioTransition::PendingWait> handoffWait_;
    // The resume under way, if any.
    std::shared_ptr<Resume> currentResume_;
    Lifetime lifetime_;
};

}  // namespace tessaly
