/*
 * Moves playing sound to a helper service ahead of a restart, takes it back in the relaunched app,
 * and raises the outputs from silence once the guardians let go. Preparation captures the levels,
 * starts the service, captures again and, if nothing changed, commits a switch time on a clock
 * shared with the service; cancelling and taking back set a return time on it. The guardian resume
 * is a state machine in a shared Resume record, driven by timers and by files in each guardian's
 * folder. Controller state is read on the main thread, slow hardware reads go to a worker, and
 * long waits are chained timers.
 */
#include "handoff/restart/ControllerRestartAudio.h"
#include "foundation/Identity.h"

#include "controller/ControllerRestartPort.h"
#include "controller/components/applications/ApplicationListControls.h"
#include "controller/components/applications/ApplicationRoutes.h"
#include "controller/components/outputs/IndependentOutputs.h"
#include "controller/components/outputs/OutputStateReadings.h"
#include "controller/components/sound/SoundOptions.h"
#include "engine/backend/ProcessTapAudioBackend.h"
#include "engine/bridge/OutputDisconnectSilencer.h"
#include "engine/diagnostics/OutputRouteDiagnostics.h"
#include "foundation/text/Uuid.h"
#include "handoff/core/KillPoints.h"
#include "handoff/core/quit/QuitAudioHandoff.h"
#include "handoff/core/quit/QuitAudioTransitionError.h"
#include "handoff/core/restart/RestartAudioFiles.h"
#include "handoff/core/restart/RestartAudioSafety.h"
#include "handoff/core/restart/RestartAudioSafetyPolicy.h"
#include "handoff/core/restart/RestartNativeVolumeBackup.h"
#include "handoff/core/restart/RestartPlaybackDiagnostics.h"
#include "handoff/core/terminal/TerminalAudioDeadline.h"
#include "handoff/roles/HelperLauncher.h"
#include "handoff/roles/QuitAudioTransition.h"
#include "handoff/roles/RestartPlaybackAdoption.h"
#include "model/routing/ApplicationOutputRoutePolicy.h"
#include "controller/outputs/OutputDeviceCatalogue.h"
#include "foundation/Outcome.h"
#include "platform/audio/AudioStatusError.h"
#include "platform/audio/HostClock.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace tessaly {

namespace fs = std::filesystem;

namespace {

// The pointer refers into `devices` itself, so it lives no longer than that vector and goes stale
// when the vector changes. Null means that no device has the id.
const AudioOutputDeviceInfo* findDevice(const std::vector<AudioOutputDeviceInfo>& devices, std::uint32_t id) {
    const auto found = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.id == id; });
    return found == devices.end() ? nullptr : &*found;
}

// Looked up anew on each call, because the output can change between two steps of a hand-over.
// Callers must expect null, which they treat as a changed or missing output.
const AudioOutputDeviceInfo* currentDevice(const ControllerRestartPort& c) {
    return findDevice(c.outputs().outputDevices(), c.outputs().deviceID());
}

// Both halves are needed: without control or a volume there is no level to silence and raise
// again. Snapshot, preparation and resume are all turned away by this test.
bool controllable(const ControllerRestartPort& c) {
    return c.outputs().isControlEnabled() && c.outputs().supportsVolume();
}

// Whether every readiness issue is the running bridge's hand-over to a new one (the resume's own
// restored applications start one), which passes by itself.
bool onlyWhileTheBridgeIsReplaced(const std::vector<std::string>& issues) {
    // An empty list gives true as well, so the caller asks only after it has found an issue. With
    // "tap_topology_pending" and "output_changed" together the answer is false, and the resume
    // ends rather than waits.
    return std::all_of(issues.begin(), issues.end(), [](const std::string& issue) {
        return issue == "tap_topology_pending" || issue == "tap_not_ready_for_handoff";
    });
}

// An empty callback is allowed: the resume finished for the app's exit passes null, as nobody is
// left to hear the answer.
void report(const ControllerRestartAudio::Landed& landed, bool took) {
    if (landed) landed(took);
}

// Hears the answers of several writes asked for together, and reports once every one has: true
// when all took. The writes are asked for between make() and issued().
class Landings : public std::enable_shared_from_this<Landings> {
public:
    // The object must be held by a shared pointer, since one() calls shared_from_this(). The count
    // is a plain int without a lock, so the answers have to arrive on the thread that asks for the
    // writes.
    static std::shared_ptr<Landings> make(ControllerRestartAudio::Landed done) {
        auto landings = std::make_shared<Landings>();
        landings->done_ = std::move(done);
        return landings;
    }
    // Takes its place in the count before the write is asked for, so a write that answers at once
    // cannot end the group early. With two writes the count goes 1, 2, 3 and back to 0 over two
    // answers and issued(). Each callback must be called exactly once: a lost answer holds the
    // report back for good. The callback also keeps the group alive.
    ControllerRestartAudio::Landed one() {
        ++pending_;
        return [self = shared_from_this()](bool took) { self->answer(took); };
    }
    // Gives back the place the asking held. With no write asked for, the count goes from 1 to 0
    // here and the group reports true at once.
    void issued() { answer(true); }

private:
    void answer(bool took) {
        took_ = took_ && took;
        if (--pending_ != 0) return;
        // Taken out of the member first, so the group no longer holds the callback, or what it
        // captured, while it runs.
        ControllerRestartAudio::Landed done = std::move(done_);
        report(done, took_);
    }
    ControllerRestartAudio::Landed done_;
    int pending_ = 1;  // the asking itself, until issued()
    bool took_ = true;
};

// The service's output lead, when its record reads.
std::optional<std::uint64_t> serviceOutputLead(const std::string& token) {
    // In nanoseconds, since it is added to host time. Callers take a missing record as 0, which
    // leaves the bridge's own lead or just the margin to count.
    const std::optional<fs::path> folder = QuitAudioTransition::folder(token);
    if (!folder) return std::nullopt;
    return RestartAudioFiles::read<std::uint64_t>(*folder / "output-lead.json");
}

// Gives an empty path when the token has no folder, where guardianFile gives no value.
fs::path quitFile(const std::string& token, const char* name) {
    const std::optional<fs::path> folder = QuitAudioTransition::folder(token);
    return folder ? *folder / name : fs::path();
}

// The resume dereferences this without a test for the guardians it sends commands to:
// speaksTransactions has already found a folder for each of them.
std::optional<fs::path> guardianFile(const std::string& token, const char* name) {
    const std::optional<fs::path> folder = RestartAudioFiles::folder(RestartAudioFiles::FolderKind::guardian, token);
    if (!folder) return std::nullopt;
    return *folder / name;
}

// A missing or unreadable record, or any number but 3, gives false and sends the resume down the
// road that works with release.json instead of commands.
bool speaksTransactions(const std::string& token) {
    const auto file = guardianFile(token, "protocol.json");
    return file && RestartAudioFiles::read<int>(*file) == 3;
}

// A missing folder and an unreadable file both give no value, which equals no string, so an answer
// that has not come yet simply counts as not given.
std::optional<std::string> readString(const std::string& token, const char* name) {
    const auto file = guardianFile(token, name);
    if (!file) return std::nullopt;
    return RestartAudioFiles::read<std::string>(*file);
}

}  // namespace

ControllerRestartAudio::ControllerRestartAudio(Services services) : services_(services) {}
ControllerRestartAudio::~ControllerRestartAudio() = default;

// Commit and return times are written in this clock's nanoseconds. The scheduler's clock only
// spaces the timers, so the two must not be mixed in one sum.
std::uint64_t ControllerRestartAudio::hostNow() const {
    return services_.controller.hardware().hostClock().currentNanoseconds();
}

std::int32_t ControllerRestartAudio::ownPid() const { return services_.probe.ownPid(); }

// Each record gets an operation id of its own, so the begin and end records of one resume are not
// tied by id. The actual output is read from the hardware at the moment of the call.
void ControllerRestartAudio::recordRoute(const std::string& phase, const std::string& source) {
    services_.controller.routeLog()
        .record({.phase = phase,
                 .source = source,
                 .operation = uuid::makeV4(),
                 .actual = OutputRouteDiagnostics::current(services_.controller.hardware(),
                                                           selector::defaultOutputDevice)});
}

