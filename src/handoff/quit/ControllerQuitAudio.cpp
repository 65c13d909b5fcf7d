/*
 * Prepares the audio for a quit: it either just stops the controller or first moves the sound to a
 * separate service process. A hand-over is one Run, passed along a chain of callbacks that start
 * the service, check that the audio state is still the same, arm the running bridge, commit a
 * switch time on a shared clock, wait for the service and stop the app's own audio. Once the
 * service has started, failures go to recover(), which chooses by the clock and by whether the app
 * still plays. The Run reports its result once, through finish().
 */
#include "handoff/quit/ControllerQuitAudio.h"

#include "controller/ControllerRestartPort.h"
#include "controller/components/applications/ApplicationListControls.h"
#include "controller/components/outputs/OutputStateReadings.h"
#include "controller/components/sound/SoundOptions.h"
#include "controller/outputs/MasterVolumePolicy.h"
#include "engine/backend/ProcessTapAudioBackend.h"
#include "engine/diagnostics/OutputRouteDiagnostics.h"
#include "foundation/Log.h"
#include "foundation/text/Uuid.h"
#include "handoff/core/KillPoints.h"
#include "handoff/core/quit/QuitAudioHandoff.h"
#include "handoff/core/quit/QuitAudioTransitionError.h"
#include "handoff/core/restart/RestartAudioFiles.h"
#include "handoff/core/restart/RestartAudioSafety.h"
#include "handoff/core/restart/RestartAudioSafetyPolicy.h"
#include "handoff/restart/ControllerRestartAudio.h"
#include "handoff/roles/HelperLauncher.h"
#include "handoff/roles/QuitAudioTransition.h"
#include "handoff/roles/RestartPlaybackAdoption.h"

#include <algorithm>
#include <thread>

namespace tessaly {

namespace fs = std::filesystem;

namespace {

const Logger& log() {
    static const Logger logger("QuitAudio");
    return logger;
}

// Null when the selected ID has no entry in the device list; prepareNormalQuit() then takes the
// plain stop.
const AudioOutputDeviceInfo* currentDevice(const ControllerRestartPort& c) {
    const OutputStateReadings& outputs = c.outputs();
    const auto& devices = outputs.outputDevices();
    const auto found = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.id == outputs.deviceID(); });
    return found == devices.end() ? nullptr : &*found;
}

// An empty path stands for a token without a folder. The callers here pass it straight on to the
// file helpers.
fs::path transitionFile(const std::string& token, const char* name) {
    const std::optional<fs::path> folder = QuitAudioTransition::folder(token);
    return folder ? *folder / name : fs::path();
}

// The service's output lead, when its record reads.
std::optional<std::uint64_t> serviceOutputLead(const std::string& token) {
    return RestartAudioFiles::read<std::uint64_t>(transitionFile(token, "output-lead.json"));
}

// Takes the tick count as it is, so it relies on Duration ticking in nanoseconds: 250 ms must
// arrive as 250,000,000. A negative duration would wrap to a huge value.
std::uint64_t nanoseconds(Duration duration) { return static_cast<std::uint64_t>(duration.count()); }

}  // namespace

// One preparation, carried through its asynchronous steps.
struct ControllerQuitAudio::Run {
    Done done;
    // Null when no terminal deadline was bound to the caller; the run then has nothing that
    // cancels it, and each use tests for that.
    std::shared_ptr<TerminalAudioDeadline::Race> race;
    // The state as it was before the service started. unchanged() compares against it, and
    // awaitReadiness() merges it with the current state.
    RestartAudioSnapshot recovery;
    std::string token;
    // Null until validate() has opened it, so recover() tests it before reading any time from it.
    std::shared_ptr<QuitAudioHandoff> clock;
    std::optional<std::uint32_t> armedService;  // set once the bridge was armed for it
    // Set right after the controller is stopped. From then on the app's bridge cannot take the
    // audio back, and recover() goes to protect() instead.
    bool ownAudioStopped = false;
    std::shared_ptr<QuitAudioTransition::PendingWait> wait;
    TimerHandle raceWatch;
    bool ended = false;

    // The first call wins. `ended` is set before the callback runs, so a late failure or a call
    // from within the callback returns at once. The race watch holds a reference to the Run, so it
    // has to be cancelled here for the Run to be released.
    void finish(std::exception_ptr error) {
        if (ended) return;
        ended = true;
        raceWatch.cancel();
        wait.reset();
        auto completion = std::move(done);
        if (completion) completion(error);
    }
};

