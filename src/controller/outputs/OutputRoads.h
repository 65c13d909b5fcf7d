#pragma once

#include "controller/outputs/OutputArrivalCoordinator.h"
#include "controller/outputs/OutputDeviceCatalogue.h"
#include "foundation/Lifetime.h"
#include "foundation/concurrency/Scheduler.h"
#include "model/routing/AudioOutputDeviceInfo.h"
#include "platform/audio/AudioHardwareTypes.h"

#include <QObject>

#include <functional>
#include <optional>
#include <string>

namespace tessaly {

class AudioHardware;
class BluetoothAudioController;
class EngineBridge;
class LiveDeviceSettings;
class MasterVolume;
class OutputLoss;
class OutputPreferences;
class OutputState;
class OutputSwitch;
class ProcessTapAudioBackend;
class SettingsStore;
class SoundOptions;

// The roads a device refresh takes before it sets up the default output: a temporary output the
// system moved to and back, an output that arrived and the automatic switch to it, and an output
// that went away (the wait for it, the silencer and the switch to a fallback). Also the one-time
// migration of the old "built-in on loss" choice into a preferred output, and the output the
// user's default choice means now. The controller calls it at the points of its refresh pass; it
// follows by itself the user's choice of an output (OutputSwitch), of where automatic switching
// goes (OutputPreferences) and the devices the user disconnects (BluetoothAudioController); what it needs of the rest is handed in. Main thread only; an answer it
// waits for, and its subscriptions, are dropped once it is gone.
class OutputRoads final : public QObject {
    Q_OBJECT

public:
    struct Services {
        AudioHardware& hardware;
        SettingsStore& settings;
        Scheduler& scheduler;
        const OutputRouteDiagnostics::Writer& routeLog;
        ProcessTapAudioBackend& backend;
        OutputState& outputs;
        OutputLoss& outputLoss;
        EngineBridge& bridge;
        OutputSwitch& outputSwitch;
        MasterVolume& masterVolume;
        LiveDeviceSettings& liveDeviceSettings;
        const SoundOptions& soundOptions;
        OutputPreferences& preferences;
        // The devices the user disconnects, which automatic switching does not bring back.
        const BluetoothAudioController& bluetooth;
        // Whether an output was set up since the start or the last resume.
        std::function<bool()> hasConfiguredDevice;
    };

    explicit OutputRoads(Services services);

    // The refresh pass's roads before its default-output setup, in their order, by the default
    // output the pass read. True when one of them ends the pass (a switch was made or is awaited).
    bool follow(const OutputDeviceCatalogue::DefaultOutputReading& system);
    // A suppressed output no longer listed may come back as any other.
    void forgetUnlistedSuppression();

    // A resume looks at the outputs afresh: what is listed then is no arrival.
    void forgetObservedOutputs() { arrivals_ = OutputArrivalCoordinator{}; }
    // The preferred output while it is listed, else the first built-in physical output.
    std::optional<AudioOutputDeviceInfo> effectiveDefaultOutput() const;
    const OutputArrivalCoordinator& arrivals() const { return arrivals_; }

Q_SIGNALS:
    // The error a loss's silencer or fallback switch leaves to show, or none.
    void errorReported(const std::optional<std::string>& message);

private:
    // Bluetooth disconnects `address` at the user's request: the preferred output it is does
    // not take the output back automatically while it stays listed.
    void suppressAutomaticReconnect(const std::string& address);
    // The user chose an output: an arrival's switch, a loss and a suppression end.
    void userChoseOutput();
    void migrateDefaultOutputSelection();
    bool restoreDisconnectedOutputIntent(const OutputDeviceCatalogue::DefaultOutputReading& system);
    bool applyAutomaticDeviceSwitchIfNeeded(const OutputDeviceCatalogue::DefaultOutputReading& system);
    bool handleDisconnectedOutput(const OutputDeviceCatalogue::DefaultOutputReading& system);
    // The end of the disconnect recovery's switch to the output it falls back to, once the server
    // answered its write.
    void finishDisconnectSwitch(const AudioOutputDeviceInfo& route, AudioStatus status);

    Services services_;
    std::optional<std::string> suppressedAutomaticOutputUID_;
    OutputArrivalCoordinator arrivals_;
    bool isPerformingAutomaticSwitch_ = false;

    Lifetime lifetime_;
    // The context of the subscriptions to the output switch, the preferences and Bluetooth; gone
    // first, with them.
    QObject subscriptions_;
};

}  // namespace tessaly