// The callbacks here capture a bare `this` and can come due after the object has gone, hence the
// lifetime guard around them.
void ControllerRestartAudio::sleepThen(Duration delay, std::function<void()> next) {
    services_.scheduler.after(delay, lifetime_.guard(std::move(next)));
}

// Tests at once, so `then` may run before this returns. There is no limit in here: the condition
// must hold its own way out, as both callers see to by also testing whether the race was
// cancelled.
void ControllerRestartAudio::pollUntil(std::function<bool()> condition, Duration interval, std::function<void()> then) {
    if (condition()) return then();
    sleepThen(interval, [this, condition = std::move(condition), interval, then = std::move(then)] {
        pollUntil(condition, interval, then);
    });
}

// ---- Readiness and restart writes

std::vector<std::string> ControllerRestartAudio::restartAudioReadinessIssues(const RestartAudioSnapshot& snapshot) {
    // Empty means ready. The issues are gathered rather than left at the first one, because the
    // ramp must know whether all of them come from a bridge being replaced.
    ControllerRestartPort& c = services_.controller;
    std::vector<std::string> issues;
    if (!controllable(c)) issues.push_back("control_unavailable");
    const AudioOutputDeviceInfo* current = currentDevice(c);
    // A current output missing from the list counts as changed, as the snapshot's levels cannot be
    // tied to it.
    if (!current || current->uid != snapshot.outputUID) issues.push_back("output_changed");
    if (c.routes().applicationOutputDeviceUIDs() != snapshot.routes) issues.push_back("routes_changed");
    // The mutes are compared only when the snapshot holds them; one without them raises no issue.
    if (snapshot.independentMutes && *snapshot.independentMutes != c.independentOutputs().muted()) {
        issues.push_back("output_mutes_changed");
    }
    if (c.outputProcessingConfiguration() != snapshot.processing) issues.push_back("processing_changed");
    for (const auto& [bundleID, tone] : snapshot.applicationTones) {
        if (c.routes().applicationTone(bundleID) != tone) {
            issues.push_back("application_processing_changed");
            break;
        }
    }
    // Only the outputs the snapshot holds levels for must be present. Further independent outputs
    // raise no issue, since the resume writes nothing to them.
    std::set<std::string> independent;
    for (const AudioOutputDeviceInfo& device : c.outputs().independentOutputDevices()) independent.insert(device.uid);
    for (const auto& [uid, volume] : snapshot.independentVolumes) {
        if (!independent.contains(uid)) {
            issues.push_back("independent_output_missing");
            break;
        }
    }
    if (c.disconnectSilencer().isActive()) issues.push_back("disconnect_recovery_active");
    const std::optional<ProcessTapAudioBackend::RunningState> running = c.processTapBackend().running();
    // An engine that exists but does not run falls through to the test below, just like no engine
    // at all.
    if (running && running->isRunning) {
        if (running->health != ProcessTapHealthStatus::healthy) issues.push_back("tap_unhealthy");
        if (!c.processTapBackend().readyForRestartHandoff()) issues.push_back("tap_not_ready_for_handoff");
        if (c.bridgeTopologyPending()) issues.push_back("tap_topology_pending");
        return issues;
    }
    // Without an engine nothing can route or scale a single application. So this passes only for a
    // native master with no routes and every application at exactly 1.0 and unmuted: one
    // application at 0.5 is enough for "processing_engine_missing", while an empty application
    // list passes.
    const bool needsNoEngine =
        c.outputs().supportsNativeVolume() && snapshot.routes.empty() &&
        std::all_of(snapshot.applications.begin(), snapshot.applications.end(),
                    [](const auto& entry) { return entry.second.volume == 1.0f && !entry.second.muted; });
    if (!needsNoEngine) issues.push_back("processing_engine_missing");
    return issues;
}

// `remembers` is false for levels that are only passed through, such as the silence and the ramp's
// early steps, so that they do not take the place of the level the user chose.
void ControllerRestartAudio::writeRestartMaster(float volume, bool remembers, Landed landed) {
    ControllerRestartPort& c = services_.controller;
    // NaN is turned into 0 before the clamp, because std::clamp compares and would hand NaN back
    // unchanged. With a maximum of 1.0, a stored 1.4 becomes 1.0.
    const float level = std::clamp(std::isnan(volume) ? 0.0f : volume, 0.0f, c.maximumAllowedVolume());
    if (c.outputs().supportsSoftwareVolume()) {
        // The software road answers before this returns, the native one through `landed` when the
        // write has its result, so a caller must be ready for both.
        return report(landed, remembers ? c.setSoftwareVolume(level, std::nullopt) : c.setSoftwareVolumeInTransit(level));
    }
    if (c.outputs().supportsNativeVolume()) return c.writeNativeMasterVolume(level, remembers, true, std::move(landed));
    // An output with neither kind of volume cannot be silenced, and the callers treat this false
    // as a failed step.
    report(landed, false);
}

void ControllerRestartAudio::writeRestartIndependent(const std::map<std::string, float>& volumes, float fraction,
                                                     bool remembers, Landed landed) {
    // Writes each output at `fraction` of its stored level: 0 silences them, and the ramp passes
    // step / rampSteps. An empty map reports success at once.
    ControllerRestartPort& c = services_.controller;
    // With routing off there are no candidates, so any entry in `volumes` counts as missing and
    // the answer is false.
    const std::vector<AudioOutputDeviceInfo> candidates =
        c.routes().applicationOutputEnabled() ? c.outputs().independentOutputDevices() : std::vector<AudioOutputDeviceInfo>{};
    // An output that has gone is reported, but the others are still written: a failed resume's
    // silence must reach every output it can.
    auto missing = std::make_shared<bool>(false);
    // The flag is shared because this closure is made before the loop that sets it and may run
    // after the function has returned. The bridge is updated only once every output was found and
    // every counted write took.
    auto landings = Landings::make(lifetime_.guard([this, landed, missing](bool took) {
        took = took && !*missing;
        if (took) services_.controller.updateBridgeForApplicationSettings();
        report(landed, took);
    }));
    for (const auto& [uid, remembered] : volumes) {
        const auto& outputUid = uid;  // clang before 16 cannot capture a structured binding
        const auto output = std::find_if(candidates.begin(), candidates.end(), [&](const auto& d) { return d.uid == outputUid; });
        if (output == candidates.end()) {
            *missing = true;
            continue;
        }
        // A fraction of 0.5 of a stored 0.8 gives 0.4. NaN, which 0 times an infinite level would
        // also produce, passes through the clamp and is turned into 0 on the next line.
        const float clamped = std::clamp(fraction * remembered, 0.0f, c.maximumAllowedVolume());
        const float value = std::isnan(clamped) ? 0.0f : clamped;
        if (output->supportsNativeVolume) {
            // Its mute lifted above 0, in turn after every write asked for before.
            c.independentOutputs().writeNativeVolume(value, *output, true, remembers, true, landings->one());
        } else {
            // A software level is set in place and gives no answer here, so it takes no place in
            // the landings.
            c.independentOutputs().setVolume(output->uid, value);
        }
    }
    landings->issued();
}

// ---- Snapshots