ControllerQuitAudio::ControllerQuitAudio(Services services) : services_(std::move(services)) {}
ControllerQuitAudio::~ControllerQuitAudio() = default;

std::uint64_t ControllerQuitAudio::hostNow() const {
    return services_.controller.hardware().hostClock().currentNanoseconds();
}

void ControllerQuitAudio::checkRace(const Run& run) {
    if (run.race && run.race->isCancelled()) throw TerminalAudioCancelled();
}

// A missing reader or an unavailable snapshot counts as changed, so the hand-over fails rather
// than go on with a state that cannot be confirmed.
bool ControllerQuitAudio::unchanged(const Run& run) {
    const auto reader = services_.restart.restartAudioSnapshotReader();
    const std::optional<RestartAudioSnapshot> current = reader ? reader() : std::nullopt;
    return current && *current == run.recovery;
}

bool ControllerQuitAudio::requiresHandoff() const {
    const ControllerRestartPort& c = services_.controller;
    if (c.outputProcessingConfiguration().requiresAnyOutputProcessing()) return true;
    if (MasterVolumePolicy::applicationsRequireProcessing(c.applications().audioApplications())) return true;
    // One application is enough: a flat tone at volume 0.8 needs the service, a flat tone at 1.0
    // does not.
    for (const AudioBackendApplicationGain& gain : c.backendApplicationGains()) {
        if (gain.tone != ToneParameters::flat() || gain.outputVolume < 1.0f) return true;
    }
    // An unknown current device does not by itself ask for a hand-over; the separately routed
    // outputs are still checked below.
    const AudioOutputDeviceInfo* current = currentDevice(c);
    if (current && !current->supportsNativeVolume) return true;
    const auto routed = c.outputs().independentOutputDevices();
    return std::any_of(routed.begin(), routed.end(), [](const auto& d) { return !d.supportsNativeVolume; });
}

// ---- The preparation

void ControllerQuitAudio::prepareNormalQuit(Done done) {
    ControllerRestartPort& c = services_.controller;
    c.routeLog().record({.phase = "quit_prepare",
                                .source = "prepareNormalQuit()",
                                .operation = uuid::makeV4(),
                                .actual = OutputRouteDiagnostics::current(c.hardware(),
                                                                          selector::defaultOutputDevice)});
    const bool handsOver = c.soundOptions().lifecycleTransitionEnabled() && currentDevice(c) && c.outputs().isControlEnabled() &&
                           c.outputs().supportsVolume() && !RestartAudioFiles::active() &&
                           !RestartPlaybackAdoption::outgoingToken(services_.probe) && requiresHandoff();
    // Without a hand-over the controller is stopped and the caller hears of success within this
    // same call, before prepareNormalQuit() returns.
    if (!handsOver) {
        c.stop();
        return done(nullptr);
    }

    auto run = std::make_shared<Run>();
    run->done = std::move(done);
    // Taken now because the later steps run from callbacks, where the caller's binding may be
    // gone. The Run carries the race along from here.
    run->race = TerminalAudioDeadline::current();
    const auto reader = services_.restart.restartAudioSnapshotReader();
    const std::optional<RestartAudioSnapshot> recovery = reader ? reader() : std::nullopt;
    // No service exists yet, so there is nothing to recover: the run ends with the error, and the
    // controller is not stopped on this path.
    if (!recovery) return run->finish(std::make_exception_ptr(QuitAudioTransitionError::failure()));
    run->recovery = *recovery;
    // A kill at any later instant must lose nothing the user set.
    c.flushSettings();
    startService(run);
}

void ControllerQuitAudio::startService(const std::shared_ptr<Run>& run) {
    QuitAudioSnapshot snapshot = services_.restart.restartQuitSnapshot(false, run->recovery);
    // An ordinary quit hands on neither a playback to resume nor a full reset, so both parts are
    // removed from the shared restart snapshot.
    snapshot.restartPlayback.reset();
    snapshot.fullReset.reset();
    // The callbacks below keep this plain pointer, so the hardware object must outlive the
    // preparation.
    AudioHardware* hardware = &services_.controller.hardware();
    QuitAudioTransition::HostServices host{services_.scheduler.clock(), services_.probe, services_.launcher,
                                           [](Duration d) { std::this_thread::sleep_for(d); },
                                           [hardware] { return hardware->hostClock().currentNanoseconds(); }};
    // Makes the run's race the current one while prepare() is called, so that the service start
    // can fall under the same deadline.
    TerminalAudioDeadline::Binding binding(run->race);
    QuitAudioTransition::prepare(snapshot, host, services_.worker, services_.mainThread,
                                 lifetime_.guard([this, run](Outcome<std::string> started) {
                                     // Nothing was handed over yet, and the service cleans up after itself.
                                     if (!started.ok()) return run->finish(started.error());
                                     // From here on a failure has a service to deal with and must
                                     // go through recover(), which finds the service's folder by
                                     // this token.
                                     run->token = started.value();
                                     validate(run);
                                 }));
}

