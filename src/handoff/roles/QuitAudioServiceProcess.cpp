// The quit-transition service as a process: its audio over the session's shared world, its
// protection services, and the 5 ms loop.

#include "engine/diagnostics/AudioLifecycleDiagnostics.h"
#include "foundation/concurrency/Executor.h"
#include "foundation/Log.h"
#include "handoff/core/restart/RestartAudioFiles.h"
#include "handoff/core/terminal/TerminalAudioProtection.h"
#include "handoff/core/terminal/TerminalExitWatchdog.h"
#include "handoff/roles/HelperLauncher.h"
#include "handoff/roles/HelperRecords.h"
#include "handoff/roles/QuitAudioTransition.h"
#include "handoff/roles/QuitAudioTransitionService.h"
#include "handoff/core/HelperAudioSystem.h"

#include <thread>

namespace tessaly {

// Builds what the service needs and drives tick until it reports an exit. Returns 2 when the
// snapshot or the audio world cannot be used, otherwise the status from start or tick. Locals are
// destroyed in reverse order, so the service goes first and the world, which the hardware and
// process references come from, goes after everything built on it; keep the declarations in this
// order.
int QuitAudioTransitionService::runProcess(const std::string& token) {
    const Logger log("QuitAudioTransition");
    // The dereference needs a token that has a folder; HelperRoles::requested selects this role
    // only when a UUID follows its flag.
    const std::filesystem::path folder = *QuitAudioTransition::folder(token);
    // An unreadable snapshot ends the service before it touches the audio world.
    if (!RestartAudioFiles::read<QuitAudioSnapshot>(folder / "snapshot.json")) {
        log.error("Quit transition " + token + ": no readable snapshot");
        // Takes back the active record if it names this token, so that active() does not go on
        // reporting a transition without a service.
        QuitAudioTransition::clearActive(token);
        return 2;
    }

    const SystemClock clock;
    std::unique_ptr<HelperAudioSystem> world;
    try {
        world = std::make_unique<HelperAudioSystem>(clock, "quit-transition");
    } catch (...) {
        log.error("Quit transition " + token + ": the shared audio world cannot be used");
        // Must stay inside the handler: std::current_exception gives the error only while it is
        // being handled.
        HelperRecords::writeError(folder, "quit_service_failed", std::current_exception());
        QuitAudioTransition::clearActive(token);
        return 2;
    }
    AudioHardware& audio = world->hardware();
    const ProcessInformation& processes = world->processes();
    AudioLifecycleDiagnostics diagnostics(clock);
    SerialExecutor retirement("local.tessaly.quit-transition.retirement");
    SerialExecutor cleanupQueue("local.tessaly.quit-transition.cleanup");
    const TerminalAudioProtection protection(TerminalAudioProtection::Services{
        clock, ProcessIdentityProbe::system(), cleanupQueue, TerminalAudioProtection::threadSleep, &audio});
    // makeBridge below captures this by reference, so it has to be declared before the service and
    // live as long as bridges may be made.
    const ProcessTapEnvironment environment{audio, clock, processes, diagnostics, retirement};

    QuitAudioTransitionService service(
        token, Services{
                   .hardware = audio,
                   .clock = clock,
                   .probe = ProcessIdentityProbe::system(),
                   .protection = protection,
                   .watchdog = TerminalExitWatchdog::shared(),
                   .launcher = HelperLauncher::system(),
                   .helperExecutable = helperExecutable(),
                   .hostNow = [&audio] { return audio.hostClock().currentNanoseconds(); },
                   .makeBridge =
                       [&environment](ProcessTapBridgeConfiguration configuration) {
                           return std::make_unique<EngineQuitServiceBridge>(
                               std::make_unique<ProcessTapAudioBridge>(environment, std::move(configuration)));
                       },
                   .processes = &processes,
               });
    // A value from start means the service is already over and the loop is not entered; an empty
    // optional means it goes on.
    if (std::optional<int> status = service.start()) {
        log.notice("Quit transition " + token + " ended at start with status " + std::to_string(*status));
        return *status;
    }
    log.notice("Quit transition " + token + " running");
    for (;;) {
        // The same host clock as hostNow above, so that times the service gets either way can be
        // compared.
        const Pass pass = service.tick(audio.hostClock().currentNanoseconds());
        if (pass.kind == Pass::Kind::exit) {
            log.notice("Quit transition " + token + " ended with status " + std::to_string(pass.status));
            return pass.status;
        }
        // Sleeps after a wait pass only; after another pass that is not an exit, tick runs again
        // at once.
        if (pass.kind == Pass::Kind::wait) std::this_thread::sleep_for(tickInterval);
    }
}

}  // namespace tessaly
