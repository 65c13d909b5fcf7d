#include "AppAudio.h"

#include "engine/diagnostics/AudioLifecycleDiagnostics.h"
#include "foundation/Identity.h"
#include "foundation/Log.h"
#include "handoff/core/RestartPlaybackSession.h"
#include "handoff/roles/RestartPlaybackAdoption.h"
#include "model/health/AppHealthMonitor.h"
#include "telemetry/updates/SoftwareUpdateController.h"

namespace tessaly {

namespace {

// The shared world of the session, or nullptr (logged) when its file is refused or cannot be made.
std::unique_ptr<SharedAudioWorld> openSharedWorld(const WorldDefinition& seed) {
    Logger log("AudioWorld");
    try {
        std::unique_ptr<SharedAudioWorld> world = SharedAudioWorld::open(SharedAudioWorld::defaultPath(), seed);
        log.notice(std::string(world->created() ? "Shared audio world created: " : "Shared audio world attached: ") +
                   world->path().string());
        return world;
    } catch (const std::exception& error) {
        log.error(std::string("Shared audio world refused, using a private world: ") + error.what());
        return nullptr;
    }
}

// The sound system over the shared world, or over a private one when there is none or it takes
// no more processes (then `shared` is let go).
std::unique_ptr<SimulatedAudioHardware> makeHardware(const WorldDefinition& world, std::unique_ptr<SharedAudioWorld>& shared,
                                                     const Clock& clock, Executor& notifications) {
    if (shared) {
        try {
            return SimulatedAudioHardware::attach(*shared, clock, notifications, "app", SimulatedAudioHardware::Options{});
        } catch (const SharedWorldRefused& refused) {
            Logger("AudioWorld").error(std::string("Shared audio world refused, using a private world: ") + refused.what());
            shared.reset();
        }
    }
    return SimulatedAudioHardware::running(world, clock, notifications);
}

}  // namespace

AppAudio::AppAudio(SettingsStore& settings, Scheduler& scheduler, const Executors& executors,
                   AudioLifecycleDiagnostics& diagnostics, RestartPlaybackSession::State& sessions,
                   AppHealthMonitor& health, const OutputRouteDiagnostics::Writer& routeLog,
                   SoftwareUpdateController* updates)
    : executors_(executors),
      world_(worldFile::loadForApplication(Logger("AudioWorld"))),
      sharedWorld_(openSharedWorld(world_)),
      hardware_(makeHardware(world_, sharedWorld_, scheduler.clock(), executors.notifications)),
      processes_(*hardware_, system_),
      protection_(TerminalAudioProtection::Services{scheduler.clock(), ProcessIdentityProbe::system(),
                                                    protectionCleanup_, TerminalAudioProtection::threadSleep,
                                                    hardware_.get()}),
      workspace_(XdgWorkspace::standardDataDirectories(), processes_, "hicolor", {}, &scheduler.clock()) {
    SimulatedAudioHardware& audio = *hardware_;
    // Folders a logout, shutdown or SIGTERM preserved for a process that is gone become ordinary
    // again (pending when they needed cleanup), before anything here looks at them.
    protection_.resumeAfterSystemTermination();
    RestartPlaybackAdoption::waitForPreviousTransition(RestartPlaybackAdoption::Services{
        audio, scheduler.clock(), ProcessIdentityProbe::system(), protection_, sessions,
        [&audio] { return audio.hostClock().currentNanoseconds(); }, TerminalAudioProtection::threadSleep});
    desktop_.emplace(*hardware_, world_, scheduler, workspace_, settings);
    ProcessTapEnvironment engine{*hardware_, scheduler.clock(), processes_, diagnostics, executors.retirement};
    // The devices render on threads of their own: a bridge switch may wait for the fade-out of
    // the output it leaves.
    engine.pause = TerminalAudioProtection::threadSleep;
    controller_.emplace(AudioControllerServices{
        settings,
        engine,
        processes_, workspace_, scheduler, mainThread_, executors.background, executors.notifications,
        executors.lifecycle, sessions, health, routeLog, updates, nullptr, &desktop_->desktop()});
}

AppAudio::~AppAudio() {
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

std::filesystem::path AppAudio::sharedWorldPath() const {
    return sharedWorld_ ? sharedWorld_->path() : std::filesystem::path();
}

void AppAudio::startAutomaticUpdateChecks() {
    if (SoftwareUpdateController* updates = controller_->updates()) updates->startAutomaticChecks();
}

void AppAudio::drainQueues() {
    executors_.background.drain();
    executors_.notifications.drain();
    executors_.lifecycle.drain();
}

}  // namespace tessaly
