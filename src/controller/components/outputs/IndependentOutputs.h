#pragma once

#include "controller/components/outputs/IndependentOutputControls.h"
#include "foundation/Lifetime.h"
#include "foundation/concurrency/Scheduler.h"
#include "model/tone/OutputProcessingConfiguration.h"
#include "model/tone/ToneEqualizerConfiguration.h"
#include "platform/audio/AudioHardwareTypes.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tessaly {

class AudioHardware;
class DeviceMemory;
class Executor;
class NativeLevelWrites;
class OutputStateReadings;
class SettingsStore;
class SoundOptions;
class ToneEqualizerStore;

// The independent outputs (outputs some application is routed to): their shown volumes by UID and
// their mutes by device key (stored under "independentOutputMuted"), and their controls: volume
// (written to a native output's controls off the main thread, rising in steps when the rise is
// sudden and protected), mute (the engine's gain, the device is left alone), limits, boost and
// remembered sound settings. Their own equalisers are EqualizerStores'.
//
// Published state: a getter and a `...Changed` signal per value, sent when it really changed;
// `objectWillChange` before every assignment, equal values included, but for a forget that
// forgets nothing. Main thread only.
class IndependentOutputs final : public QObject, public IndependentOutputControls {
    Q_OBJECT

public:
    struct Services {
        SettingsStore& settings;
        AudioHardware& hardware;
        NativeLevelWrites& levelWrites;
        Scheduler& scheduler;
        Executor& mainThread;
        const OutputStateReadings& outputs;
        const DeviceMemory& memory;
        // The global options: with the memory off, an output's slider keeps the master limit and
        // a sudden rise is protected as the current output's is.
        SoundOptions& soundOptions;
        // The global equaliser, for an output's settings with the memory off.
        const ToneEqualizerStore& globalTone;
        // Whether a restart's playback holds the outputs: nothing is lowered meanwhile.
        std::function<bool()> playbackHeld;
    };

    explicit IndependentOutputs(Services services, QObject* parent = nullptr);
    ~IndependentOutputs() override;

    // --- Published state
    const std::map<std::string, float>& volumes() const { return volumes_; }
    const std::map<std::string, bool>& muted() const { return muted_; }
    std::optional<float> volume(const std::string& uid) const;
    bool isMuted(const std::string& uid) const override;

    void setVolume(const std::string& uid, float volume);
    // Forgets the shown volume of every UID `matches` accepts.
    void forgetVolumes(const std::function<bool(const std::string& uid)>& matches);
    // Publishes the mute under the output's device key and stores every mute.
    void setMuted(const std::string& uid, bool muted);
    // The stored mutes, taken without storing them again.
    void adoptMuted(std::map<std::string, bool> muted);

    // --- Controls
    float outputVolume(const AudioOutputDeviceInfo& device) const override;
    float volumeSliderMaximum(const AudioOutputDeviceInfo& device) const override;
    void changeVolume(const std::string& uid, float volume) override;
    void toggleMute(const std::string& uid) override;
    Boost boostSettings(const AudioOutputDeviceInfo& device) const override;
    DeviceSettingsSnapshot soundSettings(const AudioOutputDeviceInfo& device) const override;
    void setSoundSetting(DeviceAudioSetting setting, const CodableSetting& value, const AudioOutputDeviceInfo& device) override;

    // One configuration per independent output (keyed by its audio object in decimal) while the
    // audio-settings memory is on; none otherwise.
    std::optional<OutputProcessingConfiguration::RoutedConfigurations> routedProcessingConfigurations() const;
    // Whether a sudden rise of the independent output is protected, as the engine's processing of
    // it says (its remembered setting while the memory is on, the global one otherwise).
    bool protectsRise(const AudioOutputDeviceInfo& device) const;
    // Keeps every independent output within its limit, then the engine takes the gains.
    void enforceVolumeLimits();
    // Keeps the output within its limit; a native output's own volume, changed outside the
    // program, becomes the shown one.
    void protect(const AudioOutputDeviceInfo& device);
    bool volumeRampRunning(const std::string& uid) const;
    void cancelVolumeRamps();
    std::optional<float> readNativeVolume(const AudioOutputDeviceInfo& device) const;
    // The one native write of a routed output: each control at its own value (then a mute cleared
    // when asked), and what the output holds is shown (and remembered unless `remembers` is false).
    // A request, or with `inTurn` (the restart road) a write after every one asked for before;
    // `done` hears whether every write took.
    void writeNativeControls(const AudioOutputDeviceInfo& device, const std::vector<std::pair<PropertyAddress, float>>& controls,
                             bool remembers, std::optional<PropertyAddress> clearsMute = std::nullopt, bool inTurn = false,
                             std::function<void(bool)> done = nullptr);
    // Its volume on every control, the error showing whether it took.
    void writeNativeVolume(float volume, const AudioOutputDeviceInfo& device, bool unmute, bool remembers = true,
                           bool inTurn = false, std::function<void(bool)> done = nullptr);

Q_SIGNALS:
    void objectWillChange();
    void volumesChanged(const std::map<std::string, float>& value);
    void mutedChanged(const std::map<std::string, bool>& value);
    // The engine is to take the outputs' gains, or their processing, anew.
    void gainsChanged();
    void processingChanged();
    // A volume write failed (its message) or took (none).
    void errorReported(const std::optional<std::string>& message);

private:
    void runRampStep(const std::string& uid, std::uint64_t task, AudioOutputDeviceInfo device, float start, float target,
                     int step);
    void rememberVolume(const std::string& uid, float volume);

    Services services_;
    std::map<std::string, float> volumes_;
    std::map<std::string, bool> muted_;
    // Running volume ramps, by UID.
    std::map<std::string, TaskSlot> ramps_;
    Lifetime lifetime_;
};

}  // namespace tessaly
