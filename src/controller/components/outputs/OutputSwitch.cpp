#include "controller/components/outputs/OutputSwitch.h"

#include "controller/components/outputs/OutputState.h"
#include "controller/outputs/OutputDeviceCatalogue.h"
#include "foundation/Identity.h"
#include "foundation/concurrency/Executor.h"
#include "foundation/l10n/L10n.h"
#include "foundation/text/Uuid.h"
#include "platform/audio/AudioHardware.h"
#include "telemetry/core/AppAnalytics.h"

namespace tessaly {
namespace {

// How long an accepted output switch may wait for the system to make it: the fade-out of the
// bridge stopped before the switch (at most 40 ms), so no gap in processing is longer than that.
constexpr Duration outputSwitchConfirmationLimit = std::chrono::milliseconds(40);

}  // namespace

OutputSwitch::OutputSwitch(Services services) : services_(std::move(services)) {}

OutputSwitch::~OutputSwitch() = default;

void OutputSwitch::recordRouteEvent(const std::string& phase, const std::string& source,
                                    std::optional<OutputRouteDiagnostics::Device> target) {
    services_.routeLog.record({.phase = phase,
                               .source = source,
                               .operation = uuid::makeV4(),
                               .before = OutputRouteDiagnostics::current(services_.hardware, selector::defaultOutputDevice),
                               .target = std::move(target)});
}

void OutputSwitch::selectOutputDevice(const AudioOutputDeviceInfo& device, bool recordsUserAction, const std::string& source) {
    recordRouteEvent("selection_requested", source, OutputRouteDiagnostics::device(services_.hardware, device.id));
    if (!services_.outputs.isControlEnabled()) return;
    if (device.uid == identity::outputDriverBundleID || device.uid == identity::developmentOutputDriverBundleID) return;
    if (recordsUserAction) {
        Q_EMIT userChoseOutput();
        ++outputSelectionRevision_;
    }
    // While a switch waits on the queue the system's output is not yet what was last asked for: going
    // back to it must still be written, or the waiting switch would land after it.
    if (const std::optional<AudioObjectID> current = OutputDeviceCatalogue::defaultOutputDevice(services_.hardware);
        current && *current == device.id && !outputSwitchUnderWay_) {
        return;
    }
    if (device.id != services_.outputs.deviceID()) {
        // The old output's engine is gone before the system switches.
        Q_EMIT switchingAway();
        services_.outputs.setSupportsSoftwareVolume(false);
    }
    writeDefaultOutput(device.id, source, [this, device, recordsUserAction](AudioStatus status) {
        finishOutputSwitch(device, recordsUserAction, status);
    });
}

void OutputSwitch::writeDefaultOutput(AudioObjectID target, const std::string& source, std::function<void(AudioStatus)> answered) {
    Q_EMIT defaultOutputWritten();
    // The server answers a default-output write once its session manager has followed it: on the
    // write queue (in order with the level writes), so a server slow to answer never holds the
    // main thread; the outcome comes back to it.
    if (services_.writeQueue == nullptr) {
        return answered(services_.routeLog.write(services_.hardware, selector::defaultOutputDevice, target, source));
    }
    // The queued write reaches only what outlives this (the sound system, the route log, the main
    // thread); its answer is dropped once this is gone.
    // A server that stands still holds each write until its deadline: the panel's switches meanwhile
    // must not all be replayed, one after another, once it goes on.
    outputSwitchUnderWay_ = true;
    const std::uint64_t write = ++*latestDefaultOutputWrite_;
    auto answer = lifetime_.guard([this, write, answered = std::move(answered)](AudioStatus status) {
        if (write != latestDefaultOutputWrite_->load()) return;  // a newer switch answers for both
        outputSwitchUnderWay_ = false;
        answered(status);
    });
    services_.writeQueue->post([&hardware = services_.hardware, &routeLog = services_.routeLog, &mainThread = services_.mainThread,
                                latest = latestDefaultOutputWrite_, write, target, source, answer] {
        if (write != latest->load()) return;
        const AudioStatus status = routeLog.write(hardware, selector::defaultOutputDevice, target, source);
        mainThread.post([answer, status]() mutable { answer(status); });
    });
}

void OutputSwitch::finishOutputSwitch(const AudioOutputDeviceInfo& device, bool recordsUserAction, AudioStatus status) {
    if (status == status::ok) {
        if (recordsUserAction) services_.analytics.record(AnalyticsEvent::feature, AnalyticsFeature::outputSwitch);
        services_.hardware.setPropertyData(systemObject, {selector::defaultSystemOutputDevice}, PropertyValue(device.id));
        Q_EMIT errorReported(std::nullopt);
        if (OutputDeviceCatalogue::defaultOutputDevice(services_.hardware) != device.id) awaitOutputSwitch(device.id);
    } else {
        Q_EMIT errorReported(L10n::formatted("切换到“%@”失败（声音服务器错误 %d）", {device.name, std::int64_t{status}}));
        services_.outputs.setDeviceID(0);
    }
    Q_EMIT refreshWanted();
}

void OutputSwitch::awaitOutputSwitch(AudioObjectID target) {
    pendingOutputSwitch_ = target;
    pendingOutputSwitchLimit_.cancel();
    pendingOutputSwitchLimit_ =
        services_.scheduler.after(outputSwitchConfirmationLimit, lifetime_.guard([this] { completePendingOutputSwitch(); }));
}

bool OutputSwitch::takeDefaultOutputReport() {
    if (!pendingOutputSwitch_ || OutputDeviceCatalogue::defaultOutputDevice(services_.hardware) != pendingOutputSwitch_) return false;
    completePendingOutputSwitch();
    return true;
}

void OutputSwitch::completePendingOutputSwitch() {
    if (!pendingOutputSwitch_) return;
    stopAwaiting();
    Q_EMIT switchMade();
    // The output left behind had its bridge stopped before the switch: when the system kept it,
    // it is configured again like a new one.
    if (OutputDeviceCatalogue::defaultOutputDevice(services_.hardware) == services_.outputs.deviceID()) {
        services_.outputs.setDeviceID(0);
    }
    Q_EMIT refreshWanted();
}

void OutputSwitch::stopAwaiting() {
    pendingOutputSwitch_.reset();
    pendingOutputSwitchLimit_.cancel();
    pendingOutputSwitchLimit_ = TimerHandle();
}

}  // namespace tessaly
