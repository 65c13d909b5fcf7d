#include "AppAudio.h"

#include "engine/diagnostics/AudioLifecycleDiagnostics.h"
#include "foundation/Identity.h"
#include "foundation/Log.h"
#include "handoff/core/restart/RestartPlaybackSession.h"
#include "handoff/roles/HelperLauncher.h"
#include "handoff/roles/QuitAudioTransition.h"
#include "handoff/roles/RestartPlaybackAdoption.h"
#include "handoff/roles/StreamReleaseWatcher.h"
#include "model/health/AppHealthMonitor.h"
#include "platform/audio/pipewire/PipeWireAudioHardware.h"
#include "telemetry/updates/SoftwareUpdateController.h"

namespace tessaly {
namespace {

// The main thread never waits for the sound server's first picture (the controller hears it come),
// but for a relaunch into a previous instance's quit transition: its adoption reads the service's
// process object at once, and the start waits on that transition (about 2 s at most) anyway.
AudioSystemOptions appAudioSystemOptions(const Clock& clock, Executor& notifications) {
    return AudioSystemOptions{clock, notifications, "app", true, QuitAudioTransition::active().has_value()};
}

}  // namespace

AppAudio::AppAudio(SettingsStore& settings, Scheduler& scheduler, const Executors& executors,
                   AudioLifecycleDiagnostics& diagnostics, RestartPlaybackSession::State& sessions,
                   AppHealthMonitor& health, AppAnalytics& analytics, const OutputRouteDiagnostics::Writer& routeLog,
                   SoftwareUpdateController* updates, bool startReleaseWatcher)
    : executors_(executors),
      soundSystem_(chooseAudioSystem()),
      system_(openAudioSystem(appAudioSystemOptions(scheduler.clock(), executors.notifications), soundSystem_)),
      protection_(TerminalAudioProtection::Services{scheduler.clock(), ProcessIdentityProbe::system(),
                                                    protectionCleanup_, TerminalAudioProtection::threadSleep,
                                                    &system_->hardware()}),
      workspace_(XdgWorkspace::standardDataDirectories(), system_->processes(), "hicolor", {}, &scheduler.clock()) {
    // From here on every wait on the server the main thread takes is counted and logged.
    PipeWireAudioHardware::setThreadNeverWaits(true);
    AudioHardware& audio = system_->hardware();
    if (startReleaseWatcher && system_->keepsChangesAfterExit()) releaseWatcher_.emplace(HelperLauncher::system(), scheduler);
    // Folders a logout, shutdown or SIGTERM preserved for a process that is gone become ordinary
    // again (pending when they needed cleanup), before anything here looks at them.
    protection_.resumeAfterSystemTermination();
    RestartPlaybackAdoption::waitForPreviousTransition(RestartPlaybackAdoption::Services{
        audio, scheduler.clock(), ProcessIdentityProbe::system(), protection_, sessions,
        [&audio] { return audio.hostClock().currentNanoseconds(); }, TerminalAudioProtection::threadSleep});
    desktop_.emplace(*system_, scheduler, workspace_, settings);
    ProcessTapEnvironment engine{audio, scheduler.clock(), system_->processes(), diagnostics, executors.retirement};
    // The devices render on threads of their own: a bridge switch may wait for the fade-out of
    // the output it leaves.
    engine.pause = TerminalAudioProtection::threadSleep;
    // A player joining or leaving on the same output goes into the running bridge: those already
    // playing are not disturbed by a hand-over.
    engine.changesApplicationsInPlace = true;
    AudioControllerServices services{
        settings,
        engine,
        system_->processes(), workspace_, scheduler, mainThread_, executors.background, executors.notifications,
        executors.lifecycle, sessions, health, analytics, routeLog, updates, nullptr, &desktop_->desktop()};
    services.levelWrites = &levelWrites_;
    services.soundSystem = soundSystem_;
    services.soundServerVersion = [system = system_.get()] { return system->serverVersion(); };
    controller_.emplace(services);
}

AppAudio::~AppAudio() {
    // What the quit lets go of may wait for the server's word.
    PipeWireAudioHardware::setThreadNeverWaits(false);
    controller_->stop();
    controller_.reset();
    // Work still queued finishes (and releases its bridges) before the sound system goes; what it
    // handed back to the main thread dies with the receiver, then whatever that released on the
    // queues runs, all while the sound system still exists.
    drainQueues();
    mainThreadContext_.reset();
    drainQueues();
    executors_.retirement.drain();
    // A protection pass still running ends while the protection and the sound system exist.
    protectionCleanup_.drain();
}

void AppAudio::startAutomaticUpdateChecks() {
    if (SoftwareUpdateController* updates = controller_->updates()) updates->startAutomaticChecks();
}

void AppAudio::drainQueues() {
    levelWrites_.drain();
    executors_.background.drain();
    executors_.notifications.drain();
    executors_.lifecycle.drain();
}

}  // namespace tessaly
