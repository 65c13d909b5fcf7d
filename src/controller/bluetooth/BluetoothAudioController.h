#pragma once

#include "foundation/Lifetime.h"
#include "model/routing/AudioOutputDeviceInfo.h"
#include "platform/bluetooth/BluetoothAudioTransport.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class OutputStateReadings;
class OutputSwitchControls;
class Scheduler;
class UrlOpener;

// Connects a paired Bluetooth audio device and makes its output the current one in one gesture,
// and disconnects it again; keeps the paired audio devices and the Bluetooth permission and power
// state for the views. At most one connect or disconnect runs at a time. A connect ends when the
// device's output is listed on the audio side and selected.
//
// Published state: a getter and a `...Changed` signal on a real change. Main thread; every
// transport answer and pause comes back to the main thread and is dropped once this is gone.
class BluetoothAudioController final : public QObject {
    Q_OBJECT

public:
    static constexpr int readinessAttempts = 24;
    static constexpr int disconnectConfirmationPolls = 10;
    static constexpr const char* directSelectionSource = "connectAndSelect(_:audio:)";
    static constexpr const char* connectSelectionSource = "run(_:disconnect:audio:)";

    // What a connect or a disconnect reads and asks of the audio side, which outlives this.
    struct AudioSide {
        const OutputStateReadings& outputs;
        OutputSwitchControls& outputSwitch;
        // Counts the user's choices of an output: a connect that began before one does not select
        // its device.
        std::function<std::uint64_t()> outputSelectionRevision;
        // A connect or disconnect runs: automatic switching waits for it.
        std::function<void(bool)> setSwitchPending;
        // Reads the output list again at once.
        std::function<void()> reloadOutputs;
    };

    // Asks nothing of the stack yet: the permission is read, never requested, here. Without an
    // audio side it only lists: connect and disconnect do nothing.
    BluetoothAudioController(BluetoothAudioTransport& transport, Scheduler& scheduler, UrlOpener& urls,
                             std::optional<AudioSide> audio = std::nullopt);
    ~BluetoothAudioController() override;

    const std::vector<BluetoothAudioDevice>& devices() const { return devices_; }
    BluetoothAuthorization authorization() const { return authorization_; }
    bool isPoweredOff() const { return isPoweredOff_; }
    const std::optional<std::string>& pendingAddress() const { return pendingAddress_; }
    bool isDisconnecting() const { return isDisconnecting_; }
    bool waitingForAudio() const { return waitingForAudio_; }

    // Starts following the stack's permission and power state (once).
    void requestAccess();
    // The Bluetooth privacy pane when access is restricted or denied, else the Bluetooth settings.
    void openSettings();
    // Re-reads the permission and, when granted, the paired audio devices; `done` runs when this
    // refresh ends (at once when another refresh is already waiting for the stack).
    void refresh(std::function<void()> done = {});
    // Selects the device's output when it is listed; otherwise connects it first.
    void connectAndSelect(const BluetoothAudioDevice& device);
    void disconnect(const BluetoothAudioDevice& device);
    // The audio side given at construction, for another Bluetooth controller acting on the same.
    const std::optional<AudioSide>& audioSide() const { return audio_; }
    // The stack's permission or power state may have changed.
    void centralManagerDidUpdateState();

    static std::optional<AudioOutputDeviceInfo> output(const BluetoothAudioDevice& device,
                                                       const std::vector<AudioOutputDeviceInfo>& outputs);

Q_SIGNALS:
    void devicesChanged(const std::vector<BluetoothAudioDevice>& value);
    void authorizationChanged(BluetoothAuthorization value);
    void isPoweredOffChanged(bool value);
    void pendingAddressChanged(const std::optional<std::string>& value);
    void isDisconnectingChanged(bool value);
    void waitingForAudioChanged(bool value);
    // The user disconnects the device at `address`: automatic switching does not bring it back.
    void disconnecting(const std::string& address);
    // The error a connect or disconnect leaves to show, or none.
    void errorReported(const std::optional<std::string>& message);
    // A disconnect was confirmed: one device refresh follows it.
    void refreshWanted();

private:
    struct Operation;

    template <typename T, typename Signal>
    void publish(T& field, T value, Signal changed) {
        if (field == value) return;
        field = std::move(value);
        Q_EMIT(this->*changed)(field);
    }

    void run(const BluetoothAudioDevice& device, bool disconnect);
    void afterSetConnected(std::shared_ptr<Operation> operation, std::int32_t status);
    void checkDisconnect(std::shared_ptr<Operation> operation, int poll);
    void finishDisconnect(std::shared_ptr<Operation> operation, bool confirmed);
    void waitForAudio(std::shared_ptr<Operation> operation);
    void finish(const std::shared_ptr<Operation>& operation);
    bool listsConnected(const std::string& address) const;
    void pause(std::function<void(bool)> then);

    BluetoothAudioTransport& transport_;
    Scheduler& scheduler_;
    UrlOpener& urls_;
    std::optional<AudioSide> audio_;

    std::vector<BluetoothAudioDevice> devices_;
    BluetoothAuthorization authorization_;
    bool isPoweredOff_ = false;
    std::optional<std::string> pendingAddress_;
    bool isDisconnecting_ = false;
    bool waitingForAudio_ = false;
    bool centralRequested_ = false;
    std::shared_ptr<Operation> operation_;
    bool refreshing_ = false;

    Lifetime lifetime_;
};

}  // namespace tessaly