void ControllerQuitAudio::validate(const std::shared_ptr<Run>& run) {
    ControllerRestartPort& c = services_.controller;
    std::uint32_t service = 0;
    try {
        checkRace(*run);
        // The audio state changed while the service was starting: its snapshot is stale.
        if (!unchanged(*run)) throw QuitAudioTransitionError::failure();
        run->clock = QuitAudioTransition::handoff(run->token, services_.scheduler.clock());
        const auto bridge = c.processTapBackend().running();
        // Returning from inside the try block means that an exception thrown directly by the
        // bridgeless path also ends in recover().
        if (!bridge || !bridge->isRunning) return handOverWithoutBridge(run);
        service = QuitAudioTransition::serviceProcess(run->token, c.hardware(), services_.scheduler.clock(),
                                                      services_.probe);
    } catch (...) {
        return recover(run, "validate", std::current_exception());
    }
    // Recorded before the arming is asked for, so that recover() withdraws it even when the arming
    // reports an error or the race is cancelled meanwhile.
    run->armedService = service;
    c.processTapBackend().armQuitHandoff(run->clock, service, run->race,
                                         lifetime_.guard([this, run](Outcome<std::uint64_t> lead) {
                                             if (!lead.ok()) return recover(run, "arm", lead.error());
                                             try {
                                                 // Both checks are repeated because arming is
                                                 // asynchronous: the race may have been cancelled or
                                                 // a setting changed since validate(). Past the
                                                 // commit this comparison is not made again.
                                                 checkRace(*run);
                                                 if (!unchanged(*run)) throw QuitAudioTransitionError::failure();
                                             } catch (...) {
                                                 return recover(run, "arm", std::current_exception());
                                             }
                                             commitAndWait(run, lead.value());
                                         }));
}

void ControllerQuitAudio::commitAndWait(const std::shared_ptr<Run>& run, std::uint64_t bridgeLead) {
    try {
        // The switch has to lie far enough ahead for the slower side. With a bridge lead of 20 ms
        // and a service lead of 35 ms, it is set 35 + 250 = 285 ms from now. An unreadable service
        // record counts as 0.
        const std::uint64_t lead = std::max(bridgeLead, serviceOutputLead(run->token).value_or(0));
        run->clock->commit(hostNow() + lead + nanoseconds(commitMargin));
    } catch (...) {
        return recover(run, "commit", std::current_exception());
    }
    killpoint::reach(killpoint::quitAfterCommit);
    // The app stops only after the service has reported the hand-over; stopping earlier would
    // leave a gap in the sound. The release then waits for the backend's pending operation, so the
    // service is not told that the app is done while its audio is still being taken down.
    waitForService(run, "wait", [this, run] {
        ControllerRestartPort& c = services_.controller;
        c.stop();
        run->ownAudioStopped = true;
        c.processTapBackend().waitForPendingOperation(lifetime_.guard([this, run] {
            try {
                checkRace(*run);
            } catch (...) {
                return recover(run, "wait", std::current_exception());
            }
            release(run);
        }));
    });
}

void ControllerQuitAudio::waitForService(const std::shared_ptr<Run>& run, const char* stage, std::function<void()> then) {
    AudioHardware* hardware = &services_.controller.hardware();
    // The last argument is empty here, so this wait gets no helper executable to start; protect()
    // passes one.
    run->wait = QuitAudioTransition::waitForHandoff(
        run->token, run->clock,
        QuitAudioTransition::WaitServices{services_.scheduler, services_.probe,
                                          [hardware] { return hardware->hostClock().currentNanoseconds(); },
                                          services_.launcher, std::nullopt},
        lifetime_.guard([this, run, stage, then = std::move(then)](Outcome<bool> handedOver) {
            // The wait is over, so its watch must not go on polling or cancel a later wait stored
            // in the same field.
            run->raceWatch.cancel();
            if (!handedOver.ok()) return recover(run, stage, handedOver.error());
            then();
        }));
    // A deadline or a system termination ends the wait at its next 10 ms, not after its 2 s.
    if (run->race && run->wait) {
        run->raceWatch = services_.scheduler.every(returnPoll, lifetime_.guard([run] {
            // A copy: the cancel completes the wait at once, and its completion lets go of it.
            if (auto wait = run->wait; wait && run->race->isCancelled()) wait->cancel();
        }));
    }
}

