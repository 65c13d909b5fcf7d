// Master mute, output selection and the resets of the output road.

#include "controller/AudioDeviceController.h"

#include "controller/SettingsKeys.h"
#include "telemetry/core/AppAnalytics.h"
#include "foundation/Identity.h"
#include "foundation/l10n/L10n.h"
#include "foundation/settings/SettingsStore.h"
#include "foundation/text/Uuid.h"

namespace tessaly {

void AudioDeviceController::recordRouteEvent(const std::string& phase, const std::string& source,
                                             std::optional<OutputRouteDiagnostics::Device> target) {
    services_.routeLog.record({.phase = phase,
                                    .source = source,
                                    .operation = uuid::makeV4(),
                                    .before = OutputRouteDiagnostics::current(hardware_, selector::defaultOutputDevice),
                                    .target = std::move(target)});
}

void AudioDeviceController::selectOutputDevice(const AudioOutputDeviceInfo& device, bool recordsUserAction,
                                               const std::string& source) {
    recordRouteEvent("selection_requested", source, OutputRouteDiagnostics::device(hardware_, device.id));
    if (!outputState_.isControlEnabled()) return;
    if (device.uid == identity::outputDriverBundleID || device.uid == identity::developmentOutputDriverBundleID) return;
    if (recordsUserAction) {
        outputArrivalCoordinator_.pending.reset();
        outputLoss_.clear(false, false);
        ++outputSelectionRevision;
        suppressedAutomaticOutputUID_.reset();
    }
    // While a switch waits on the queue the system's output is not yet what was last asked for: going
    // back to it must still be written, or the waiting switch would land after it.
    if (const std::optional<std::uint32_t> current = systemDefaultOutput();
        current && *current == device.id && !outputSwitchUnderWay_) {
        return;
    }
    if (device.id != outputState_.deviceID()) {
        // The old output's engine is gone before the system switches.
        cancelBridgeRecovery(true);
        masterVolume_.cancelRamp();
        stopProcessTapBridge();
        outputState_.setSupportsSoftwareVolume(false);
    }
    writeDefaultOutput(device.id, source, [this, device, recordsUserAction](AudioStatus status) {
        finishOutputSwitch(device, recordsUserAction, status);
    });
}

void AudioDeviceController::writeDefaultOutput(AudioObjectID target, const std::string& source, std::function<void(AudioStatus)> answered) {
    lastDefaultOutput_.reset();
    // The server answers a default-output write once its session manager has followed it: on the
    // write queue (in order with the level writes), so a server slow to answer never holds the
    // main thread; the outcome comes back to it.
    if (services_.levelWrites == nullptr) return answered(services_.routeLog.write(hardware_, selector::defaultOutputDevice, target, source));
    // The queued write reaches only what outlives the controller (the sound system, the route log,
    // the main thread); its answer is dropped once the controller is gone.
    // A server that stands still holds each write until its deadline: the panel's switches meanwhile
    // must not all be replayed, one after another, once it goes on.
    outputSwitchUnderWay_ = true;
    const std::uint64_t write = ++*latestDefaultOutputWrite_;
    auto answer = lifetime_.guard([this, write, answered = std::move(answered)](AudioStatus status) {
        if (write != latestDefaultOutputWrite_->load()) return;  // a newer switch answers for both
        outputSwitchUnderWay_ = false;
        answered(status);
    });
    services_.levelWrites->post([&hardware = hardware_, &routeLog = services_.routeLog, &mainThread = services_.mainThread,
                                 latest = latestDefaultOutputWrite_, write, target, source, answer] {
        if (write != latest->load()) return;
        const AudioStatus status = routeLog.write(hardware, selector::defaultOutputDevice, target, source);
        mainThread.post([answer, status]() mutable { answer(status); });
    });
}

void AudioDeviceController::finishOutputSwitch(const AudioOutputDeviceInfo& device, bool recordsUserAction, AudioStatus status) {
    if (status == status::ok) {
        if (recordsUserAction) AppAnalytics::shared().record(AnalyticsEvent::feature, AnalyticsFeature::outputSwitch);
        hardware_.setPropertyData(systemObject, {selector::defaultSystemOutputDevice}, PropertyValue(device.id));
        publish(errorMessage_, std::optional<std::string>(), &AudioDeviceController::errorMessageChanged);
        if (systemDefaultOutput() != device.id) awaitOutputSwitch(device.id);
    } else {
        publish(errorMessage_,
                std::optional<std::string>(L10n::formatted("切换到“%@”失败（声音服务器错误 %d）", {device.name, std::int64_t{status}})),
                &AudioDeviceController::errorMessageChanged);
        outputState_.setDeviceID(0);
    }
    refresh(false);
}

void AudioDeviceController::cancelBridgeRecovery(bool resetFailures) {
    bridgeRecoveryScope_.cancel();
    bridgeRecoveryTask_.cancel();
    if (resetFailures) {
        bridgeRecoveryAttemptCount_ = 0;
        lastBridgeError_.reset();
    }
}

void AudioDeviceController::stopProcessTapBridge() {
    processTapBackend_.stop();
    capturePlan_.forgetRunningBridge();
}

}  // namespace tessaly