RestartAudioControl::SnapshotReader ControllerRestartAudio::restartAudioSnapshotReader() {
    // Works in two halves. This one runs on the main thread and copies the controller's state; the
    // returned function reads the hardware levels and may run on a worker. It is empty when there
    // is no controllable current output, so callers must test it before the call.
    ControllerRestartPort& c = services_.controller;
    const AudioOutputDeviceInfo* current = currentDevice(c);
    if (!controllable(c) || !current) return {};

    RestartAudioSnapshot snapshot;
    snapshot.sourcePID = ownPid();
    snapshot.outputUID = current->uid;
    snapshot.volume = c.volume();
    snapshot.muted = c.isMuted();
    snapshot.routes = c.routes().applicationOutputDeviceUIDs();
    // Keyed by bundle ID: if two rows share one, the later row's volume, mute and tone are kept.
    for (const AudioApplication& row : c.applications().audioApplications()) {
        snapshot.applications[row.bundleID()] = {row.volume(), row.isMuted()};
        snapshot.applicationTones[row.bundleID()] = c.routes().applicationTone(row.bundleID());
    }
    snapshot.processing = c.outputProcessingConfiguration();
    snapshot.independentMutes = c.independentOutputs().muted();

    // Routed outputs count only while routing is on: the resume can write them only then.
    struct Routed {
        AudioOutputDeviceInfo device;
        std::optional<float> volume;
        std::vector<PropertyAddress> volumeAddresses;
        std::optional<PropertyAddress> muteAddress;
    };
    std::vector<Routed> routed;
    AudioHardware& hardware = c.hardware();
    if (c.routes().applicationOutputEnabled()) {
        for (const AudioOutputDeviceInfo& device : c.outputs().independentOutputDevices()) {
            // The volume stays empty for a native output without a stored level, which tells the
            // second half to read it from the hardware.
            Routed entry{device, std::nullopt, {}, std::nullopt};
            if (device.supportsNativeVolume) {
                const auto stored = c.independentOutputs().volumes().find(device.uid);
                if (stored != c.independentOutputs().volumes().end()) entry.volume = stored->second;
                // The addresses are looked up even when a stored level exists, but the second half
                // reads the volume controls only when there is none. The mute is read in either
                // case.
                entry.volumeAddresses = OutputDeviceCatalogue::writableVolumeAddresses(hardware, device.id);
                entry.muteAddress = OutputDeviceCatalogue::writableMuteAddress(hardware, device.id);
            } else {
                entry.volume = c.independentOutputs().outputVolume(device);
            }
            routed.push_back(std::move(entry));
        }
    }
    // Everything but the hardware is captured by value, so the worker touches no controller state.
    // The hardware is a reference and must outlive the read.
    return [snapshot = std::move(snapshot), routed = std::move(routed), &hardware]() -> std::optional<RestartAudioSnapshot> {
        RestartAudioSnapshot result = snapshot;
        for (const Routed& entry : routed) {
            // Asked before each output, since a hardware read can be slow. Giving up returns no
            // snapshot at all, never one that lacks some of the outputs.
            if (TerminalAudioDeadline::didTimeOut()) return std::nullopt;
            if (const auto race = TerminalAudioDeadline::current(); race && race->isCancelled()) return std::nullopt;
            float volume = 0;
            if (entry.volume) {
                volume = *entry.volume;
            } else {
                // The level is the mean of the controls that can be read: 0.4 and 0.6 give 0.5.
                // One that fails is left out of both sum and count, and if none can be read the
                // level is 0.
                float sum = 0;
                int count = 0;
                for (const PropertyAddress& address : entry.volumeAddresses) {
                    const AudioResult<float> value = hardware.property<float>(entry.device.id, address);
                    if (value.ok()) {
                        sum += value.value;
                        ++count;
                    }
                }
                volume = count > 0 ? sum / static_cast<float>(count) : 0.0f;
            }
            if (entry.device.supportsNativeVolume && entry.muteAddress) {
                const AudioResult<std::uint32_t> muted = hardware.property<std::uint32_t>(entry.device.id, *entry.muteAddress);
                // An unreadable mute fails the whole snapshot. Going on could record a level for
                // an output the user has muted, and the resume would then raise it.
                if (!muted.ok()) return std::nullopt;
                // A muted output is recorded at 0, so the ramp keeps it silent.
                // keepMutedOutputLevels looks for this 0 later to give back the level underneath
                // the mute.
                if (muted.value != 0) volume = 0;
            }
            result.independentVolumes[entry.device.uid] = volume;
        }
        return result;
    };
}

QuitAudioSnapshot ControllerRestartAudio::restartQuitSnapshot(bool fullReset, const RestartAudioSnapshot& recovery) const {
    // Describes what the service has to play in this app's place. The `recovery` snapshot travels
    // inside it and is what the relaunched app restores from in endTakeBack.
    ControllerRestartPort& c = services_.controller;
    const AudioOutputDeviceInfo* current = currentDevice(c);
    QuitAudioSnapshot snapshot;
    snapshot.sourcePID = ownPid();
    snapshot.outputUID = current ? current->uid : std::string();
    // A native output applies its level in the hardware, so the service plays at 1.0; passing the
    // level on would apply it twice. A software master at 0.3 is handed over as 0.3, or as 0 when
    // muted.
    snapshot.softwareVolume = (current && current->supportsNativeVolume) ? 1.0f : (c.isMuted() ? 0.0f : c.volume());
    snapshot.processing = c.outputProcessingConfiguration();
    for (const ApplicationTapConfiguration& configuration : c.applicationTapConfigurations()) {
        QuitAudioSnapshot::Application application;
        application.bundleID = configuration.bundleID;
        application.processObjectIDs = configuration.processObjectIDs;
        application.processes = namedProcesses::of(configuration.processObjectIDs, c.hardware(), c.processes());
        application.gain = configuration.gain;
        application.tone = configuration.tone;
        application.outputVolume = configuration.outputVolume;
        // The route is handed over by UID, because device IDs do not stay the same across runs of
        // the audio system. A routed device no longer in the list leaves the application's output
        // UID at its default.
        if (configuration.outputDeviceID) {
            if (const AudioOutputDeviceInfo* output = findDevice(c.outputs().outputDevices(), *configuration.outputDeviceID)) {
                application.outputUID = output->uid;
            }
        }
        snapshot.applications.push_back(std::move(application));
    }
    // Taken from what the running bridge was built with, not from the present list, so that the
    // service bypasses the same processes as the sound it takes over.
    const auto& bypassed = c.bridgeBypassedProcessObjectIDs();
    snapshot.bypassedProcessObjectIDs.assign(bypassed.begin(), bypassed.end());
    snapshot.bypassedProcesses = namedProcesses::of(snapshot.bypassedProcessObjectIDs, c.hardware(), c.processes());
    snapshot.restartPlayback = true;
    snapshot.fullReset = fullReset;
    snapshot.recovery = recovery;
    snapshot.sourceIdentity = QuitAudioProcessIdentity::current(services_.probe);
    return snapshot;
}

// ---- Preparation and cancellation

namespace {

// A null race means that no deadline is bound, and then nothing can cancel the work.
void throwIfCancelled(const std::shared_ptr<TerminalAudioDeadline::Race>& race) {
    if (race && race->isCancelled()) throw TerminalAudioCancelled();
}

}  // namespace