// The result of writing the record is not looked at: the service already has the audio, so the run
// ends without an error either way.
void ControllerQuitAudio::release(const std::shared_ptr<Run>& run) {
    // The service may now end its transition; it carries on without this record should we die.
    RestartAudioFiles::tryWrite(true, transitionFile(run->token, "host-released.json"));
    log().notice("Quit audio handed over to the transition service");
    run->finish(nullptr);
}

// With no running bridge there is nothing to overlap with the service, so the order is reversed:
// the app stops first, and only then is the switch time committed. Only the service's lead counts,
// so 35 ms gives a switch 285 ms ahead.
void ControllerQuitAudio::handOverWithoutBridge(const std::shared_ptr<Run>& run) {
    ControllerRestartPort& c = services_.controller;
    c.stop();
    run->ownAudioStopped = true;
    c.processTapBackend().waitForPendingOperation(lifetime_.guard([this, run] {
        try {
            checkRace(*run);
            run->clock->commit(hostNow() + serviceOutputLead(run->token).value_or(0) + nanoseconds(commitMargin));
        } catch (...) {
            return recover(run, "validate", std::current_exception());
        }
        killpoint::reach(killpoint::quitAfterCommit);
        // Without a bridge nothing was armed: a failure here counts as the validation's.
        waitForService(run, "validate", [this, run] { release(run); });
    }));
}

// ---- Recovery from a failed hand-over

void ControllerQuitAudio::recover(const std::shared_ptr<Run>& run, const char* stage, std::exception_ptr error) {
    log().error(std::string("Quit audio hand-over failed at ") + stage);
    RestartAudioFiles::tryWrite(
        OrderedJson{{"stage", stage}, {"code", std::to_string(RestartAudioSafety::errorCode(error))}},
        transitionFile(run->token, "host-error.json"));

    if (run->race && run->race->isCancelled()) {
        // Cancelled from outside means a system termination: the service keeps the audio safe
        // through it. Past the deadline the quit goes on with its own fallback.
        if (!run->race->didTimeOut()) {
            QuitAudioTransition::requestProtection(run->token, true, services_.scheduler.clock());
        }
        return run->finish(error);
    }
    // Must come before the clock test. Without a bridge the app can already be stopped while the
    // commit time is still 0, and telling the service to give up would then leave nobody playing.
    if (run->ownAudioStopped) return protect(run, error);

    ControllerRestartPort& c = services_.controller;
    // The clock is missing when validation failed before opening it, which also means that no
    // switch was committed.
    if (!run->clock || (run->clock->commitTime() == 0 && run->clock->rawIntent() == 0)) {
        // Nothing switched yet: the service gives up and the bridge keeps playing.
        if (run->armedService) c.processTapBackend().cancelQuitHandoff(*run->armedService);
        RestartAudioFiles::tryWrite(true, transitionFile(run->token, "abort.json"));
        return run->finish(error);
    }
    if (run->clock->rawIntent() != 0) return protect(run, error);
    const auto bridge = c.processTapBackend().running();
    if (!QuitAudioTransition::ready(run->token, services_.scheduler.clock(), services_.probe) || !bridge ||
        bridge->health != ProcessTapHealthStatus::healthy) {
        // The app cannot take the audio back itself.
        return protect(run, error);
    }
    takeBack(run, error);
}

// Used when a switch time was committed but the app's bridge is still healthy. It sets a return
// time on the shared clock, waits for it to pass and then withdraws the arming.
void ControllerQuitAudio::takeBack(const std::shared_ptr<Run>& run, std::exception_ptr error) {
    auto afterReturn = [this, run, error] {
        // The service may have recorded an intent while the return was pending, so the clock is
        // read again; in that case the guardian route replaces the take-back.
        if (run->clock->rawIntent() != 0) return protect(run, error);
        if (run->armedService) services_.controller.processTapBackend().cancelQuitHandoff(*run->armedService);
        if (run->clock->commitTime() == 0) RestartAudioFiles::tryWrite(true, transitionFile(run->token, "abort.json"));
        run->finish(error);
    };
    if (run->clock->commitTime() == 0) return afterReturn();
    // Computed like the commit time. With a service lead of 35 ms the return lies 285 ms ahead,
    // and the result is reported no sooner than 385 ms from now.
    const std::uint64_t returnTime =
        hostNow() + serviceOutputLead(run->token).value_or(0) + nanoseconds(commitMargin);
    run->clock->setReturnTime(returnTime);
    // Both the bridge and the service follow the return time; report once both have.
    waitUntilHost(run, returnTime + nanoseconds(returnSettle), afterReturn);
}

