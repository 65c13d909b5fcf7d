#include "controller/bluetooth/BluetoothAudioController.h"

#include "controller/AudioDeviceController.h"
#include "controller/bluetooth/BluetoothAudioReadiness.h"
#include "foundation/concurrency/Scheduler.h"
#include "foundation/l10n/L10n.h"
#include "model/routing/BluetoothAudioPolicy.h"
#include "platform/desktop/UrlOpener.h"

#include <algorithm>

namespace tessaly {
namespace {

constexpr Duration pauseBetweenPolls = std::chrono::milliseconds(500);

}  // namespace

// One running connect or disconnect: what it was started with. The audio controller is held weakly.
struct BluetoothAudioController::Operation {
    BluetoothAudioDevice device;
    bool disconnect = false;
    QPointer<AudioDeviceController> audio;
    std::uint64_t revision = 0;
    std::optional<std::string> previousUID;
};

BluetoothAudioController::BluetoothAudioController(BluetoothAudioTransport& transport, Scheduler& scheduler, UrlOpener& urls)
    : transport_(transport), scheduler_(scheduler), urls_(urls), authorization_(transport.authorization()) {}

BluetoothAudioController::~BluetoothAudioController() = default;

void BluetoothAudioController::requestAccess() {
    if (centralRequested_) return;
    centralRequested_ = true;
    transport_.requestAccess(lifetime_.guard([this] { centralManagerDidUpdateState(); }));
}

void BluetoothAudioController::openSettings() {
    // Linux has no Bluetooth permission page: a refused stack is mended where Bluetooth is set up.
    urls_.open(DesktopSettingsPage::bluetooth);
}

void BluetoothAudioController::centralManagerDidUpdateState() {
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
    if (refreshing_) {
        if (done) done();
        return;
    }
    refreshing_ = true;
    transport_.pairedAudioDevices(lifetime_.guard([this, done](std::vector<BluetoothAudioDevice> devices) {
        refreshing_ = false;
        publish(authorization_, transport_.authorization(), &BluetoothAudioController::authorizationChanged);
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

void BluetoothAudioController::connectAndSelect(const BluetoothAudioDevice& device, AudioDeviceController& audio) {
    const std::optional<AudioOutputDeviceInfo> listed = output(device, audio.outputState().outputDevices());
    if (!audio.outputState().isControlEnabled()) return;
    if (listed) {
        audio.outputSwitch().selectOutputDevice(*listed, true, directSelectionSource);
        return;
    }
    if (!pendingAddress_ && authorization_ == BluetoothAuthorization::allowedAlways && !isPoweredOff_) {
        run(device, false, audio);
    }
}

void BluetoothAudioController::disconnect(const BluetoothAudioDevice& device, AudioDeviceController& audio) {
    if (pendingAddress_ || authorization_ != BluetoothAuthorization::allowedAlways || !device.isConnected ||
        !audio.outputState().isControlEnabled()) {
        return;
    }
    run(device, true, audio);
}

void BluetoothAudioController::run(const BluetoothAudioDevice& device, bool disconnect, AudioDeviceController& audio) {
    publish(pendingAddress_, std::optional<std::string>(device.id), &BluetoothAudioController::pendingAddressChanged);
    publish(isDisconnecting_, disconnect, &BluetoothAudioController::isDisconnectingChanged);
    publish(waitingForAudio_, false, &BluetoothAudioController::waitingForAudioChanged);
    audio.outputSwitch().setPendingBluetoothOutputSwitch(true);
    if (disconnect) audio.suppressAutomaticReconnect(device.id);
    auto operation = std::make_shared<Operation>();
    operation->device = device;
    operation->disconnect = disconnect;
    operation->audio = &audio;
    operation->revision = audio.outputSwitch().outputSelectionRevision();
    if (const auto current = std::find_if(audio.outputState().outputDevices().begin(), audio.outputState().outputDevices().end(),
                                          [&](const AudioOutputDeviceInfo& o) { return o.id == audio.outputState().deviceID(); });
        current != audio.outputState().outputDevices().end()) {
        operation->previousUID = current->uid;
    }
    audio.setErrorMessage(std::nullopt);
    operation_ = operation;
    transport_.setConnected(!disconnect, device.id, lifetime_.guard([this, operation](std::int32_t status) {
        afterSetConnected(operation, status);
    }));
}

void BluetoothAudioController::afterSetConnected(std::shared_ptr<Operation> operation, std::int32_t status) {
    refresh(lifetime_.guard([this, operation, status] {
        AudioDeviceController* audio = operation->audio;
        if (!audio) return finish(operation);
        if (!operation->disconnect &&
            (!audio->outputState().isControlEnabled() || audio->outputSwitch().outputSelectionRevision() != operation->revision)) {
            return finish(operation);
        }
        if (authorization_ != BluetoothAuthorization::allowedAlways) {
            audio->setErrorMessage(L10n::text("请在系统设置中允许蓝牙访问"));
            return finish(operation);
        }
        if (operation->disconnect) return checkDisconnect(operation, 0);
        if (status != kIOReturnSuccess && !listsConnected(operation->device.id)) {
            audio->setErrorMessage(L10n::text("连接失败，请确认设备已开机并在附近"));
            return finish(operation);
        }
        waitForAudio(operation);
    }));
}

void BluetoothAudioController::checkDisconnect(std::shared_ptr<Operation> operation, int poll) {
    if (!listsConnected(operation->device.id)) return finishDisconnect(operation, true);
    // The refresh after the last pause is looked at too: a device that went away then did disconnect.
    if (poll == disconnectConfirmationPolls) return finishDisconnect(operation, false);
    pause(lifetime_.guard([this, operation, poll](bool) {
        refresh(lifetime_.guard([this, operation, poll] { checkDisconnect(operation, poll + 1); }));
    }));
}

void BluetoothAudioController::finishDisconnect(std::shared_ptr<Operation> operation, bool confirmed) {
    if (AudioDeviceController* audio = operation->audio) {
        if (confirmed) {
            audio->reloadOutputDevices();
            audio->refresh(false);
        } else {
            audio->setErrorMessage(L10n::text("未能断开蓝牙设备，请重试"));
        }
    }
    finish(operation);
}

void BluetoothAudioController::waitForAudio(std::shared_ptr<Operation> operation) {
    publish(waitingForAudio_, true, &BluetoothAudioController::waitingForAudioChanged);
    auto mayContinue = [this, operation] {
        AudioDeviceController* audio = operation->audio;
        if (!audio) return false;
        const auto& outputs = audio->outputState().outputDevices();
        const auto current = std::find_if(outputs.begin(), outputs.end(),
                                          [&](const AudioOutputDeviceInfo& o) { return o.id == audio->outputState().deviceID(); });
        const bool moved = current != outputs.end() && (!operation->previousUID || current->uid != *operation->previousUID) &&
                           !BluetoothAudioPolicy::matches(operation->device.id, *current);
        return transport_.authorization() == BluetoothAuthorization::allowedAlways && !moved &&
               audio->outputState().isControlEnabled() && audio->outputSwitch().outputSelectionRevision() == operation->revision;
    };
    auto outputs = [operation] {
        AudioDeviceController* audio = operation->audio;
        if (!audio) return std::vector<AudioOutputDeviceInfo>{};
        audio->reloadOutputDevices();
        return audio->outputState().outputDevices();
    };
    BluetoothAudioReadiness::wait(
        operation->device.id, readinessAttempts, [operation] { return operation->audio.isNull(); }, mayContinue, outputs,
        [this](std::function<void(bool)> then) { pause(std::move(then)); },
        lifetime_.guard([this, operation](BluetoothAudioReadinessResult result) {
            AudioDeviceController* audio = operation->audio;
            const bool allowed = transport_.authorization() == BluetoothAuthorization::allowedAlways;
            if (audio) {
                switch (result.kind) {
                    case BluetoothAudioReadinessResult::Kind::ready:
                        if (allowed && audio->outputState().isControlEnabled() &&
                            audio->outputSwitch().outputSelectionRevision() == operation->revision) {
                            audio->outputSwitch().selectOutputDevice(result.output, true, connectSelectionSource);
                        }
                        break;
                    case BluetoothAudioReadinessResult::Kind::cancelled:
                        if (!allowed) audio->setErrorMessage(L10n::text("请在系统设置中允许蓝牙访问"));
                        break;
                    case BluetoothAudioReadinessResult::Kind::timedOut:
                        audio->setErrorMessage(L10n::text("设备已连接，但音频尚未就绪。请在系统蓝牙设置中检查连接"));
                        break;
                }
            }
            finish(operation);
        }));
}

void BluetoothAudioController::finish(const std::shared_ptr<Operation>& operation) {
    publish(pendingAddress_, std::optional<std::string>(), &BluetoothAudioController::pendingAddressChanged);
    publish(waitingForAudio_, false, &BluetoothAudioController::waitingForAudioChanged);
    if (AudioDeviceController* audio = operation->audio) audio->outputSwitch().setPendingBluetoothOutputSwitch(false);
    if (operation_ == operation) operation_.reset();
}

bool BluetoothAudioController::listsConnected(const std::string& address) const {
    return std::any_of(devices_.begin(), devices_.end(),
                       [&](const BluetoothAudioDevice& device) { return device.id == address && device.isConnected; });
}

void BluetoothAudioController::pause(std::function<void(bool)> then) {
    scheduler_.after(pauseBetweenPolls, lifetime_.guard([then = std::move(then)] { then(true); }));
}

}  // namespace tessaly