// `done` hears null both for a finished hand-over and when there is none to make, as with
// lifecycle transitions off or no controllable output. Any other value is the error that ended the
// preparation.
void ControllerRestartAudio::prepareRestartPlayback(bool fullReset, RestartRelaunch relaunch, Done done) {
    ControllerRestartPort& c = services_.controller;
    recordRoute("restart_prepare", fullReset ? "reset_restart" : "restart");
    if (!c.soundOptions().lifecycleTransitionEnabled() || !controllable(c) || !currentDevice(c)) return done(nullptr);
    const Clock& clock = services_.scheduler.clock();
    // A hand-over already prepared by this process with its service still ready is kept, and a
    // second request starts no further service.
    if (const auto outgoing = RestartPlaybackAdoption::outgoingToken(services_.probe);
        outgoing && QuitAudioTransition::ready(*outgoing, clock, services_.probe)) {
        return done(nullptr);
    }

    // A kill at any later instant must lose nothing the user set.
    c.flushSettings();

    // Held by the callbacks below, which bind it again before they call code that asks for the
    // current race.
    const auto race = TerminalAudioDeadline::current();
    // Each capture takes the controller's state anew on the main thread; the routed outputs'
    // levels are read off it.
    auto capture = [this] {
        // The reader is built when capture() is called, on the main thread, and only run on the
        // worker. An empty reader becomes an empty snapshot, which counts as a failure further
        // down.
        return [reader = restartAudioSnapshotReader()] { return reader ? reader() : std::optional<RestartAudioSnapshot>(); };
    };
    TerminalAudioDeadline::offMain<std::optional<RestartAudioSnapshot>>(
        race, services_.worker, services_.mainThread, capture(),
        lifetime_.guard([this, race, fullReset, relaunch, capture, done](Outcome<std::optional<RestartAudioSnapshot>> first) {
            if (!first.ok()) return done(first.error());
            // No error but no snapshot either: the output could not be controlled, or a mute could
            // not be read. Without levels to return to, no service is started.
            if (!first.value()) return done(std::make_exception_ptr(QuitAudioTransitionError::failure()));
            const RestartAudioSnapshot recovery = *first.value();
            const QuitAudioSnapshot snapshot = restartQuitSnapshot(fullReset, recovery);
            // The clock closure holds the hardware pointer instead of `this`, so it depends on the
            // hardware's lifetime and not on this object's.
            AudioHardware* hardware = &services_.controller.hardware();
            std::function<void(Duration)> sleep = services_.blockingSleep;
            if (!sleep) sleep = [](Duration d) { std::this_thread::sleep_for(d); };
            QuitAudioTransition::HostServices host{services_.scheduler.clock(), services_.probe, services_.launcher,
                                                   std::move(sleep),
                                                   [hardware] { return hardware->hostClock().currentNanoseconds(); }};
            TerminalAudioDeadline::Binding binding(race);
            QuitAudioTransition::prepare(
                snapshot, host, services_.worker, services_.mainThread,
                lifetime_.guard([this, race, relaunch, capture, recovery, done](Outcome<std::string> started) {
                    if (!started.ok()) return done(started.error());
                    const std::string token = started.value();
                    std::shared_ptr<QuitAudioHandoff> clock;
                    try {
                        clock = QuitAudioTransition::handoff(token, services_.scheduler.clock());
                        throwIfCancelled(race);
                    } catch (...) {
                        return done(std::current_exception());
                    }
                    // Before the commit, so that the service can tell a kill of this app before
                    // it schedules its relaunch from an installer's restart, which ends the app
                    // after the commit on purpose. Without the note the service waits for a
                    // relaunch.
                    auto noteThenCapture = [relaunch, folder = QuitAudioTransition::folder(token), read = capture()] {
                        if (relaunch == RestartRelaunch::byApp && folder) RestartRelaunchNote::notePending(*folder);
                        return read();
                    };
                    // From here on a failure takes the audio back from the service.
                    TerminalAudioDeadline::offMain<std::optional<RestartAudioSnapshot>>(
                        race, services_.worker, services_.mainThread, std::move(noteThenCapture),
                        lifetime_.guard([this, race, token, clock, recovery,
                                         done](Outcome<std::optional<RestartAudioSnapshot>> second) {
                            if (!second.ok()) return finishPreparation(token, second.error(), done);
                            // If the user moved a level or a route while the service was starting,
                            // the service holds outdated values, so the restart is not committed.
                            // An empty second snapshot differs from `recovery` too and ends the
                            // same way.
                            if (second.value() != recovery) {
                                return finishPreparation(
                                    token, std::make_exception_ptr(QuitAudioTransitionError::failure()), done);
                            }
                            TerminalAudioDeadline::Binding binding(race);
                            killpoint::reach(killpoint::restartAfterServiceReady);
                            armAndCommit(token, clock, done);
                        }));
                }));
        }));
}

void ControllerRestartAudio::armAndCommit(const std::string& token, std::shared_ptr<const QuitAudioHandoff> clock,
                                          Done done) {
    // Commits the moment of the switch and then waits for the service. A running bridge is armed
    // first, so that it follows the shared clock; without one the controller is stopped, and the
    // commit has only the service's lead to allow for.
    ControllerRestartPort& c = services_.controller;
    const auto race = TerminalAudioDeadline::current();
    auto waitForService = [this, token, clock, race, done] {
        AudioHardware* hardware = &services_.controller.hardware();
        // The wait runs only while it is held.
        handoffWait_ = QuitAudioTransition::waitForHandoff(
            token, clock,
            QuitAudioTransition::WaitServices{services_.scheduler, services_.probe,
                                              [hardware] { return hardware->hostClock().currentNanoseconds(); },
                                              services_.launcher, std::nullopt},
            lifetime_.guard([this, token, race, done](Outcome<bool> handedOver) {
                handoffWait_.reset();
                std::exception_ptr error = handedOver.ok() ? nullptr : handedOver.error();
                // A wait that ended well still counts as cancelled if the caller gave up
                // meanwhile, since that caller is already rolling the restart back.
                if (!error && race && race->isCancelled()) error = std::make_exception_ptr(TerminalAudioCancelled());
                if (error) return finishPreparation(token, error, done);
                done(nullptr);
            }));
    };
    auto commit = [this, token, clock, race](std::uint64_t lead) {
        // The last chance to stop without a switch: once the commit time is written, going back
        // takes a return time, as cancelRestartPlayback shows.
        throwIfCancelled(race);
        // The switch lies in the future by the lead plus a margin, so both sides can have sound
        // queued for it. The margin's count() is added without conversion and must therefore be in
        // nanoseconds, like the host time.
        clock->commit(hostNow() + lead + static_cast<std::uint64_t>(preparationCommitMargin.count()));
        killpoint::reach(killpoint::restartAfterCommit);
    };
    try {
        throwIfCancelled(race);
        if (c.processTapBackend().running()) {
            const std::uint32_t service = QuitAudioTransition::serviceProcess(
                token, c.hardware(), services_.scheduler.clock(), services_.probe);
            c.processTapBackend().armQuitHandoff(
                clock, service, race,
                lifetime_.guard([this, token, commit, waitForService, done](Outcome<std::uint64_t> bridgeLead) {
                    // This callback can run after the outer try block has been left, so it needs
                    // its own to turn an exception into a failed preparation.
                    try {
                        if (!bridgeLead.ok()) std::rethrow_exception(bridgeLead.error());
                        // The slower side decides: with 30 ms for the bridge and 50 ms for the
                        // service, the commit lies 50 ms plus the margin ahead.
                        commit(std::max(bridgeLead.value(), serviceOutputLead(token).value_or(0)));
                    } catch (...) {
                        return finishPreparation(token, std::current_exception(), done);
                    }
                    waitForService();
                }));
            return;
        }
        c.stop();
        // The commit waits until the backend's pending operation has ended, so that the stop is
        // not still under way when the switch time is set.
        c.processTapBackend().waitForPendingOperation(
            lifetime_.guard([this, token, commit, waitForService, done] {
                try {
                    commit(serviceOutputLead(token).value_or(0));
                } catch (...) {
                    return finishPreparation(token, std::current_exception(), done);
                }
                waitForService();
            }));
    } catch (...) {
        finishPreparation(token, std::current_exception(), done);
    }
}

// Errors from after the service's start come through here. The service is released first, and
// `done` then gets the original error, not the outcome of the release.
void ControllerRestartAudio::finishPreparation(const std::string& token, std::exception_ptr error, Done done) {
    const auto race = TerminalAudioDeadline::current();
    // A caller that gave up rolls the restart back itself.
    if (errorIs<TerminalAudioCancelled>(error) || (race && race->isCancelled())) return done(error);
    cancelRestartPlayback(token, [done, error] { done(error); });
}

// Before a commit the service is told to abort at once. After one, both sides already follow the
// clock, so a return time is set and the bridge is disarmed only once that has passed.
void ControllerRestartAudio::cancelRestartPlayback(const std::string& token, std::function<void()> done) {
    auto body = [this, token](TerminalAudioDeadline::Done finished) {
        const auto race = TerminalAudioDeadline::current();
        std::shared_ptr<QuitAudioHandoff> clock;
        try {
            clock = QuitAudioTransition::handoff(token, services_.scheduler.clock());
        } catch (...) {
            // A token whose hand-off cannot be opened has nothing left to give back, and that
            // counts as finished.
            return finished(nullptr);
        }
        auto release = [this, token, clock, finished] {
            ControllerRestartPort& c = services_.controller;
            try {
                const std::uint32_t service = QuitAudioTransition::serviceProcess(
                    token, c.hardware(), services_.scheduler.clock(), services_.probe);
                c.processTapBackend().cancelQuitHandoff(service);
            } catch (...) {
                // Nothing armed for a service that cannot be found; an uncommitted one still
                // hears that it must stop.
            }
            // After a commit the service stops by itself once the return time has passed; an
            // abort now could cut audio still on its way to the speaker.
            if (clock->commitTime() == 0) RestartAudioFiles::tryWrite(true, quitFile(token, "abort.json"));
            finished(nullptr);
        };
        if (clock->commitTime() == 0) return release();
        const std::uint64_t now = hostNow();
        // Both delays count from the same `now`. The bridge stays armed until `settled`, so it can
        // still follow the clock through the return.
        clock->setReturnTime(now + static_cast<std::uint64_t>(cancelReturnDelay.count()));
        const std::uint64_t settled = now + static_cast<std::uint64_t>(cancelSettleDelay.count());
        pollUntil([this, settled, race] { return (race && race->isCancelled()) || hostNow() >= settled; },
                  std::chrono::milliseconds(10), [release, race, finished] {
                      // Out of time or given up: the bridge is left as it is, and only the end is
                      // reported.
                      if (race && race->isCancelled()) return finished(nullptr);
                      release();
                  });
    };
    // `done` is called whether the release went through or the 500 ms ran out, and it is not told
    // which.
    TerminalAudioDeadline::run(services_.scheduler, std::chrono::milliseconds(500), body,
                               [done](Outcome<bool>) {
                                   if (done) done();
                               });
}