// Polls the hardware's host clock because `until` is a time on that clock, not a scheduler time. A
// time already passed runs `then` at once. A cancelled race ends the run here, and `then` is not
// called.
void ControllerQuitAudio::waitUntilHost(const std::shared_ptr<Run>& run, std::uint64_t until, std::function<void()> then) {
    if (run->race && run->race->isCancelled()) return run->finish(std::make_exception_ptr(TerminalAudioCancelled()));
    if (hostNow() >= until) return then();
    services_.scheduler.after(returnPoll, lifetime_.guard([this, run, until, then = std::move(then)] {
        waitUntilHost(run, until, then);
    }));
}

// Waits for a guardian to hold the audio, and only then withdraws the bridge's arming and prepares
// the app's audio services again. If no guardian comes, the run ends with that wait's error
// instead of the original one.
void ControllerQuitAudio::protect(const std::shared_ptr<Run>& run, std::exception_ptr error) {
    AudioHardware* hardware = &services_.controller.hardware();
    // Once the service has gone without handing over, our own relay starts the guardian.
    run->wait = QuitAudioTransition::waitForProtection(
        run->token,
        QuitAudioTransition::WaitServices{services_.scheduler, services_.probe,
                                          [hardware] { return hardware->hostClock().currentNanoseconds(); },
                                          services_.launcher, helperExecutable()},
        lifetime_.guard([this, run, error](Outcome<std::string> guardian) {
            if (!guardian.ok()) return run->finish(guardian.error());
            ControllerRestartPort& c = services_.controller;
            if (run->armedService) c.processTapBackend().cancelQuitHandoff(*run->armedService);
            c.prepareAudioServices();
            try {
                checkRace(*run);
            } catch (...) {
                return run->finish(std::current_exception());
            }
            awaitReadiness(run, error, guardian.value(), 0);
        }));
}

// Waits until the controller can play again before the guardian is asked to let go. A missing
// snapshot is treated like an open readiness issue: both lead to another try.
void ControllerQuitAudio::awaitReadiness(const std::shared_ptr<Run>& run, std::exception_ptr error,
                                         std::string guardian, int attempts) {
    const auto reader = services_.restart.restartAudioSnapshotReader();
    if (const std::optional<RestartAudioSnapshot> current = reader ? reader() : std::nullopt) {
        const RestartAudioSnapshot merged = RestartAudioSafetyPolicy::recoverySnapshot(run->recovery, *current, false);
        if (services_.restart.restartAudioReadinessIssues(merged).empty()) {
            // The guardian hears that its hand-over is called off, then gives the audio back.
            try {
                const std::optional<fs::path> folder =
                    RestartAudioFiles::folder(RestartAudioFiles::FolderKind::guardian, guardian);
                if (!folder) throw QuitAudioTransitionError::failure();
                // Uses the throwing write, unlike the other records: if the guardian cannot be
                // told, the run ends here and cancelRestart is not called.
                RestartAudioFiles::write(true, *folder / "cancelled.json");
            } catch (...) {
                return run->finish(std::current_exception());
            }
            killpoint::reach(killpoint::quitAfterCancelled);
            if (!services_.cancelRestart) return run->finish(error);
            // Even a successful return ends with the original error, because the quit's hand-over
            // did fail and the caller has to know.
            return services_.cancelRestart(lifetime_.guard([run, error] { run->finish(error); }));
        }
    }
    services_.scheduler.after(readinessPoll, lifetime_.guard([this, run, error, guardian, attempts] {
        // `attempts` starts at 0, so the call with 99 is the last: 100 checks with 50 ms after
        // each, about 5 s in all. Giving up ends with the original error and leaves the guardian
        // without a cancellation record.
        if (attempts + 1 >= readinessAttempts) return run->finish(error);
        try {
            checkRace(*run);
        } catch (...) {
            return run->finish(std::current_exception());
        }
        awaitReadiness(run, error, guardian, attempts + 1);
    }));
}

}  // namespace tessaly
