// The engine bridge's life on the current output: its start with a protected volume and its stop,
// the result of a start, the automatic recovery of a failed one, the in-place hand-over of changed
// settings, the capture rebuild a changed application list asks for, and the diagnostics record.

#include "controller/bridge/EngineBridge.h"

#include "controller/SettingsKeys.h"
#include "controller/applications/ApplicationTapRebuildPolicy.h"
#include "controller/applications/StoredApplicationSettings.h"
#include "controller/components/applications/ApplicationList.h"
#include "controller/components/applications/ApplicationRoutes.h"
#include "controller/components/keys/PermissionIntroductionFlow.h"
#include "controller/components/memory/DeviceMemoryActions.h"
#include "controller/components/maintenance/DiagnosticsReport.h"
#include "controller/components/sound/EqualizerStores.h"
#include "controller/components/outputs/IndependentOutputs.h"
#include "controller/components/memory/LiveDeviceSettings.h"
#include "controller/components/outputs/MasterVolume.h"
#include "controller/components/outputs/OutputPreferences.h"
#include "controller/components/outputs/OutputState.h"
#include "controller/components/outputs/OutputSwitch.h"
#include "controller/components/sound/SoundOptions.h"
#include "controller/outputs/BridgeRecoveryPolicy.h"
#include "controller/outputs/OutputDeviceCatalogue.h"
#include "controller/outputs/OutputLoss.h"
#include "controller/outputs/ProtectedInitialVolume.h"
#include "engine/backend/ProcessTapAudioBackend.h"
#include "foundation/l10n/L10n.h"
#include "foundation/settings/SettingsStore.h"
#include "model/health/AppHealthMonitor.h"

#include <algorithm>
#include <utility>