// ---- Taking the audio back after a relaunch

struct ControllerRestartAudio::TakeBack {
    std::shared_ptr<const RestartPlaybackSession> session;
    std::function<void()> done;
    MonotonicTime started;
    std::shared_ptr<TerminalAudioDeadline::Race> race;
    // Ends the deadline run, which in turn leads to endTakeBack. Steps call this instead of ending
    // the take-back themselves.
    TerminalAudioDeadline::Done finished;
    // Moved on before each part begins, so that a failure record, a timeout's included, names the
    // part that was under way.
    std::string stage = "waiting_bridge";
    // Stays at this value when an error arrives without a reason of its own, such as one from
    // arming the bridge.
    std::string reason = "error";
    // Empty until the bridge is first found ready, which tells "never looked" from "looked and not
    // acknowledged" in the failure record.
    std::optional<bool> incomingAcknowledged;
    // Lets the first ending win, so the state is restored and `done` called once.
    bool ended = false;
};

void ControllerRestartAudio::completeRestartPlayback(std::shared_ptr<const RestartPlaybackSession> session,
                                                     std::function<void()> done) {
    // Polls through takeBackStep within takeBackLimit. Success, error and timeout all go to
    // endTakeBack, so the controller is brought back to normal use even if the service never
    // answers.
    recordRoute("restart_resume_begin", "completeRestartPlayback(_:)");
    auto run = std::make_shared<TakeBack>();
    run->session = std::move(session);
    run->done = std::move(done);
    run->started = services_.scheduler.now();
    TerminalAudioDeadline::run(
        services_.scheduler, takeBackLimit,
        [this, run](TerminalAudioDeadline::Done finished) {
            // The race can be asked for only inside the run's body, so it is kept for the later
            // steps, which come from timers.
            run->race = TerminalAudioDeadline::current();
            run->finished = std::move(finished);
            takeBackStep(run);
        },
        lifetime_.guard([this, run](Outcome<bool> result) {
            if (!result.ok()) return endTakeBack(run, result.error(), false);
            // A value of false means that the limit ran out, hence the negation for `timedOut`.
            endTakeBack(run, std::nullopt, !result.value());
        }));
}

void ControllerRestartAudio::takeBackStep(const std::shared_ptr<TakeBack>& run) {
    // One round of the poll, repeated every 20 ms. A cancelled run returns without a word, because
    // the deadline run reports that ending itself.
    if (run->race && run->race->isCancelled()) return;
    ControllerRestartPort& c = services_.controller;
    const RestartPlaybackSession& session = *run->session;
    const std::string& token = session.token();
    auto fail = [run](std::string reason, std::exception_ptr error) {
        // Set before finished() is called, as endTakeBack may run inside that call and reads the
        // reason.
        if (!reason.empty()) run->reason = std::move(reason);
        run->finished(error);
    };
    const auto bridge = c.processTapBackend().running();
    if (c.processTapBackend().restartPlaybackReady() && bridge && bridge->isRunning) {
        run->stage = "waiting_service_ack";
        const auto incoming = RestartAudioFiles::read<std::int32_t>(quitFile(token, "incoming-ready.json"));
        // The record must name this very process. A pid from another one counts as not
        // acknowledged yet, and the poll goes on.
        run->incomingAcknowledged = incoming && *incoming == ownPid();
        if (*run->incomingAcknowledged) {
            run->stage = "validate_output";
            const AudioOutputDeviceInfo* current = currentDevice(c);
            // Checked right before arming, since the snapshot belongs to one output and sound must
            // not be taken back onto another.
            if (!current || current->uid != session.snapshot().outputUID) {
                return fail("output_changed", std::make_exception_ptr(QuitAudioTransitionError::failure()));
            }
            run->stage = "arm_return_handoff";
            c.processTapBackend().armQuitHandoff(
                session.clock(), session.process(), run->race,
                lifetime_.guard([this, run, token](Outcome<std::uint64_t> bridgeLead) {
                    // The arming can answer after the limit. Setting a return time then would
                    // start a switch that nobody is waiting for any more.
                    if (run->race && run->race->isCancelled()) return;
                    if (!bridgeLead.ok()) return run->finished(bridgeLead.error());
                    const std::uint64_t lead = std::max(bridgeLead.value(), serviceOutputLead(token).value_or(0));
                    const std::uint64_t returnTime =
                        hostNow() + lead + static_cast<std::uint64_t>(preparationCommitMargin.count());
                    run->stage = "return_crossfade";
                    run->session->clock()->setReturnTime(returnTime);
                    killpoint::reach(killpoint::relaunchAfterReturnTime);
                    // In nanoseconds, so 40 ms past the return time. Success is reported only
                    // then, which leaves the bridge armed until the crossfade has had its time.
                    const std::uint64_t switched = returnTime + 40'000'000;
                    pollUntil([this, run, switched] { return (run->race && run->race->isCancelled()) || hostNow() >= switched; },
                              std::chrono::milliseconds(10), [run] {
                                  if (!(run->race && run->race->isCancelled())) run->finished(nullptr);
                              });
                }));
            // From here the arming's callback carries the run, and polling on would arm the bridge
            // a second time.
            return;
        }
    } else {
        // A bridge that was ready can stop being so between two rounds, and the stage goes back
        // with it.
        run->stage = "waiting_bridge";
    }
    // A service that is gone, or a hand-off on which an intent was requested, cannot be mended by
    // waiting. Both end the take-back at once instead of using up the limit.
    if (!QuitAudioTransition::ready(token, services_.scheduler.clock(), services_.probe)) {
        return fail("service_not_ready", std::make_exception_ptr(QuitAudioTransitionError::failure()));
    }
    if (session.clock()->rawIntent() != static_cast<std::int64_t>(QuitAudioHandoff::Intent::none)) {
        return fail("handoff_not_normal", std::make_exception_ptr(QuitAudioTransitionError::failure()));
    }
    sleepThen(std::chrono::milliseconds(20), [this, run] { takeBackStep(run); });
}

