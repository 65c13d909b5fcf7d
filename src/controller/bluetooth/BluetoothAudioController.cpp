/*
 * Runs a Bluetooth connect or disconnect as a chain of callbacks and mirrors what the transport
 * reports into published fields. connectAndSelect and disconnect decide whether work may begin,
 * run records the starting state in an Operation, and the later steps pass that same Operation
 * along. Once the transport has answered and the list is refreshed, a disconnect polls the list
 * until the device is gone, while a connect polls the audio outputs until the device's output
 * appears. Both end in finish, which clears pendingAddress_, the field that keeps a second
 * operation from starting.
 */
#include "controller/bluetooth/BluetoothAudioController.h"

#include "controller/components/outputs/OutputStateReadings.h"
#include "controller/components/outputs/OutputSwitchControls.h"
#include "controller/bluetooth/BluetoothAudioReadiness.h"
#include "foundation/concurrency/Scheduler.h"
#include "foundation/l10n/L10n.h"
#include "model/routing/BluetoothAudioPolicy.h"
#include "platform/desktop/UrlOpener.h"

#include <algorithm>

namespace tessaly {
namespace {

// Together with the poll counts this sets the patience of both operations: 10 confirmation polls
// give a disconnect about 5 s and 24 readiness attempts give a connect about 12 s, plus the time
// the refreshes take.
constexpr Duration pauseBetweenPolls = std::chrono::milliseconds(500);
// BlueZ answers AccessDenied where the system bus policy keeps this user (or a sandbox) from it.
constexpr const char* bluetoothAccessRefused = "蓝牙服务（BlueZ）拒绝了本应用的访问，请检查本用户能否使用蓝牙";

}  // namespace

// One running connect or disconnect: what it was started with.
struct BluetoothAudioController::Operation {
    BluetoothAudioDevice device;
    bool disconnect = false;
    // Compared with the live counter at later steps: a connect begun at 4 that finds 5 ends
    // without selecting its device.
    std::uint64_t revision = 0;
    // Empty when the current output was not in the list at the start; waitForAudio() then takes a
    // listed output other than the device's own as a move.
    std::optional<std::string> previousUID;
};

BluetoothAudioController::BluetoothAudioController(BluetoothAudioTransport& transport, Scheduler& scheduler, UrlOpener& urls,
                                                   std::optional<AudioSide> audio)
    : transport_(transport), scheduler_(scheduler), urls_(urls), audio_(std::move(audio)),
      authorization_(transport.authorization()) {}

BluetoothAudioController::~BluetoothAudioController() = default;

void BluetoothAudioController::requestAccess() {
    if (centralRequested_) return;
    // Set before the call, because the callback leads to refresh(), which would otherwise request
    // access a second time.
    centralRequested_ = true;
    transport_.requestAccess(lifetime_.guard([this] { centralManagerDidUpdateState(); }));
}

void BluetoothAudioController::openSettings() {
    // Linux has no Bluetooth permission page: a refused stack is mended where Bluetooth is set up.
    urls_.open(DesktopSettingsPage::bluetooth);
}

void BluetoothAudioController::centralManagerDidUpdateState() {
    // This is the one place that updates isPoweredOff_; refresh() re-reads only the permission.
    publish(authorization_, transport_.authorization(), &BluetoothAudioController::authorizationChanged);
    publish(isPoweredOff_, transport_.isPoweredOff(), &BluetoothAudioController::isPoweredOffChanged);
    if (authorization_ != BluetoothAuthorization::allowedAlways) {
        publish(devices_, std::vector<BluetoothAudioDevice>{}, &BluetoothAudioController::devicesChanged);
    }
    refresh();
}

void BluetoothAudioController::refresh(std::function<void()> done) {
    publish(authorization_, transport_.authorization(), &BluetoothAudioController::authorizationChanged);
    if (authorization_ != BluetoothAuthorization::allowedAlways) {
        publish(devices_, std::vector<BluetoothAudioDevice>{}, &BluetoothAudioController::devicesChanged);
        if (done) done();
        return;
    }
    if (!centralRequested_) requestAccess();
    // A second caller does not join the refresh under way: its done sees devices_ as last
    // published, not the answer still to come.
    if (refreshing_) {
        if (done) done();
        return;
    }
    refreshing_ = true;
    transport_.pairedAudioDevices(lifetime_.guard([this, done](std::vector<BluetoothAudioDevice> devices) {
        // Cleared before anything is published, so a slot or done that calls refresh() again
        // starts a new one instead of ending in the early return above.
        refreshing_ = false;
        publish(authorization_, transport_.authorization(), &BluetoothAudioController::authorizationChanged);
        // The permission may have been withdrawn while the transport was answering, so it is read
        // again and a list that arrives without it is emptied.
        if (authorization_ != BluetoothAuthorization::allowedAlways) devices.clear();
        publish(devices_, std::move(devices), &BluetoothAudioController::devicesChanged);
        if (done) done();
    }));
}

std::optional<AudioOutputDeviceInfo> BluetoothAudioController::output(const BluetoothAudioDevice& device,
                                                                      const std::vector<AudioOutputDeviceInfo>& outputs) {
    for (const AudioOutputDeviceInfo& candidate : outputs) {
        if (BluetoothAudioPolicy::matches(device.id, candidate)) return candidate;
    }
    return std::nullopt;
}

void BluetoothAudioController::connectAndSelect(const BluetoothAudioDevice& device) {
    if (!audio_ || !audio_->outputs.isControlEnabled()) return;
    // A listed output is selected directly, even while another operation is pending; permission,
    // power and the pending address matter only when a connection has to be made.
    if (const std::optional<AudioOutputDeviceInfo> listed = output(device, audio_->outputs.outputDevices())) {
        audio_->outputSwitch.selectOutputDevice(*listed, true, directSelectionSource);
        return;
    }
    if (!pendingAddress_ && authorization_ == BluetoothAuthorization::allowedAlways && !isPoweredOff_) {
        run(device, false);
    }
}

void BluetoothAudioController::disconnect(const BluetoothAudioDevice& device) {
    if (!audio_ || pendingAddress_ || authorization_ != BluetoothAuthorization::allowedAlways || !device.isConnected ||
        !audio_->outputs.isControlEnabled()) {
        return;
    }
    run(device, true);
}

// Callers have checked that audio_ holds a value and that nothing is pending; this function and
// the steps after it dereference audio_ without testing it again.
void BluetoothAudioController::run(const BluetoothAudioDevice& device, bool disconnect) {
    AudioSide& audio = *audio_;
    publish(pendingAddress_, std::optional<std::string>(device.id), &BluetoothAudioController::pendingAddressChanged);
    publish(isDisconnecting_, disconnect, &BluetoothAudioController::isDisconnectingChanged);
    publish(waitingForAudio_, false, &BluetoothAudioController::waitingForAudioChanged);
    // Undone only in finish(), so each path that starts here has to end there, or automatic
    // switching would stay on hold.
    audio.setSwitchPending(true);
    if (disconnect) Q_EMIT disconnecting(device.id);
    auto operation = std::make_shared<Operation>();
    operation->device = device;
    operation->disconnect = disconnect;
    operation->revision = audio.outputSelectionRevision();
    const auto& outputs = audio.outputs.outputDevices();
    if (const auto current = std::find_if(outputs.begin(), outputs.end(),
                                          [&](const AudioOutputDeviceInfo& o) { return o.id == audio.outputs.deviceID(); });
        current != outputs.end()) {
        operation->previousUID = current->uid;
    }
    // Clears the message an earlier operation left before this one can report its own.
    Q_EMIT errorReported(std::nullopt);
    operation_ = operation;
    transport_.setConnected(!disconnect, device.id, lifetime_.guard([this, operation](std::int32_t status) {
        afterSetConnected(operation, status);
    }));
}

void BluetoothAudioController::afterSetConnected(std::shared_ptr<Operation> operation, std::int32_t status) {
    // The refresh comes before any verdict, because the steps below judge by the permission and
    // the device list as they are after the transport's answer.
    refresh(lifetime_.guard([this, operation, status] {
        AudioSide& audio = *audio_;
        // A connect ends without an error when output control is off or the user has chosen an
        // output meanwhile. A disconnect goes on, since it selects nothing.
        if (!operation->disconnect &&
            (!audio.outputs.isControlEnabled() || audio.outputSelectionRevision() != operation->revision)) {
            return finish(operation);
        }
        if (authorization_ != BluetoothAuthorization::allowedAlways) {
            Q_EMIT errorReported(L10n::text(bluetoothAccessRefused));
            return finish(operation);
        }
        if (operation->disconnect) return checkDisconnect(operation, 0);
        // A failing status alone does not end the connect: if the refreshed list shows the device
        // as connected, the wait for its audio goes on.
        if (status != kIOReturnSuccess && !listsConnected(operation->device.id)) {
            Q_EMIT errorReported(L10n::text("连接失败，请确认设备已开机并在附近"));
            return finish(operation);
        }
        waitForAudio(operation);
    }));
}

// The poll number counts the pauses already taken. Looks happen at 0 to 10, so a device that stays
// connected is looked at eleven times with ten pauses between.
void BluetoothAudioController::checkDisconnect(std::shared_ptr<Operation> operation, int poll) {
    if (!listsConnected(operation->device.id)) return finishDisconnect(operation, true);
    // The refresh after the last pause is looked at too: a device that went away then did disconnect.
    if (poll == disconnectConfirmationPolls) return finishDisconnect(operation, false);
    pause(lifetime_.guard([this, operation, poll](bool) {
        refresh(lifetime_.guard([this, operation, poll] { checkDisconnect(operation, poll + 1); }));
    }));
}

void BluetoothAudioController::finishDisconnect(std::shared_ptr<Operation> operation, bool confirmed) {
    if (confirmed) {
        audio_->reloadOutputs();
        Q_EMIT refreshWanted();
    } else {
        Q_EMIT errorReported(L10n::text("未能断开蓝牙设备，请重试"));
    }
    finish(operation);
}

void BluetoothAudioController::waitForAudio(std::shared_ptr<Operation> operation) {
    publish(waitingForAudio_, true, &BluetoothAudioController::waitingForAudioChanged);
    auto mayContinue = [this, operation] {
        const AudioSide& audio = *audio_;
        const auto& outputs = audio.outputs.outputDevices();
        const auto current = std::find_if(outputs.begin(), outputs.end(),
                                          [&](const AudioOutputDeviceInfo& o) { return o.id == audio.outputs.deviceID(); });
        // The output counts as moved when it is neither the one from the start nor the device
        // itself. Starting on speakers, a change to HDMI cancels the wait, but a change to the
        // device being connected does not.
        const bool moved = current != outputs.end() && (!operation->previousUID || current->uid != *operation->previousUID) &&
                           !BluetoothAudioPolicy::matches(operation->device.id, *current);
        return transport_.authorization() == BluetoothAuthorization::allowedAlways && !moved &&
               audio.outputs.isControlEnabled() && audio.outputSelectionRevision() == operation->revision;
    };
    auto outputs = [this] {
        // Without a reload before each look, an output that appeared during the last pause could
        // be missed.
        audio_->reloadOutputs();
        return audio_->outputs.outputDevices();
    };
    BluetoothAudioReadiness::wait(
        operation->device.id, readinessAttempts, [] { return false; }, mayContinue, outputs,
        [this](std::function<void(bool)> then) { pause(std::move(then)); },
        lifetime_.guard([this, operation](BluetoothAudioReadinessResult result) {
            AudioSide& audio = *audio_;
            const bool allowed = transport_.authorization() == BluetoothAuthorization::allowedAlways;
            switch (result.kind) {
                case BluetoothAudioReadinessResult::Kind::ready:
                    // Checked again because the output list was reloaded after the last
                    // mayContinue call, and the state may have changed with it.
                    if (allowed && audio.outputs.isControlEnabled() && audio.outputSelectionRevision() == operation->revision) {
                        audio.outputSwitch.selectOutputDevice(result.output, true, connectSelectionSource);
                    }
                    break;
                case BluetoothAudioReadinessResult::Kind::cancelled:
                    // Of the reasons for cancelling, only a refused permission is reported; a
                    // choice the user made needs no message.
                    if (!allowed) Q_EMIT errorReported(L10n::text(bluetoothAccessRefused));
                    break;
                case BluetoothAudioReadinessResult::Kind::timedOut:
                    Q_EMIT errorReported(L10n::text("设备已连接，但音频尚未就绪。请在系统蓝牙设置中检查连接"));
                    break;
            }
            finish(operation);
        }));
}

// isDisconnecting_ keeps its last value here, so it tells something only while pendingAddress_ is
// set.
void BluetoothAudioController::finish(const std::shared_ptr<Operation>& operation) {
    publish(pendingAddress_, std::optional<std::string>(), &BluetoothAudioController::pendingAddressChanged);
    publish(waitingForAudio_, false, &BluetoothAudioController::waitingForAudioChanged);
    audio_->setSwitchPending(false);
    if (operation_ == operation) operation_.reset();
}

bool BluetoothAudioController::listsConnected(const std::string& address) const {
    return std::any_of(devices_.begin(), devices_.end(),
                       [&](const BluetoothAudioDevice& device) { return device.id == address && device.isConnected; });
}

void BluetoothAudioController::pause(std::function<void(bool)> then) {
    // A timer that fires has no failed outcome to report, so the callback receives true; the
    // parameter is there to fit the Pause type of the readiness wait.
    scheduler_.after(pauseBetweenPolls, lifetime_.guard([then = std::move(then)] { then(true); }));
}

}  // namespace tessaly