namespace tessaly {
namespace {

// Also used by handleStartResult(), for the fade of a route that starts after an output was lost.
constexpr double deviceSwitchFadeSeconds = 0.45;
constexpr double startupFadeSeconds = 0.8;

// The applications a restart snapshot hands over, with the process objects that still exist.
std::vector<ApplicationTapConfiguration> restartApplications(AudioHardware& hardware, const QuitAudioSnapshot& snapshot,
                                                             const std::vector<AudioOutputDeviceInfo>& outputs) {
    std::vector<ApplicationTapConfiguration> applications;
    for (const QuitAudioSnapshot::Application& application : snapshot.applications) {
        ApplicationTapConfiguration configuration;
        configuration.bundleID = application.bundleID;
        for (std::uint32_t object : application.processObjectIDs) {
            // An object whose process ID can no longer be read is taken as gone. Of the objects
            // 41, 42 and 43, with 42 unreadable, the configuration keeps 41 and 43.
            if (hardware.property<std::int32_t>(object, {selector::processPID}).ok()) {
                configuration.processObjectIDs.push_back(object);
            }
        }
        // With no object left there is nothing to capture, so the application is left out
        // entirely.
        if (configuration.processObjectIDs.empty()) continue;
        configuration.gain = application.gain;
        configuration.tone = application.tone;
        configuration.outputVolume = application.outputVolume;
        // The snapshot names the output by UID, and the device ID is looked up in the present
        // list. An output that is not listed leaves outputDeviceID at its default, and the
        // application is still handed over.
        if (application.outputUID) {
            const auto output = std::find_if(outputs.begin(), outputs.end(),
                                             [&](const AudioOutputDeviceInfo& device) { return device.uid == *application.outputUID; });
            if (output != outputs.end()) configuration.outputDeviceID = output->id;
        }
        applications.push_back(std::move(configuration));
    }
    return applications;
}

}  // namespace

// captureReadings() takes references out of services_, so the class must declare services_ before
// capturePlan_; members are initialised in the order of their declaration.
EngineBridge::EngineBridge(Services services)
    : services_(std::move(services)),
      capturePlan_(captureReadings(), services_.scheduler.clock(), services_.logger) {
    followComponents();
}

// The readings hold references to the components rather than copies of their state, so the plan
// sees present values each time it asks. The components must therefore outlive the plan.
BridgeCapturePlan::Readings EngineBridge::captureReadings() const {
    const ApplicationList& applications = services_.applications;
    const ApplicationRoutes& routes = services_.routes;
    SettingsStore& settings = services_.settings;
    return {.applications = [&applications]() -> const std::vector<AudioApplication>& { return applications.audioApplications(); },
            .tone = [&routes](const std::string& bundleID) { return routes.applicationTone(bundleID); },
            .outputID = [&routes](const std::string& bundleID) { return routes.applicationOutputID(bundleID); },
            .outputVolume = [&routes](const std::string& bundleID) { return routes.applicationOutputVolume(bundleID); },
            .awaitedGains = [&settings, &applications] {
                // Volumes and mutes are read from the settings at each call, so values saved since
                // the last one are taken into account.
                return ApplicationTapRebuildPolicy::awaitedGains(StoredApplicationSettings::volumes(settings),
                                                                 StoredApplicationSettings::muted(settings),
                                                                 applications.audioApplications());
            }};
}

// Each connection has subscriptions_ as its context object. Qt drops the connections when that
// object is destroyed, which keeps the captured this from being used afterwards.
void EngineBridge::followComponents() {
    QObject::connect(&services_.applications, &ApplicationList::applicationGainChanged, &subscriptions_,
                     [this](const std::string& bundleID) { updateForApplicationGain(bundleID); });
    QObject::connect(&services_.independentOutputs, &IndependentOutputs::gainsChanged, &subscriptions_,
                     [this] { updateForApplicationSettings(); });
    QObject::connect(&services_.independentOutputs, &IndependentOutputs::processingChanged, &subscriptions_,
                     [this] { updateOutputProcessing(); });
    QObject::connect(&services_.liveDeviceSettings, &LiveDeviceSettings::processingChanged, &subscriptions_,
                     [this] { updateOutputProcessing(); });
    QObject::connect(&services_.liveDeviceSettings, &LiveDeviceSettings::applicationSettingsChanged, &subscriptions_,
                     [this] { updateForApplicationSettings(); });
    QObject::connect(&services_.masterVolume, &MasterVolume::softwareLevelRefused, &subscriptions_,
                     [this](float volume) { start(services_.outputs.deviceID(), volume, false, false); });
    QObject::connect(&services_.masterVolume, &MasterVolume::softwareLevelTaken, &subscriptions_,
                     [this] { forgetDirectOutput(); });
    QObject::connect(&services_.outputSwitch, &OutputSwitch::switchingAway, &subscriptions_, [this] {
        // Recovery ends before the bridge does, so that a retry planned for the old output cannot
        // bring a bridge back after the stop. Resetting the failures lets the next output begin
        // with the full row of attempts.
        cancelRecovery(true);
        services_.masterVolume.cancelRamp();
        stop();
    });
}

EngineBridge::~EngineBridge() = default;

// While a session is current, its snapshot supplies the applications and the processing for
// start(), and the update and rebuild functions below leave the engine alone.
bool EngineBridge::restartPlaybackHeld() const { return services_.restartSessions.current() != nullptr; }

// On an output without native volume this turns false when a start fails and no bridge is left
// running. Changes to application settings and processing then start nothing, and trying again is
// left to the recovery.
bool EngineBridge::controlsOutput() const {
    return services_.outputs.supportsNativeVolume() || services_.outputs.supportsSoftwareVolume();
}

void EngineBridge::forgetFailures() {
    recoveryAttemptCount_ = 0;
    lastError_.reset();
}

void EngineBridge::handOverApplicationGains() {
    if (controlsOutput()) services_.backend.applyApplicationGains(capturePlan_.gains());
}

bool EngineBridge::handsWorkToRunningBridge() const {
    return !services_.backend.hasQuitHandoff() && !restartPlaybackHeld() && services_.backend.hasRunningBridge();
}

// Builds a request from the present settings, or from the restart snapshot while a session is
// held, and passes it to the backend. The outcome arrives through handleStartResult(), so a caller
// must not take the new bridge as running when this returns.
void EngineBridge::start(std::uint32_t outputDevice, float initialVolume, bool fadeIn, bool isDeviceSwitch) {
    // A device switch passes this test by, because the refusal concerned a rebuild on the output
    // being left.
    if (!isDeviceSwitch && capturePlan_.rebuildsPaused()) {
        // A rebuild on this output was refused lately and the bridge before it plays on: whatever
        // asks now waits for the next try with the rest.
        const auto running = services_.backend.running();
        if (running && running->isRunning && running->outputDeviceID == outputDevice) return scheduleApplicationListRebuild();
    }
    for (const AudioOutputDeviceInfo& output : services_.outputs.independentOutputDevices()) services_.independentOutputs.protect(output);

    const std::shared_ptr<const RestartPlaybackSession> session = services_.restartSessions.current();
    ProcessTapBridgeRequest request;
    request.outputDeviceID = outputDevice;
    // With native volume the device sets the level, so the mixer passes the sound on at full
    // level. Applying the volume in both places would lower it twice: 0.5 and 0.5 would leave
    // 0.25.
    request.mixer.initialVolume = services_.outputs.supportsNativeVolume() ? 1.0f : initialVolume;
    request.applications = session ? restartApplications(services_.hardware, session->snapshot(), services_.outputs.outputDevices())
                                   : capturePlan_.tapConfigurations();
    request.bypassedProcessObjectIDs = capturePlan_.bypassed();
    // A bridge that takes the streams over afresh takes each off its output only once it runs
    // there, so no stream falls silent while the bridge is made (a hand-over keeps them muted).
    request.deferInitialMute = !session;
    if (!session) {
        if (isDeviceSwitch) {
            if (services_.soundOptions.deviceSwitchProtectionEnabled()) request.mixer.fadeInDuration = deviceSwitchFadeSeconds;
        } else if (fadeIn && services_.backend.hasBridge()) {
            // The players a first bridge takes over were heard at their levels until then: a fade
            // from silence would be a dip in each, not a softer start.
            request.mixer.fadeInDuration = startupFadeSeconds;
        }
    }
    // Holding needs all three conditions: a native level that can be written only after the start,
    // a change of device, and a fade that lets the sound in again. handleStartResult() does the
    // writing and starts the fade. With switch protection off there is no fade, and so the output
    // is not held either.
    request.mixer.holdInitialOutput = services_.outputs.supportsNativeVolume() && isDeviceSwitch && request.mixer.fadeInDuration.has_value();
    request.mixer.transitionProtectionEnabled = services_.soundOptions.suddenChangeProtectionEnabled();
    // Within a session the processing comes from the same snapshot as the applications, so the two
    // belong to the same moment.
    request.mixer.outputProcessing = session ? session->snapshot().processing : outputProcessingConfiguration();

    // Lets the backend ask whether the output this request was made for is still the selected one.
    // The answer goes through a reference because a guarded call that is dropped has no result to
    // return.
    auto stillCurrent = lifetime_.guard([this, outputDevice](bool& valid) { valid = services_.outputs.deviceID() == outputDevice; });
    // The captures are copies taken from the request, which is moved away below. They record what
    // this start asked for, even if the settings or the application list change before its result
    // arrives.
    auto completion = lifetime_.guard(
        [this, outputDevice, initialVolume, fade = request.mixer.fadeInDuration, held = request.mixer.holdInitialOutput,
         applications = request.applications, bypassed = request.bypassedProcessObjectIDs](
            const ProcessTapBackendStartResult& result) {
            handleStartResult(outputDevice, initialVolume, fade, held, applications, bypassed, result);
        });
    services_.backend.replace(
        std::move(request),
        [stillCurrent]() mutable {
            // This is the answer once the bridge object is gone: the guard drops the call and the
            // value stays false.
            bool valid = false;
            stillCurrent(valid);
            return valid;
        },
        std::move(completion));
}

// Puts off the first bridge while the applications are still being discovered, so that it can
// capture them from the beginning. A restart session brings its own applications and an existing
// bridge already plays, so in those cases the start goes ahead at once.
void EngineBridge::startOnceApplicationsKnown(std::uint32_t outputDevice, float initialVolume, bool fadeIn,
                                              bool isDeviceSwitch, bool discoveryRunning) {
    // At most one start waits: a newer request replaces the older one, whether it goes ahead now
    // or has to wait itself.
    startAwaitingApplications_.reset();
    if (!discoveryRunning || restartPlaybackHeld() || services_.backend.hasBridge()) {
        return start(outputDevice, initialVolume, fadeIn, isDeviceSwitch);
    }
    startAwaitingApplications_ = PendingStart{outputDevice, initialVolume, fadeIn, isDeviceSwitch};
}

bool EngineBridge::applicationsKnown() {
    // Taking the waiting start out before the checks means it is used up either way: one made for
    // an output that is no longer selected is dropped, and a second call finds nothing to start.
    // The result is true only when the waiting start was passed on.
    const std::optional<PendingStart> pending = std::exchange(startAwaitingApplications_, std::nullopt);
    if (!pending || services_.outputs.deviceID() != pending->outputDevice) return false;
    // Another road (the output processing, a rebuild) may have started one meanwhile.
    if (services_.backend.hasBridge()) return false;
    start(pending->outputDevice, pending->initialVolume, pending->fadeIn, pending->isDeviceSwitch);
    return true;
}

void EngineBridge::stop() {
    // A start that still waits has to go too, or applicationsKnown() could make a bridge after
    // this stop. A planned recovery is not touched here; cancelRecovery() ends that.
    startAwaitingApplications_.reset();
    services_.backend.stop();
    capturePlan_.forgetRunningBridge();
}

void EngineBridge::handleStartResult(std::uint32_t outputDevice, float initialVolume, std::optional<double> fadeIn,
                                     bool heldInitialOutput, std::vector<ApplicationTapConfiguration> applications,
                                     std::vector<std::uint32_t> bypassed, const ProcessTapBackendStartResult& result) {
    // A result for an output that is no longer selected, or no longer the system's default, is
    // ignored whether it succeeded or failed, so a late answer cannot change the state of the
    // output now in use.
    if (services_.outputs.deviceID() != outputDevice || OutputDeviceCatalogue::defaultOutputDevice(services_.hardware) != outputDevice) return;

    if (!result.succeeded()) {
        services_.outputLoss.startFailed();
        const auto kept = services_.backend.running();
        // A refused rebuild is no outage while the earlier bridge still runs on this same output:
        // no error is shown and no recovery attempt is counted. When an output has been lost, this
        // path is not taken and the failure counts in full.
        if (kept && kept->isRunning && kept->outputDeviceID == outputDevice && !services_.outputLoss.lostOutputUID()) {
            // The set-up before it plays on and keeps every application it captures under control;
            // only what the new one would have added waits for another try.
            capturePlan_.noteRefused(*result.failureMessage);
            scheduleApplicationListRebuild();
            if (handsWorkToRunningBridge()) services_.backend.applyApplicationGains(capturePlan_.gains());
            return;
        }
        services_.health.recordBridgeStartupFailure();
        // Without native volume, the output keeps a software level only as long as some bridge is
        // still running.
        services_.outputs.setSupportsSoftwareVolume(!services_.outputs.supportsNativeVolume() && services_.backend.hasRunningBridge());
        isDirectOutput_ = !services_.backend.hasBridge();
        // Reported before the recovery is scheduled, because scheduleRecovery() reports its own
        // message once the attempts are used up, and that one should be the last to arrive.
        Q_EMIT errorReported(result.failureMessage);
        // Has to be set before scheduleRecovery(), which copies it into the diagnostics record.
        lastError_ = result.failureMessage;
        scheduleRecovery();
        services_.logger.error("Process Tap startup failed: " + *result.failureMessage);
        return;
    }

    if (heldInitialOutput) {
        // The new output stays silent until its level is written, then fades in. Writing the
        // level back is no gesture of the user's: a mute set on the output stays.
        services_.masterVolume.writeNativeVolume(std::clamp(initialVolume, 0.0f, services_.masterVolume.maximumAllowedVolume()), false);
        if (handsWorkToRunningBridge()) services_.backend.startDeviceSwitchFade(fadeIn.value_or(deviceSwitchFadeSeconds));
    }

    // The plan is given the lists the request was made with, not the present ones, so it knows
    // what the bridge really captures even when applications came or went during the start.
    capturePlan_.bridgeStarted(applications, bypassed);
    services_.outputs.setSupportsSoftwareVolume(!services_.outputs.supportsNativeVolume());
    // Changes made while the start was pending were not handed over, since the update functions
    // return early during an operation. Sending the present processing and gains now brings the
    // new bridge up to date.
    if (handsWorkToRunningBridge()) {
        services_.backend.applyOutputProcessing(outputProcessingConfiguration());
        services_.backend.applyApplicationGains(capturePlan_.gains());
    }
    if (!services_.outputs.supportsNativeVolume()) services_.masterVolume.showSoftwareLevel(initialVolume);
    isDirectOutput_ = false;
    Q_EMIT errorReported(std::nullopt);

    if (services_.outputLoss.takeRouteStarted(outputDevice)) {
        // This fade follows the hand-over of processing and gains above, so it rises towards the
        // present settings rather than those of the request.
        if (services_.soundOptions.deviceSwitchProtectionEnabled() && handsWorkToRunningBridge()) {
            services_.backend.startDeviceSwitchFade(deviceSwitchFadeSeconds);
        }
        services_.outputLoss.routePlaying(OutputDeviceCatalogue::deviceUID(services_.hardware, outputDevice));
    }
    // The default output is read once more just before the silence is released: if the system has
    // moved on by then, the silence stays.
    if (services_.outputLoss.handsSilenceOverOn(outputDevice) &&
        OutputDeviceCatalogue::defaultOutputDevice(services_.hardware) == outputDevice) {
        services_.outputLoss.releaseSilence();
    }
    // A pending retry is no longer needed; the count stays until a refresh sees the engine play.
    recoveryScope_.cancel();
    recoveryTask_.cancel();
    services_.logger.info("Process Tap software volume started for " + services_.outputs.deviceName());
}

// Gathers the facts that ProtectedInitialVolume::choose() decides on and stores the list of known
// outputs when the choice returns a new one. Calling it can therefore change the settings; it is
// not a mere query.
float EngineBridge::protectedInitialVolume(std::uint32_t output, bool isDeviceSwitch, bool usesSoftwareVolume) {
    ProtectedInitialVolume::Input input;
    if (const auto session = services_.restartSessions.current()) {
        const std::optional<RestartAudioSnapshot>& recovery = session->snapshot().recovery;
        // The carried-over level holds only for the output it was recorded on; on another one the
        // remaining inputs decide.
        if (recovery && services_.outputs.currentDeviceUID() && *services_.outputs.currentDeviceUID() == recovery->outputUID) {
            // A mute carries over as level zero: muted at 0.7 gives 0.0, not 0.7.
            input.restartCarryOver = recovery->muted ? 0.0f : recovery->volume;
        }
    }
    // Without a listed UID the device ID stands in for it, so output 73 is looked up as
    // audio-device-73.
    input.listedUID = services_.outputs.currentOutputUID().value_or("audio-device-" + std::to_string(output));
    input.deviceVolumeMemoryEnabled = services_.deviceMemory.deviceVolumeMemoryEnabled();
    for (const auto& [uid, value] : read(services_.settings, keys::deviceVolumes)) {
        if (value.isNumber()) input.deviceVolumes[uid] = static_cast<float>(*value.toDouble());
    }
    // A software level cannot be read from the device, so the last stored one takes the place of a
    // measurement.
    input.measuredVolume = usesSoftwareVolume ? readOptional(services_.settings, keys::softwareVolume)
                                              : services_.masterVolume.readNativeVolume(output);
    // Stays unset when no list was ever stored, which is a different input from a list that is
    // stored but empty.
    if (auto known = readOptional(services_.settings, keys::knownOutputDeviceUIDs)) input.knownUIDs.emplace(known->begin(), known->end());
    // A stored software volume serves as the sign that the application has been used before.
    input.hasExistingInstallation = contains(services_.settings, keys::softwareVolume);
    input.usesSoftwareVolume = usesSoftwareVolume;
    input.defaultDeviceVolume = services_.preferences.defaultDeviceVolume();
    input.currentVolume = services_.masterVolume.volume();
    input.isDeviceSwitch = isDeviceSwitch;
    input.maximumVolumeEnabled = services_.soundOptions.maximumVolumeEnabled();
    input.maximumAllowedVolume = services_.masterVolume.maximumAllowedVolume();

    const ProtectedInitialVolume::Result result = ProtectedInitialVolume::choose(input);
    if (result.knownOutputDeviceUIDs) write(services_.settings, keys::knownOutputDeviceUIDs, *result.knownOutputDeviceUIDs);
    return result.volume;
}

void EngineBridge::scheduleRecovery() {
    // One retry waits at a time: a further failure meanwhile neither counts nor moves the timer.
    // Nothing is planned before the permission introduction is completed, without an output (ID
    // 0), or while output control is off.
    if (recoveryTask_.isActive() || !services_.introduction.hasCompletedPermissionIntroduction() || services_.outputs.deviceID() == 0 || !services_.outputs.isControlEnabled()) {
        return;
    }
    const BridgeRecoveryPolicy::Step step = BridgeRecoveryPolicy::next(recoveryAttemptCount_);
    // A step without a delay means the attempts are used up. The count is left as it is, so later
    // failures end here as well until forgetFailures() resets it.
    if (!step.delaySeconds) {
        AudioDiagnostics diagnostics = services_.diagnostics.diagnostics();
        diagnostics.recoveryStatus = step.statusText;
        diagnostics.lastRecoveryError = lastError_;
        publishDiagnostics(std::move(diagnostics));
        Q_EMIT errorReported(BridgeRecoveryPolicy::pausedMessage());
        services_.logger.error("Automatic Process Tap recovery paused after repeated failures");
        return;
    }
    // Counted when the retry is planned, not when it runs, so one that is cancelled before its
    // time has been counted too.
    ++recoveryAttemptCount_;
    services_.health.recordRecoveryAttempt();
    AudioDiagnostics diagnostics = services_.diagnostics.diagnostics();
    diagnostics.recoveryStatus = step.statusText;
    diagnostics.recoveryAttemptCount = recoveryAttemptCount_;
    diagnostics.lastRecoveryError = lastError_;
    publishDiagnostics(std::move(diagnostics));

    const std::uint64_t task = recoveryTask_.begin();
    const std::uint64_t generation = recoveryScope_.generation();
    const std::uint32_t output = services_.outputs.deviceID();
    recoveryTask_.timer = services_.scheduler.after(
        std::chrono::seconds(*step.delaySeconds),
        lifetime_.guard([this, task, generation, output] { runRecovery(task, generation, output); }));
}

void EngineBridge::runRecovery(std::uint64_t task, std::uint64_t generation, std::uint32_t output) {
    // Both numbers must still match. A successful start and cancelRecovery() each cancel the
    // scope, so a retry planned before that ends here even if its timer still fires.
    if (recoveryTask_.number() != task || recoveryScope_.generation() != generation) return;
    // Finished before the start, because a start that fails calls scheduleRecovery(), which
    // returns at once while this task is active.
    recoveryTask_.finish();
    if (services_.outputs.deviceID() != output || !services_.outputs.isControlEnabled()) return;
    // The system has moved to another output that the selection has not followed yet. A refresh is
    // asked for instead, since handleStartResult() would ignore the result of a start here anyway.
    if (OutputDeviceCatalogue::defaultOutputDevice(services_.hardware) != output) {
        Q_EMIT refreshWanted();
        return;
    }
    if (!services_.outputLoss.admitsRetryOn(output)) return;
    start(output, services_.masterVolume.volume(), false, false);
}

void EngineBridge::cancelRecovery(bool resetFailures) {
    recoveryScope_.cancel();
    recoveryTask_.cancel();
    // Without the reset the count and the last error remain, so a later failure carries on from
    // the step already reached instead of the first delay.
    if (resetFailures) forgetFailures();
}

void EngineBridge::updateDiagnostics() {
    // A waiting retry outranks the fallback status. An empty text means that neither applies, and
    // the branches below then choose their own wording.
    const std::string recoveryStatus = recoveryTask_.isActive()                 ? L10n::text("等待自动恢复")
                                       : services_.outputLoss.fallbackStatus() ? *services_.outputLoss.fallbackStatus()
                                                                               : std::string();
    AudioDiagnostics diagnostics;
    if (std::optional<AudioDiagnostics> running = services_.backend.diagnostics()) {
        diagnostics = *running;
        diagnostics.channelCount = OutputDeviceCatalogue::outputChannelCount(services_.hardware, services_.outputs.deviceID());
        // Equalised volume is named first, even when channel processing is active too. With
        // neither, the mode reported by the backend stands.
        if (services_.soundOptions.nightModeEnabled()) diagnostics.processingMode = L10n::text("均衡音量软件处理");
        else if (outputProcessingConfiguration().requiresProcessing()) diagnostics.processingMode = L10n::text("声道软件处理");
        diagnostics.recoveryStatus = recoveryStatus.empty() ? L10n::text("正常") : recoveryStatus;
    } else {
        diagnostics.processingMode = services_.outputs.supportsNativeVolume() ? L10n::text("设备原生音量")
                                     : isDirectOutput_                         ? L10n::text("高音质系统直通")
                                                                               : L10n::text("等待处理");
        const AudioOutputDeviceInfo* listed = services_.outputs.listedOutput(services_.outputs.deviceID());
        diagnostics.sampleRate = listed ? listed->sampleRate : 0;
        diagnostics.channelCount = services_.outputs.deviceID() == 0 ? 0 : OutputDeviceCatalogue::outputChannelCount(services_.hardware, services_.outputs.deviceID());
        // The record is built afresh, so without a bridge to report the count it is carried over
        // from the last published record instead of falling back to its default.
        diagnostics.protectedTransitionCount = services_.diagnostics.diagnostics().protectedTransitionCount;
        diagnostics.recoveryStatus = !recoveryStatus.empty() ? recoveryStatus
                                     : lastError_             ? L10n::text("需要恢复")
                                                              : L10n::text("正常");
    }
    diagnostics.recoveryAttemptCount = recoveryAttemptCount_;
    diagnostics.lastRecoveryError = lastError_;
    publishDiagnostics(std::move(diagnostics));
}

// Every record names the sound system in use, whatever else it holds.
void EngineBridge::publishDiagnostics(AudioDiagnostics diagnostics) {
    if (const std::optional<SoundSystemNotice> soundSystem = services_.soundSystem ? services_.soundSystem() : std::nullopt) {
        diagnostics.soundSystem = soundSystem->name;
        diagnostics.soundSystemSimulated = soundSystem->simulated;
    }
    services_.diagnostics.publish(std::move(diagnostics));
}

bool EngineBridge::isHealthy() const {
    const auto bridge = services_.backend.running();
    return bridge && bridge->health == ProcessTapHealthStatus::healthy;
}

bool EngineBridge::playsOn(std::uint32_t output) const {
    const auto bridge = services_.backend.running();
    // Stricter than isHealthy(): at least one callback must have run, so a bridge that is set up
    // but has not processed any sound does not count as playing.
    return bridge && bridge->health == ProcessTapHealthStatus::healthy && bridge->callbackCount > 0 &&
           output == services_.outputs.deviceID();
}

bool EngineBridge::checkHealth(std::uint32_t defaultOutput) {
    // Copies of the bridge's state, published by the render thread and read without its lock.
    const auto bridge = services_.backend.running();
    // False does not mean healthy: it also covers a missing or stopped bridge. True is returned
    // only when a running bridge has turned unhealthy and the given default output is the selected
    // one.
    if (!bridge || !bridge->isRunning) return false;
    if (bridge->health == ProcessTapHealthStatus::healthy) {
        // Healthy without a callback proves nothing yet, so the failure count and the last error
        // stay until sound has been processed.
        if (bridge->callbackCount == 0) return false;
        // Recorded only when attempts came before. The reset that follows clears the count, so the
        // next check does not record the same recovery again.
        if (recoveryAttemptCount_ > 0) services_.health.recordRecoverySuccess();
        forgetFailures();
        return false;
    }
    lastError_ = L10n::text("音频处理通道意外停止");
    services_.logger.error(*lastError_);
    services_.outputs.setSupportsSoftwareVolume(false);
    scheduleRecovery();
    return defaultOutput == services_.outputs.deviceID();
}

// Sends just the one changed gain when the running bridge already captures all it should.
// Otherwise, as for a bundle ID without a row, it falls back to updateForApplicationSettings(),
// which hands over the whole set and may start a new bridge.
void EngineBridge::updateForApplicationGain(const std::string& bundleID) {
    const AudioApplication* row = services_.applications.find(bundleID);
    const bool bridgeTakesTheGainAlone = row && !restartPlaybackHeld() && !services_.backend.hasPendingOperation() &&
                                         !services_.outputLoss.holdsSilenceTap() &&
                                         controlsOutput() && handsWorkToRunningBridge() &&
                                         !capturePlan_.needsRebuild(true);
    if (!bridgeTakesTheGainAlone) {
        updateForApplicationSettings();
        return;
    }
    services_.backend.applyApplicationGains({capturePlan_.gain(*row)});
    isDirectOutput_ = false;
}

void EngineBridge::updateForApplicationSettings() {
    if (restartPlaybackHeld() || services_.backend.hasPendingOperation()) return;
    // The vanished current output is being held silent.
    if (services_.outputLoss.holdsSilence()) return;
    for (const AudioOutputDeviceInfo& output : services_.outputs.independentOutputDevices()) services_.independentOutputs.protect(output);
    // The gains go to the running bridge before the question of a rebuild, so applications already
    // captured change at once instead of waiting for a new bridge.
    if (controlsOutput() && handsWorkToRunningBridge()) {
        services_.backend.applyApplicationGains(capturePlan_.gains());
    }
    if (!controlsOutput()) return;
    if (services_.backend.hasBridge()) {
        if (!capturePlan_.needsRebuild(true)) {
            isDirectOutput_ = false;
            return;
        }
        capturePlan_.logRebuild("application-settings");
    }
    // Reached without a bridge or with one that captures the wrong set. Here a changed application
    // setting is reason enough for a first bridge, whereas updateOutputProcessing() first checks
    // that there is something to process.
    start(services_.outputs.deviceID(), services_.masterVolume.volume(), false, false);
    isDirectOutput_ = false;
}

OutputProcessingConfiguration EngineBridge::outputProcessingConfiguration() const {
    OutputProcessingConfiguration configuration;
    configuration.nightModeEnabled = services_.soundOptions.nightModeEnabled();
    configuration.channelBalance = services_.soundOptions.channelBalance();
    configuration.monoOutputEnabled = services_.soundOptions.monoOutputEnabled();
    configuration.swapChannelsEnabled = services_.soundOptions.swapChannelsEnabled();
    configuration.transitionProtectionEnabled = services_.soundOptions.suddenChangeProtectionEnabled();
    configuration.tone = services_.equalizers.toneEqualizer().globalTone();
    // With the boost off the field keeps its default, so a stored boost gain has no effect until
    // the option is switched on.
    if (services_.soundOptions.volumeBoostEnabled()) configuration.volumeBoost = services_.soundOptions.volumeBoostGain();
    configuration.routedConfigurations = services_.independentOutputs.routedProcessingConfigurations();
    return configuration;
}

void EngineBridge::updateOutputProcessing() {
    if (!restartPlaybackHeld() && !services_.backend.hasPendingOperation()) {
        const OutputProcessingConfiguration configuration = outputProcessingConfiguration();
        if (controlsOutput() && handsWorkToRunningBridge()) {
            services_.backend.applyApplicationGains(capturePlan_.gains());
            services_.backend.applyOutputProcessing(configuration);
        } else if (!services_.backend.hasBridge()) {
            const std::vector<AudioBackendApplicationGain> gains = capturePlan_.gains();
            // Volumes are not considered here, only tone and output processing. With flat tones
            // and neutral processing the output stays without a bridge, and a single application
            // with another tone is enough to start one.
            const bool needsProcessing =
                configuration.requiresProcessing() ||
                std::any_of(gains.begin(), gains.end(),
                            [](const AudioBackendApplicationGain& gain) { return gain.tone != ToneParameters::flat(); });
            if (needsProcessing && controlsOutput()) {
                start(services_.outputs.deviceID(), services_.masterVolume.volume(), false, false);
            }
        }
    }
    // Runs even when a restart session or a pending operation kept the engine untouched above, so
    // the changed setting still reaches the device's profile.
    services_.liveDeviceSettings.saveCurrentDeviceProfile();
}

void EngineBridge::scheduleApplicationListRebuild() {
    // Later calls join the rebuild already planned: three changes of the application list within
    // one delay lead to one rebuild, not three.
    if (applicationRebuildTask_.isActive()) return;
    const std::uint64_t number = applicationRebuildTask_.begin();
    applicationRebuildTask_.timer = services_.scheduler.after(
        capturePlan_.rebuildDelay(), lifetime_.guard([this, number] {
            if (applicationRebuildTask_.number() != number) return;
            // Finished first, because the rebuild can lead back to
            // scheduleApplicationListRebuild() through start(), and that call would be lost while
            // this task is active.
            applicationRebuildTask_.finish();
            rebuildForApplicationListIfNeeded();
        }));
}

void EngineBridge::rebuildForApplicationListIfNeeded() {
    if (restartPlaybackHeld() || services_.backend.hasPendingOperation()) return;
    if (services_.outputLoss.holdsSilence()) return;
    if (!controlsOutput()) return;
    if (services_.backend.hasBridge()) {
        // Asked again after the delay, since the list may have changed back meanwhile; the running
        // bridge is then left playing.
        if (!capturePlan_.needsRebuild(true)) return;
        capturePlan_.logRebuild("application-discovery");
    } else if (recoveryTask_.isActive() || recoveryAttemptCount_ > 0) {
        // Starts that failed are retried by the recovery, with its growing delays and its pause;
        // a rebuild every 2 s would retry past both.
        return;
    }
    // Only a rebuild that starts keeps the next one at its distance.
    capturePlan_.noteRebuildStarted();
    start(services_.outputs.deviceID(), services_.masterVolume.volume(), false, false);
}

}  // namespace tessaly