void ControllerRestartAudio::endTakeBack(const std::shared_ptr<TakeBack>& run, std::optional<std::exception_ptr> error,
                                         bool timedOut) {
    if (run->ended) return;
    run->ended = true;
    ControllerRestartPort& c = services_.controller;
    const RestartPlaybackSession& session = *run->session;
    // Only a failed take-back writes a record and asks the service to let go. A successful one has
    // switched already and goes straight on to the clean-up below.
    if (error || timedOut) {
        RestartPlaybackDiagnostics::Failure failure;
        failure.date = services_.scheduler.clock().wallNow();
        failure.pid = ownPid();
        failure.stage = run->stage;
        failure.elapsedSeconds = toSeconds(services_.scheduler.now() - run->started);
        if (timedOut) {
            failure.reason = "timeout";
        } else {
            failure.reason = errorIs<TerminalAudioCancelled>(*error) ? "cancelled" : run->reason;
            try {
                // Thrown again just to sort it by type, so the record gets the domain and code
                // that belong to the error.
                std::rethrow_exception(*error);
            } catch (const QuitAudioTransitionError&) {
                failure.errorDomain = QuitAudioTransitionError::domain;
                failure.errorCode = QuitAudioTransitionError::code;
            } catch (const AudioStatusError& status) {
                failure.errorDomain = "CoreAudio";
                failure.errorCode = status.status();
            } catch (...) {
                failure.errorDomain = identity::restartAudioSafetyErrorDomain;
                failure.errorCode = RestartAudioSafety::errorCode(*error);
            }
        }
        failure.bridgeReady = c.processTapBackend().restartPlaybackReady();
        failure.bridgeDetails = c.processTapBackend().restartPlaybackDetails();
        failure.incomingAcknowledged = run->incomingAcknowledged;
        const AudioOutputDeviceInfo* current = currentDevice(c);
        failure.outputMatches = current && current->uid == session.snapshot().outputUID;
        RestartPlaybackDiagnostics::record(failure, session.token());
        session.clock()->request(QuitAudioHandoff::Intent::release);
        if (services_.protection && services_.protectionCaller) {
            // Copied out so that the closure does not need `this`. The run below is not waited
            // for, so both objects must outlive it, and its result changes nothing here.
            const TerminalAudioProtection* protection = services_.protection;
            Executor* caller = services_.protectionCaller;
            TerminalAudioDeadline::run(
                services_.scheduler, std::chrono::milliseconds(200),
                [protection, caller](TerminalAudioDeadline::Done finished) {
                    protection->abandon(*caller, [finished] { finished(nullptr); });
                },
                [](Outcome<bool>) {});
        }
    }

    // Success and failure share everything from here on: the sessions are cleared and the backend
    // leaves the hand-over before any level is restored.
    c.clearRestartSessions();
    c.processTapBackend().completeRestartHandoff();
    if (const auto& recovery = session.snapshot().recovery) {
        const AudioOutputDeviceInfo* current = currentDevice(c);
        // The recovery levels were captured on one particular output. On another one they could be
        // far too loud or too quiet, so they are left unused.
        if (current && current->uid == recovery->outputUID) {
            c.restoreApplications(recovery->applications);
            for (const auto& [uid, value] : recovery->independentVolumes) c.independentOutputs().setVolume(uid, value);
            c.saveApplicationSettings(recovery->applications);
            // A native output holds its level in the device, so only a software master has to be
            // set again, at 0 if it was muted.
            if (!c.outputs().supportsNativeVolume()) c.setSoftwareVolume(recovery->muted ? 0.0f : recovery->volume, std::nullopt);
        }
    }
    c.updateOutputProcessing();
    c.updateBridgeForApplicationSettings();
    // A service that has died can no longer end its transition itself: left named as active, it
    // would keep this app's next quit from handing its audio over.
    if (!QuitAudioTransition::alive(session.token(), services_.probe)) QuitAudioTransition::clearActive(session.token());
    recordRoute("restart_resume_end", "completeRestartPlayback(_:)");
    if (run->done) run->done();
}

// ---- Resuming from a restart guardian

struct ControllerRestartAudio::Resume {
    // Guardians that speak transactions take prepareWait, ramp, commitWait; for the others the
    // order is earlierAttempt, releaseWait, earlierRamp. Both ramps share one piece of code in
    // resumeStep.
    enum class Phase { prepareWait, ramp, commitWait, earlierAttempt, releaseWait, earlierRamp };
    RestartAudioSnapshot snapshot;
    std::string token;
    bool rollback = false;
    Done done;
    bool transactional = false;
    Phase phase = Phase::prepareWait;
    std::vector<std::string> guardians;
    // Guardian token to the id of the command sent to it. The guardian has answered when its
    // ack.json holds that same id.
    std::map<std::string, std::string> prepareIDs;
    std::map<std::string, std::string> commitIDs;
    // The guardians that were live when the release was written. The list stays fixed while their
    // answers are awaited, so one that starts later does not hold up the ramp.
    std::vector<std::string> released;
    // Waits used so far, counted against resumeWaitAttempts. During the ramp they add up over all
    // its steps.
    int attempts = 0;
    // The last step written: 0 before the ramp, then 1 to rampSteps.
    int step = 0;
    // The caller's deadline: once it has run out the resume stops at its next step.
    std::shared_ptr<TerminalAudioDeadline::Race> race;
    // The protection was given up meanwhile: the guardians let go and the master came back, so
    // nothing more is written.
    bool abandoned = false;
    bool stopped = false;  // finished for the app's exit: no later step runs
};

void ControllerRestartAudio::commonResumePreparation(const RestartAudioSnapshot& snapshot, Landed landed) {
    ControllerRestartPort& c = services_.controller;
    // Ramps are stopped first, since one still running would write its levels over the silence set
    // below.
    c.cancelVolumeRamps();
    // Any issue ends the resume here, even a bridge that is being replaced. The patience for that
    // begins later, once the resume's own restore may have caused it.
    if (!restartAudioReadinessIssues(snapshot).empty()) return report(landed, false);
    c.restoreApplications(snapshot.applications);
    c.saveApplicationSettings(snapshot.applications);
    c.updateBridgeForApplicationSettings();
    auto landings = Landings::make(std::move(landed));
    // Everything goes to 0 without being remembered, so a crash during the resume leaves the
    // user's stored levels as they were.
    writeRestartMaster(0, false, landings->one());
    writeRestartIndependent(snapshot.independentVolumes, 0, false, landings->one());
    landings->issued();
}

void ControllerRestartAudio::resumeProtectedAudio(const RestartAudioSnapshot& snapshot, const std::string& token,
                                                  bool rollback, Done done) {
    auto run = std::make_shared<Resume>();
    run->snapshot = snapshot;
    run->token = token;
    run->rollback = rollback;
    run->done = std::move(done);
    run->transactional = speaksTransactions(token);
    run->race = TerminalAudioDeadline::current();
    // Kept so that an exit or an abandoned protection can reach the resume between two timers.
    currentResume_ = run;
    try {
        // On the road without commands nothing would answer for a dead guardian, so it is checked
        // up front. With transactions, a missing acknowledgement shows the same.
        if (!run->transactional && !RestartAudioFiles::guardianAlive(token, services_.scheduler.clock(), services_.probe)) {
            throw RestartAudioSafety::failure();
        }
    } catch (...) {
        return failResume(run, std::current_exception());
    }
    commonResumePreparation(snapshot, lifetime_.guard([this, run](bool silenced) {
        if (run->stopped) return;
        if (!silenced) return failResume(run, std::make_exception_ptr(RestartAudioSafety::failure()));
        beginResume(run);
    }));
}

void ControllerRestartAudio::beginResume(const std::shared_ptr<Resume>& run) {
    const Clock& clock = services_.scheduler.clock();
    const RestartAudioSnapshot& snapshot = run->snapshot;
    const std::string& token = run->token;
    try {
        if (run->abandoned || (run->race && run->race->isCancelled())) throw TerminalAudioCancelled();
        if (!run->transactional) {
            run->phase = Resume::Phase::earlierAttempt;
            return sleepThen(resumeWaitInterval, [this, run] { resumeStep(run); });
        }
        // A set, because the resume's own token is normally among the live ones too and must get
        // just one command. Other live guardians are asked as well, since they may hold the same
        // outputs.
        std::set<std::string> candidates{token};
        for (const std::string& live : RestartAudioFiles::liveTokens(clock, services_.probe)) candidates.insert(live);
        for (const std::string& candidate : candidates) {
            if (speaksTransactions(candidate)) run->guardians.push_back(candidate);
        }
        // Written ahead of the commands, so that a guardian reading its command finds a fresh sign
        // of life from this process.
        pulse(*run);
        std::set<std::string> outputs{snapshot.outputUID};
        for (const auto& [uid, volume] : snapshot.independentVolumes) outputs.insert(uid);
        for (const std::string& guardian : run->guardians) {
            // Each command has a new id, so an acknowledgement left from an earlier command cannot
            // be taken for the answer to this one. The set names the master output and every
            // routed output about to be raised.
            RestartAudioFiles::Command command{uuid::makeV4(), "prepare", ownPid(), clock.wallNow(), outputs, run->rollback};
            RestartAudioFiles::write(command, *guardianFile(guardian, "command.json"));
            run->prepareIDs[guardian] = command.id;
        }
        pulse(*run);
        run->phase = Resume::Phase::prepareWait;
        // Called directly, so a quick answer is noticed without one full wait first.
        resumeStep(run);
    } catch (...) {
        failResume(run, std::current_exception());
    }
}

void ControllerRestartAudio::pulse(const Resume& run) {
    const WallTime now = services_.scheduler.clock().wallNow();
    // Repeated while the resume waits and ramps, to show the guardians that this process is still
    // there.
    for (const std::string& guardian : run.guardians) RestartAudioFiles::writePulse(now, *guardianFile(guardian, "host-pulse.json"));
}

