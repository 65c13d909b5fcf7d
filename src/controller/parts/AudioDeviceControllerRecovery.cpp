// The engine on the current output: its start with a protected volume and its stop, the result of
// a start, the automatic recovery of a failed one, and the diagnostics record.

#include "controller/AudioDeviceController.h"

#include "controller/outputs/BridgeRecoveryPolicy.h"
#include "controller/outputs/OutputDeviceCatalogue.h"
#include "controller/outputs/ProtectedInitialVolume.h"
#include "controller/SettingsKeys.h"
#include "foundation/l10n/L10n.h"
#include "foundation/settings/SettingsStore.h"
#include "model/health/AppHealthMonitor.h"

#include <algorithm>

namespace tessaly {
namespace {

// Length of the fade after an output switch with protection on; a held output whose request names
// no fade falls back to it too.
constexpr double deviceSwitchFadeSeconds = 0.45;
// Used when the caller asks for a fade on a start that is no output switch.
constexpr double startupFadeSeconds = 0.8;

// The applications a restart snapshot hands over, with the process objects that still exist.
std::vector<ApplicationTapConfiguration> restartApplications(AudioHardware& hardware, const QuitAudioSnapshot& snapshot,
                                                             const std::vector<AudioOutputDeviceInfo>& outputs) {
    std::vector<ApplicationTapConfiguration> applications;
    for (const QuitAudioSnapshot::Application& application : snapshot.applications) {
        ApplicationTapConfiguration configuration;
        configuration.bundleID = application.bundleID;
        for (std::uint32_t object : application.processObjectIDs) {
            // The PID itself is not used: a readable property is the test that the process object
            // still exists.
            if (hardware.property<std::int32_t>(object, {selector::processPID}).ok()) {
                configuration.processObjectIDs.push_back(object);
            }
        }
        // An application whose objects are all gone is left out, so no configuration is handed
        // over with nothing to capture.
        if (configuration.processObjectIDs.empty()) continue;
        configuration.gain = application.gain;
        configuration.tone = application.tone;
        configuration.outputVolume = application.outputVolume;
        if (application.outputUID) {
            // The snapshot names the output by UID, while the configuration needs the present
            // device ID. If that UID is not listed, the application is still handed over, but
            // without an output of its own.
            const auto output = std::find_if(outputs.begin(), outputs.end(),
                                             [&](const AudioOutputDeviceInfo& device) { return device.uid == *application.outputUID; });
            if (output != outputs.end()) configuration.outputDeviceID = output->id;
        }
        applications.push_back(std::move(configuration));
    }
    return applications;
}

}  // namespace

// Asked before gains, output processing or a fade are sent to the engine. A running bridge is not
// enough: a quit handoff or held restart playback also keeps these updates back.
bool AudioDeviceController::handsWorkToRunningBridge() const {
    return !processTapBackend_.hasQuitHandoff() && !restartPlaybackHeld() && processTapBackend_.hasRunningBridge();
}

// Gathers everything the engine needs into one request and passes it to the backend with two
// callbacks: one tells whether the output is still wanted, the other takes the outcome to
// handleStartResult(). Nothing here treats the start as done. An output switch never takes the
// early return below.
void AudioDeviceController::startProcessTapBridge(std::uint32_t outputDevice, float initialVolume, bool fadeIn,
                                                  bool isDeviceSwitch) {
    if (!isDeviceSwitch && capturePlan_.rebuildsPaused()) {
        // A rebuild on this output was refused lately and the bridge before it plays on: whatever
        // asks now waits for the next try with the rest.
        const auto running = processTapBackend_.running();
        // A bridge on another output does not count: this output would stay without an engine, so
        // the start goes ahead.
        if (running && running->isRunning && running->outputDeviceID == outputDevice) return scheduleApplicationListRebuild();
    }
    for (const AudioOutputDeviceInfo& output : outputState_.independentOutputDevices()) independentOutputs_.protect(output);

    const std::shared_ptr<const RestartPlaybackSession> session = services_.restartSessions.current();
    ProcessTapBridgeRequest request;
    request.outputDeviceID = outputDevice;
    // With native volume the device itself sets the level, so the mixer stays at 1.0. Otherwise
    // the mixer is the volume control: an initial volume of 0.3 starts it at 0.3.
    request.mixer.initialVolume = outputState_.supportsNativeVolume() ? 1.0f : initialVolume;
    // During a restart session the applications come from its snapshot, and further down so does
    // the output processing, instead of the current plan and settings.
    request.applications = session ? restartApplications(hardware_, session->snapshot(), outputState_.outputDevices())
                                   : capturePlan_.tapConfigurations();
    request.bypassedProcessObjectIDs = capturePlan_.bypassed();
    // A restart session gets no fade. Otherwise a switch fades over 0.45 s if protection is on and
    // not at all if it is off, even when fadeIn is set; any other start fades over 0.8 s if fadeIn
    // is set.
    if (!session) {
        if (isDeviceSwitch) {
            if (soundOptions_.deviceSwitchProtectionEnabled()) request.mixer.fadeInDuration = deviceSwitchFadeSeconds;
        } else if (fadeIn) {
            request.mixer.fadeInDuration = startupFadeSeconds;
        }
    }
    // Holding makes sense only where the device level has to be written before sound is let
    // through. It also needs a fade, because handleStartResult() ends the hold with one; a restart
    // session has none and so never holds.
    request.mixer.holdInitialOutput = outputState_.supportsNativeVolume() && isDeviceSwitch && request.mixer.fadeInDuration.has_value();
    request.mixer.transitionProtectionEnabled = soundOptions_.suddenChangeProtectionEnabled();
    request.mixer.outputProcessing = session ? session->snapshot().processing : outputProcessingConfiguration();
    request.deferInitialMute = false;

    // The answer comes back through the reference because the guarded call may not run at all:
    // once the controller is gone, the false set by the caller stands and the start counts as
    // outdated.
    auto stillCurrent = lifetime_.guard([this, outputDevice](bool& valid) { valid = outputState_.deviceID() == outputDevice; });
    // The fade, the hold and both lists are copied here, before the request is moved away below,
    // so the result is judged by what was asked for and not by the plan as it is later.
    auto completion = lifetime_.guard(
        [this, outputDevice, initialVolume, fade = request.mixer.fadeInDuration, held = request.mixer.holdInitialOutput,
         applications = request.applications, bypassed = request.bypassedProcessObjectIDs](
            const ProcessTapBackendStartResult& result) {
            handleStartResult(outputDevice, initialVolume, fade, held, applications, bypassed, result);
        });
    processTapBackend_.replace(
        std::move(request),
        [stillCurrent]() mutable {
            bool valid = false;
            stillCurrent(valid);
            return valid;
        },
        std::move(completion));
}

// The engine and the plan's record of it go together; otherwise the plan would go on describing a
// bridge that has been stopped.
void AudioDeviceController::stopProcessTapBridge() {
    processTapBackend_.stop();
    capturePlan_.forgetRunningBridge();
}

void AudioDeviceController::handleStartResult(std::uint32_t outputDevice, float initialVolume,
                                              std::optional<double> fadeIn, bool heldInitialOutput,
                                              std::vector<ApplicationTapConfiguration> applications,
                                              std::vector<std::uint32_t> bypassed,
                                              const ProcessTapBackendStartResult& result) {
    // A late result, success or failure, is dropped unless both the controller and the system are
    // still on the output it was started for. Otherwise it would change the volume, errors and
    // retries of a different output.
    if (outputState_.deviceID() != outputDevice || systemDefaultOutput() != outputDevice) return;

    if (!result.succeeded()) {
        outputLoss_.startFailed();
        const auto kept = processTapBackend_.running();
        // While an output is lost, the earlier bridge is not accepted as a substitute, and the
        // failure takes the full path with error and retry.
        if (kept && kept->isRunning && kept->outputDeviceID == outputDevice && !outputLoss_.lostOutputUID()) {
            // The set-up before it plays on and keeps every application it captures under control;
            // only what the new one would have added waits for another try.
            capturePlan_.noteRefused(*result.failureMessage);
            scheduleApplicationListRebuild();
            // The success path, which normally sends the gains, is not reached, so the bridge that
            // stays gets the current ones here.
            if (handsWorkToRunningBridge()) processTapBackend_.applyApplicationGains(capturePlan_.gains(), outputState_.deviceID());
            return;
        }
        services_.health.recordBridgeStartupFailure();
        // Software volume needs an engine to apply it, so after a failure it is offered only if a
        // bridge is still running.
        outputState_.setSupportsSoftwareVolume(!outputState_.supportsNativeVolume() && processTapBackend_.hasRunningBridge());
        isDirectOutput_ = !processTapBackend_.hasBridge();
        publish(errorMessage_, result.failureMessage, &AudioDeviceController::errorMessageChanged);
        // Set before the retry is scheduled, because scheduleBridgeRecovery() copies it into the
        // diagnostics.
        lastBridgeError_ = result.failureMessage;
        scheduleBridgeRecovery();
        logger_.error("Process Tap startup failed: " + *result.failureMessage);
        return;
    }

    if (heldInitialOutput) {
        // The new output stays silent until its level is written, then fades in. Writing the
        // level back is no gesture of the user's: a mute set on the output stays.
        masterVolume_.writeNativeVolume(std::clamp(initialVolume, 0.0f, masterVolume_.maximumAllowedVolume()), false);
        if (handsWorkToRunningBridge()) processTapBackend_.startDeviceSwitchFade(fadeIn.value_or(deviceSwitchFadeSeconds));
    }

    // Records the lists the request was built from, which may differ from what the plan wants by
    // now.
    capturePlan_.bridgeStarted(applications, bypassed);
    outputState_.setSupportsSoftwareVolume(!outputState_.supportsNativeVolume());
    if (handsWorkToRunningBridge()) {
        // The request was filled in before the start, and settings may have changed since, so the
        // current processing and gains are sent again.
        processTapBackend_.applyOutputProcessing(outputProcessingConfiguration());
        processTapBackend_.applyApplicationGains(capturePlan_.gains(), outputState_.deviceID());
    }
    if (!outputState_.supportsNativeVolume()) masterVolume_.showSoftwareLevel(initialVolume);
    isDirectOutput_ = false;
    publish(errorMessage_, std::optional<std::string>(), &AudioDeviceController::errorMessageChanged);

    // This start may be the one that moves playback to a substitute after an output was lost. Its
    // fade is begun before the route is reported as playing.
    if (outputLoss_.takeRouteStarted(outputDevice)) {
        if (soundOptions_.deviceSwitchProtectionEnabled() && handsWorkToRunningBridge()) {
            processTapBackend_.startDeviceSwitchFade(deviceSwitchFadeSeconds);
        }
        outputLoss_.routePlaying(OutputDeviceCatalogue::deviceUID(hardware_, outputDevice));
    }
    // Comes after the level, processing and gains, so that nothing is heard before they are set.
    // The system's output is read again because it may have moved during the steps above.
    if (outputLoss_.handsSilenceOverOn(outputDevice) && systemDefaultOutput() == outputDevice) outputLoss_.releaseSilence();
    // A pending retry is no longer needed; the count stays until a refresh sees the engine play.
    bridgeRecoveryScope_.cancel();
    bridgeRecoveryTask_.cancel();
    logger_.info("Process Tap software volume started for " + outputState_.deviceName());
}

// Collects the stored, measured and current levels and leaves the choice to
// ProtectedInitialVolume::choose(). This is more than a query: the list of known outputs may be
// written back to the settings.
float AudioDeviceController::protectedInitialVolume(std::uint32_t output, bool isDeviceSwitch, bool usesSoftwareVolume) {
    ProtectedInitialVolume::Input input;
    if (const auto session = services_.restartSessions.current()) {
        const std::optional<RestartAudioSnapshot>& recovery = session->snapshot().recovery;
        // The level from before the restart is carried over only to the same output. A muted
        // snapshot counts as 0, whatever volume it holds: 0.4 and muted gives 0.
        if (recovery && outputState_.currentDeviceUID() && *outputState_.currentDeviceUID() == recovery->outputUID) {
            input.restartCarryOver = recovery->muted ? 0.0f : recovery->volume;
        }
    }
    // Without a current UID a name is made from the device ID, for example "audio-device-42" for
    // output 42.
    input.listedUID = outputState_.currentOutputUID().value_or("audio-device-" + std::to_string(output));
    input.deviceVolumeMemoryEnabled = deviceMemoryActions_.deviceVolumeMemoryEnabled();
    for (const auto& [uid, value] : read(settings_, keys::deviceVolumes)) {
        // Stored entries that are not numbers are skipped, as if nothing were remembered for that
        // output.
        if (value.isNumber()) input.deviceVolumes[uid] = static_cast<float>(*value.toDouble());
    }
    input.measuredVolume = usesSoftwareVolume ? readOptional(settings_, keys::softwareVolume)
                                              : masterVolume_.readNativeVolume(output);
    // A missing list stays unset, which choose() can tell apart from a list that is empty.
    if (auto known = readOptional(settings_, keys::knownOutputDeviceUIDs)) input.knownUIDs.emplace(known->begin(), known->end());
    input.hasExistingInstallation = contains(settings_, keys::softwareVolume);
    input.usesSoftwareVolume = usesSoftwareVolume;
    input.routeTransitionVolume = routeTransitionVolume_;
    input.defaultDeviceVolume = outputPreferences_.defaultDeviceVolume();
    input.currentVolume = masterVolume_.volume();
    input.isDeviceSwitch = isDeviceSwitch;
    input.maximumVolumeEnabled = soundOptions_.maximumVolumeEnabled();
    input.maximumAllowedVolume = masterVolume_.maximumAllowedVolume();

    const ProtectedInitialVolume::Result result = ProtectedInitialVolume::choose(input);
    if (result.knownOutputDeviceUIDs) write(settings_, keys::knownOutputDeviceUIDs, *result.knownOutputDeviceUIDs);
    return result.volume;
}

// Plans one retry at a time. A failed start leads here, the timer to runBridgeRecovery(), and that
// to another start; each further failure comes back with a higher count until the policy gives no
// more delay.
void AudioDeviceController::scheduleBridgeRecovery() {
    if (bridgeRecoveryTask_.isActive() || !permissionIntroduction_.hasCompletedPermissionIntroduction() || outputState_.deviceID() == 0 || !outputState_.isControlEnabled()) {
        return;
    }
    // The policy sees the count before it is raised: the first failure asks with 0, and the
    // diagnostics then show 1.
    const BridgeRecoveryPolicy::Step step = BridgeRecoveryPolicy::next(bridgeRecoveryAttemptCount_);
    // No timer is set and the count stays as it is, so later failures end here too until the count
    // is reset.
    if (!step.delaySeconds) {
        AudioDiagnostics diagnostics = diagnosticsReport_.diagnostics();
        diagnostics.recoveryStatus = step.statusText;
        diagnostics.lastRecoveryError = lastBridgeError_;
        diagnosticsReport_.publish(std::move(diagnostics));
        publish(errorMessage_, std::optional<std::string>(BridgeRecoveryPolicy::pausedMessage()),
                &AudioDeviceController::errorMessageChanged);
        logger_.error("Automatic Process Tap recovery paused after repeated failures");
        return;
    }
    ++bridgeRecoveryAttemptCount_;
    services_.health.recordRecoveryAttempt();
    // Starts from the last published record, so fields not set here keep their values, the sound
    // system's among them when there is no notice.
    AudioDiagnostics diagnostics = diagnosticsReport_.diagnostics();
    diagnostics.recoveryStatus = step.statusText;
    diagnostics.recoveryAttemptCount = bridgeRecoveryAttemptCount_;
    diagnostics.lastRecoveryError = lastBridgeError_;
    if (const std::optional<SoundSystemNotice> soundSystem = soundSystemNotice()) {
        diagnostics.soundSystem = soundSystem->name;
        diagnostics.soundSystemSimulated = soundSystem->simulated;
    }
    diagnosticsReport_.publish(std::move(diagnostics));

    // The timer carries the task number, the generation and the output, so that it can recognise
    // on firing that it has been overtaken.
    const std::uint64_t task = bridgeRecoveryTask_.begin();
    const std::uint64_t generation = bridgeRecoveryScope_.generation();
    const std::uint32_t output = outputState_.deviceID();
    bridgeRecoveryTask_.timer = services_.scheduler.after(
        std::chrono::seconds(*step.delaySeconds),
        lifetime_.guard([this, task, generation, output] { runBridgeRecovery(task, generation, output); }));
}

void AudioDeviceController::runBridgeRecovery(std::uint64_t task, std::uint64_t generation, std::uint32_t output) {
    if (bridgeRecoveryTask_.number() != task || bridgeRecoveryScope_.generation() != generation) return;
    // Must come before the start below: while the task counts as active, scheduleBridgeRecovery()
    // returns at once and a failed retry would get no successor.
    bridgeRecoveryTask_.finish();
    if (outputState_.deviceID() != output || !outputState_.isControlEnabled()) return;
    // The system has moved to another output, so the state is read anew instead of starting the
    // engine on the old one.
    if (systemDefaultOutput() != output) {
        refresh(false);
        return;
    }
    if (!outputLoss_.admitsRetryOn(output)) return;
    // Uses the volume as it is now, not that of the failed start. As this is no output switch,
    // paused rebuilds may still turn it into a wait.
    startProcessTapBridge(output, masterVolume_.volume(), false, false);
}

// With resetFailures false the count and last error survive, so the next failure goes on from the
// same step; with true it begins again at the first.
void AudioDeviceController::cancelBridgeRecovery(bool resetFailures) {
    bridgeRecoveryScope_.cancel();
    bridgeRecoveryTask_.cancel();
    if (resetFailures) {
        bridgeRecoveryAttemptCount_ = 0;
        lastBridgeError_.reset();
    }
}

void AudioDeviceController::updateDiagnostics() {
    // A waiting retry takes precedence over the fallback's status; an empty text means neither
    // applies, and each branch below then fills in its own.
    const std::string recoveryStatus = bridgeRecoveryTask_.isActive() ? L10n::text("等待自动恢复")
                                       : outputLoss_.fallbackStatus() ? *outputLoss_.fallbackStatus()
                                                                      : std::string();
    AudioDiagnostics diagnostics;
    if (std::optional<AudioDiagnostics> running = processTapBackend_.diagnostics()) {
        // The engine's own record is the base here, and the lines below replace single fields.
        // Night mode names the processing mode ahead of channel processing; with neither, the
        // engine's text stays.
        diagnostics = *running;
        diagnostics.channelCount = OutputDeviceCatalogue::outputChannelCount(hardware_, outputState_.deviceID());
        if (soundOptions_.nightModeEnabled()) diagnostics.processingMode = L10n::text("均衡音量软件处理");
        else if (outputProcessingConfiguration().requiresProcessing()) diagnostics.processingMode = L10n::text("声道软件处理");
        diagnostics.recoveryStatus = recoveryStatus.empty() ? L10n::text("正常") : recoveryStatus;
    } else {
        diagnostics.processingMode = outputState_.supportsNativeVolume() ? L10n::text("设备原生音量")
                                     : isDirectOutput_     ? L10n::text("高音质系统直通")
                                                           : L10n::text("等待处理");
        const AudioOutputDeviceInfo* listed = outputState_.listedOutput(outputState_.deviceID());
        diagnostics.sampleRate = listed ? listed->sampleRate : 0;
        // Device ID 0 means there is no output, so the hardware is not asked.
        diagnostics.channelCount = outputState_.deviceID() == 0 ? 0 : OutputDeviceCatalogue::outputChannelCount(hardware_, outputState_.deviceID());
        // Without an engine the record starts empty, so the count is carried over from the last
        // one published and does not drop back.
        diagnostics.protectedTransitionCount = diagnosticsReport_.diagnostics().protectedTransitionCount;
        // An error with no retry waiting, as after recovery has paused, is shown as needing
        // recovery.
        diagnostics.recoveryStatus = !recoveryStatus.empty() ? recoveryStatus
                                     : lastBridgeError_     ? L10n::text("需要恢复")
                                                            : L10n::text("正常");
    }
    // Set for both branches: the count and error are kept by the controller and replace whatever
    // the engine's record holds.
    diagnostics.recoveryAttemptCount = bridgeRecoveryAttemptCount_;
    diagnostics.lastRecoveryError = lastBridgeError_;
    diagnosticsReport_.publish(std::move(diagnostics));
}

}  // namespace tessaly