bool ControllerRestartAudio::acknowledged(const std::map<std::string, std::string>& ids) const {
    // True for an empty map, so a caller must know that commands were sent before it relies on
    // this. finishResumeForExit tests for that itself.
    return std::all_of(ids.begin(), ids.end(), [](const auto& entry) {
        return readString(entry.first, "ack.json") == entry.second;
    });
}

void ControllerRestartAudio::resumeStep(const std::shared_ptr<Resume>& run) {
    using Phase = Resume::Phase;
    // The single entry for every phase; timers call it again until a phase finishes or throws, and
    // any exception goes to failResume. A stopped run returns here, because the exit has already
    // written its final levels.
    if (run->stopped) return;
    ControllerRestartPort& c = services_.controller;
    const Clock& clock = services_.scheduler.clock();
    const RestartAudioSnapshot& snapshot = run->snapshot;
    auto again = [this, run](Duration delay) { sleepThen(delay, [this, run] { resumeStep(run); }); };
    // One more wait, unless the waits are used up.
    auto waitMore = [&run, &again] {
        // Counts before it compares, so a limit of 3 allows two waits and the third request
        // throws. While the named kill point is held, the limit is put aside.
        if (++run->attempts >= resumeWaitAttempts && !killpoint::holding(killpoint::resumeDeadline)) {
            throw RestartAudioSafety::failure();
        }
        again(resumeWaitInterval);
    };
    auto ready = [&] { return restartAudioReadinessIssues(snapshot).empty(); };
    try {
        // Once the commit is written the guardians' answer decides: one that acknowledges it lets
        // go at the levels this resume raised, so a late stop must not write those outputs silent,
        // with no guardian left to bring them back; the commit wait below ends the resume then.
        // Unanswered, the waits run out as usual. Only a caller that has brought the levels back
        // itself ends the wait.
        const bool stopped = run->abandoned || (run->race && run->race->isCancelled());
        if (stopped && (run->phase != Phase::commitWait || (run->abandoned && !acknowledged(run->commitIDs)))) {
            throw TerminalAudioCancelled();
        }
        switch (run->phase) {
        case Phase::prepareWait:
            // Skipped the first time, as beginResume has pulsed just before.
            if (run->attempts > 0) pulse(*run);
            if (!acknowledged(run->prepareIDs)) return waitMore();
            killpoint::reach(killpoint::resumeAfterPrepareAck);
            run->phase = Phase::ramp;
            // The ramp starts with a full count of waits, however long the acknowledgement took.
            run->attempts = 0;
            run->step = 0;
            [[fallthrough]];
        case Phase::ramp:
        case Phase::earlierRamp: {
            const bool transactional = run->phase == Phase::ramp;
            // Asked again at each step: if an acknowledgement no longer matches, that guardian no
            // longer agrees to the ramp, and raising the level further could work against it.
            if (transactional && !acknowledged(run->prepareIDs)) throw RestartAudioSafety::failure();
            if (const std::vector<std::string> issues = restartAudioReadinessIssues(snapshot); !issues.empty()) {
                // A bridge being replaced (a loaded machine can still be handing over to the one
                // the resume's restore asked for) holds the ramp where it is, within the resume's
                // waits; anything else ends the resume.
                if (!onlyWhileTheBridgeIsReplaced(issues)) throw RestartAudioSafety::failure();
                if (transactional) pulse(*run);
                return waitMore();
            }
            // Counted up before the write, so the first step is already above silence whenever the
            // target is.
            run->step = std::max(run->step, 0) + 1;
            if (transactional) pulse(*run);
            // The next step is scheduled from this one's answer. Slow native writes therefore
            // stretch the ramp instead of piling up behind each other.
            return rampStep(snapshot, run->token, run->step,
                            lifetime_.guard([this, run](bool took) { rampStepLanded(run, took); }));
        }
        case Phase::commitWait:
            if (acknowledged(run->commitIDs)) return finishResume(run, nullptr);
            pulse(*run);
            return waitMore();
        case Phase::earlierAttempt: {
            const AudioOutputDeviceInfo* current = currentDevice(c);
            bool silent = c.volume() == 0;
            if (c.routes().applicationOutputEnabled()) {
                for (const AudioOutputDeviceInfo& output : c.outputs().independentOutputDevices()) {
                    // Only the routed outputs named in the snapshot must be silent, as the ramp
                    // leaves the others alone.
                    if (snapshot.independentVolumes.contains(output.uid) && c.independentOutputs().outputVolume(output) != 0) silent = false;
                }
            }
            // Everything must hold in the same round before the guardians are asked to let go. The
            // process that made the snapshot never passes the pid test, so there the waits run
            // out.
            const bool attemptReady = ownPid() != snapshot.sourcePID && current && current->uid == snapshot.outputUID &&
                                      silent && c.routes().applicationOutputDeviceUIDs() == snapshot.routes &&
                                      RestartAudioFiles::guardianAlive(run->token, clock, services_.probe) && ready();
            if (!attemptReady) return waitMore();
            const std::vector<std::string> live = RestartAudioFiles::liveTokens(clock, services_.probe);
            // Read anew just before the release. If our own guardian has gone from the list,
            // nobody is sure to answer, and nothing is released.
            if (std::find(live.begin(), live.end(), run->token) == live.end()) throw RestartAudioSafety::failure();
            for (const std::string& guardian : live) {
                // Each guardian is sent its own token and answers with the same token in
                // released.json.
                RestartAudioFiles::write(guardian, *guardianFile(guardian, "release.json"));
            }
            run->released = live;
            run->phase = Phase::releaseWait;
            run->attempts = 0;
            [[fallthrough]];
        }
        case Phase::releaseWait: {
            const bool released = std::all_of(run->released.begin(), run->released.end(), [](const std::string& guardian) {
                return readString(guardian, "released.json") == guardian;
            });
            if (!released) return waitMore();
            // Time has passed since the earlier check, and with the guardians gone a wrong output
            // would be raised unguarded.
            if (!ready()) throw RestartAudioSafety::failure();
            run->phase = Phase::earlierRamp;
            run->step = 0;
            // Goes back through the entry, so that a stop is noticed before the first level is
            // written.
            return resumeStep(run);
        }
        }
    } catch (...) {
        failResume(run, std::current_exception());
    }
}

void ControllerRestartAudio::rampStep(const RestartAudioSnapshot& snapshot, const std::string& token, int step,
                                      Landed landed) {
    ControllerRestartPort& c = services_.controller;
    // The last step differs in three ways: its levels are remembered, a natively muted master gets
    // its old level, and muted routed outputs get theirs.
    const bool last = step >= rampSteps;
    const float target = snapshot.muted ? 0.0f : snapshot.volume;
    auto landings = Landings::make(lifetime_.guard([this, snapshot, token, last, landed](bool took) {
        // Only after all the last writes took, so that no write of this ramp still to come puts a
        // restored control back to 0.
        if (took && last) keepMutedOutputLevels(snapshot, token);
        report(landed, took);
    }));
    if (last && snapshot.muted && !c.outputs().supportsSoftwareVolume() && c.outputs().supportsNativeVolume()) {
        // A master the user muted natively keeps its level: muted first, then its old level.
        c.setMuted(true, nullptr);
        c.writeNativeMasterVolume(std::clamp(snapshot.volume, 0.0f, c.maximumAllowedVolume()), true, false,
                                  landings->one());
    } else {
        // A muted master has a target of 0 and so stays silent through the whole ramp.
        writeRestartMaster(RestartAudioSafetyPolicy::ramp(target, step, rampSteps), last, landings->one());
    }
    // Linear: a quarter of the way through the steps, an output stored at 0.8 stands at 0.2.
    writeRestartIndependent(snapshot.independentVolumes, static_cast<float>(step) / static_cast<float>(rampSteps), last,
                            landings->one());
    landings->issued();
}

void ControllerRestartAudio::rampStepLanded(const std::shared_ptr<Resume>& run, bool took) {
    // Finished for the app's exit meanwhile: its last step is written already.
    if (run->stopped) return;
    try {
        // One failed write ends the whole resume, and failResume takes every output back to 0
        // rather than leave some raised and others not.
        if (!took) throw RestartAudioSafety::failure();
        if (run->step == 20) killpoint::reach(killpoint::resumeAtRampStep20);
        if (run->step < rampSteps) return sleepThen(rampInterval, [this, run] { resumeStep(run); });
        // On the road without commands the guardians have already let go, so there is nothing to
        // commit.
        if (run->phase != Resume::Phase::ramp) return sleepThen(rampInterval, [this, run] { finishResume(run, nullptr); });
        sleepThen(rampInterval, [this, run] {
            try {
                if (run->abandoned || (run->race && run->race->isCancelled())) throw TerminalAudioCancelled();
                // Checked once more after the last interval, because a commit tells the guardians
                // to give up their watch at the present levels.
                if (!restartAudioReadinessIssues(run->snapshot).empty() || !acknowledged(run->prepareIDs)) {
                    throw RestartAudioSafety::failure();
                }
                pulse(*run);
                const Clock& clock = services_.scheduler.clock();
                for (const std::string& guardian : run->guardians) {
                    RestartAudioFiles::Command command{uuid::makeV4(), "commit", ownPid(), clock.wallNow(), {},
                                                       run->rollback};
                    RestartAudioFiles::write(command, *guardianFile(guardian, "command.json"));
                    // If a later write in this loop throws, failResume sends a hold to the
                    // guardians that have not handed back yet.
                    run->commitIDs[guardian] = command.id;
                }
                killpoint::reach(killpoint::resumeAfterCommitCommand);
                // Changed only after every commit is written. From then on resumeStep lets the
                // guardians' answer, not the caller's deadline, decide.
                run->phase = Resume::Phase::commitWait;
                run->attempts = 0;
                resumeStep(run);
            } catch (...) {
                failResume(run, std::current_exception());
            }
        });
    } catch (...) {
        failResume(run, std::current_exception());
    }
}

void ControllerRestartAudio::keepMutedOutputLevels(const RestartAudioSnapshot& snapshot, const std::string& token) {
    // The snapshot records a muted routed output at 0, so the ramp leaves its controls at 0 as
    // well. This takes the level beneath the mute from the guardian's backup, so that unmuting
    // later gives the user's level and not silence.
    ControllerRestartPort& c = services_.controller;
    const std::optional<fs::path> folder = RestartAudioFiles::folder(RestartAudioFiles::FolderKind::guardian, token);
    if (!folder || !c.routes().applicationOutputEnabled()) return;
    AudioHardware& hardware = c.hardware();
    const std::vector<RestartNativeVolumeBackup> backups = RestartNativeVolumeBackup::backups(*folder);
    for (const AudioOutputDeviceInfo& device : c.outputs().independentOutputDevices()) {
        const auto target = snapshot.independentVolumes.find(device.uid);
        if (target == snapshot.independentVolumes.end() || target->second != 0 || !device.supportsNativeVolume) continue;
        const std::optional<PropertyAddress> mute = OutputDeviceCatalogue::writableMuteAddress(hardware, device.id);
        // An output without a mute control gets a failed status here and is passed over below. It
        // must still be muted at this moment, or writing the level would make it sound.
        const AudioResult<std::uint32_t> muted =
            mute ? hardware.property<std::uint32_t>(device.id, *mute) : AudioResult<std::uint32_t>{status::unspecified, 0};
        if (!muted.ok() || muted.value == 0) continue;
        const auto backup = std::find_if(backups.begin(), backups.end(), [&](const auto& b) { return b.uid == device.uid; });
        if (backup == backups.end()) continue;
        std::vector<std::pair<PropertyAddress, float>> controls;
        for (const RestartNativeVolumeBackup::Control& control : backup->controls) {
            const PropertyAddress address{control.selector, control.scope, control.element};
            const AudioResult<float> now = hardware.property<float>(device.id, address);
            // A control set since the guardian let go keeps its level.
            if (now.ok() && now.value == 0.0f) controls.emplace_back(address, control.value);
        }
        // Remembered, the mute left alone, in turn after every write asked for before.
        if (!controls.empty()) c.independentOutputs().writeNativeControls(device, controls, true, std::nullopt, true);
    }
}

void ControllerRestartAudio::finishResumeForExit() {
    const std::shared_ptr<Resume> run = currentResume_;
    if (run && !run->stopped && !run->abandoned) {
        // Set first, so that steps and answers still under way find the run finished and write
        // nothing over the levels below.
        run->stopped = true;
        using Phase = Resume::Phase;
        // Once the guardians have acknowledged the prepare, the levels are ours to bring back.
        const bool handedBack =
            run->phase == Phase::prepareWait && !run->prepareIDs.empty() && acknowledged(run->prepareIDs);
        // A ramp caught halfway jumps straight to its last step, or the app would exit with the
        // outputs partly raised. Before the guardians acknowledge, the levels are left to them,
        // and after the last step they are already in place.
        const bool ramping = (run->phase == Phase::ramp || run->phase == Phase::earlierRamp) && run->step > 0 &&
                             run->step < rampSteps;
        if (handedBack || ramping) rampStep(run->snapshot, run->token, rampSteps, nullptr);
    }
    // What follows a write's answer (a master's mute lifted once its level landed, a muted routed
    // output given its level back) runs here, as the main loop may already have stopped; the
    // relaunch's exit watchdog still ends the process at its own deadline.
    services_.controller.settleNativeWrites(exitWriteLimit);
}

void ControllerRestartAudio::finishResume(const std::shared_ptr<Resume>& run, std::exception_ptr error) {
    // Cleared only if this run is still the current one, so an older run that ends late does not
    // drop a newer one. It comes before `done`, which may start another.
    if (currentResume_ == run) currentResume_.reset();
    run->done(error);
}

void ControllerRestartAudio::restoreMasterAfterAbandonedResume() {
    // The run itself ends at its next step, which sees this mark; failResume then writes no
    // silence over the levels that came back.
    if (currentResume_) currentResume_->abandoned = true;
    ControllerRestartPort& c = services_.controller;
    // A native master came back from the guardians' backups.
    if (!c.outputs().supportsSoftwareVolume()) return rereadNativeMaster();
    // With no remembered level the master stays where it is, as there is nothing to go back to.
    const std::optional<float> remembered = c.rememberedSoftwareVolume();
    if (remembered) c.setSoftwareVolume(std::clamp(*remembered, 0.0f, c.maximumAllowedVolume()), std::nullopt);
}

void ControllerRestartAudio::rereadNativeMaster() {
    ControllerRestartPort& c = services_.controller;
    // The device's level was changed outside the controller, whose own reading has to be brought
    // up to date.
    if (c.outputs().supportsNativeVolume()) c.refresh(false);
}

void ControllerRestartAudio::failResume(const std::shared_ptr<Resume>& run, std::exception_ptr error) {
    // The levels have been brought back by then, so neither a hold nor silence may be written over
    // them.
    if (run->abandoned) return finishResume(run, error);
    const Clock& clock = services_.scheduler.clock();
    if (run->transactional) {
        // The hold goes to the resume's own guardian even if it no longer counts as live, and to
        // the other live ones, which may have had a prepare or commit from this resume.
        std::set<std::string> tokens{run->token};
        for (const std::string& live : RestartAudioFiles::liveTokens(clock, services_.probe)) tokens.insert(live);
        for (const std::string& guardian : tokens) {
            // A hold written over an acknowledged commit would make that ending guardian look live again.
            if (!speaksTransactions(guardian) || RestartAudioFiles::handedBack(guardian)) continue;
            if (const auto file = guardianFile(guardian, "command.json")) {
                // tryWrite, so that one folder that cannot be written keeps neither the other
                // guardians from their hold nor the outputs from being silenced below.
                RestartAudioFiles::tryWrite(RestartAudioFiles::Command::hold(ownPid(), clock.wallNow()), *file);
            }
        }
    } else {
        // A silencer that cannot start must not stop the writes to 0 that follow, so its error is
        // dropped and the caller still gets the one that ended the resume.
        try {
            services_.controller.startRestartFailureSilencer();
        } catch (...) {
        }
    }
    // The caller hears of the failure once the levels are back at 0.
    auto landings = Landings::make(lifetime_.guard([this, run, error](bool) { finishResume(run, error); }));
    // Not remembered, so the levels the user chose survive a failed resume.
    writeRestartMaster(0, false, landings->one());
    writeRestartIndependent(run->snapshot.independentVolumes, 0, false, landings->one());
    landings->issued();
}

}  // namespace tessaly
