#pragma once

#include "controller/components/outputs/MasterVolumeControls.h"
#include "controller/components/outputs/NativeLevelWrites.h"
#include "foundation/Lifetime.h"
#include "foundation/concurrency/Scheduler.h"
#include "platform/audio/AudioHardwareTypes.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class AudioBackend;
class AudioHardware;
class Executor;
class OutputDisconnectSilencer;
class OutputStateReadings;
class SettingsStore;
class SoundOptions;

// The master volume and mute of the current output: what is shown, the output's own volume and
// mute controls, the native writes through the level-write queue (rising in steps when a rise is
// sudden and protected), the software level of the engine when the output has no controls of its
// own, and the limit the boost and the maximum volume set. When to write (an output found, a
// bridge started, a tick of the poll) is the controller's.
//
// Published state: a getter and a `...Changed` signal per value, sent when it really changed;
// `objectWillChange` before every assignment, equal values included, but for the level and mute
// the output reports again (echoNative), announced only when they changed. Main thread only.
class MasterVolume final : public QObject, public MasterVolumeControls {
    Q_OBJECT

public:
    struct Services {
        SettingsStore& settings;
        AudioHardware& hardware;
        NativeLevelWrites& levelWrites;
        Scheduler& scheduler;
        Executor& mainThread;
        const OutputStateReadings& outputs;
        const SoundOptions& soundOptions;
        // The engine, which plays at the software level.
        AudioBackend& softwareLevel;
        // The output silenced after a disconnect: the user's changes wait meanwhile.
        const OutputDisconnectSilencer& disconnectSilencer;
        // Whether a restart's playback holds the outputs: nothing is lowered meanwhile.
        std::function<bool()> playbackHeld;
    };

    explicit MasterVolume(Services services, QObject* parent = nullptr);
    ~MasterVolume() override;

    // --- Published state
    float volume() const override { return volume_; }
    bool isMuted() const override { return isMuted_; }
    float requestedVolume() const override;
    bool requestedMuted() const override;
    void publishVolume(float volume);
    void publishMuted(bool muted);

    // --- The user's controls
    void setVolume(float value) override;
    // The device mute, written in turn on the level-write queue; `landed` hears whether it took.
    void setMuted(bool muted, std::function<void(bool)> landed = nullptr);
    void toggleMute() override;
    float maximumAllowedVolume() const override;
    int displayedPercent() const override;
    std::string menuBarIcon() const override;
    // Lowers the volume to `ceiling` when it is above (a limit set, a remembered setting restored).
    void lowerForSafety(float ceiling);

    // --- The current output's controls
    // Takes the volume and mute controls of the new current output (none: the engine's level).
    void adoptControls(AudioObjectID output);
    void forgetControls();
    bool hasNativeVolume() const { return !volumeAddresses_.empty(); }
    bool hasMuteControl() const { return muteAddress_.has_value(); }
    // The mean of `output`'s readable volume controls at the current output's addresses.
    std::optional<float> readNativeVolume(AudioObjectID output) const;
    // The volume and mute as the current output reports them; `remembers` also stores the volume
    // in the output's memory and brings a volume raised elsewhere above the limit back down (the
    // poll does, a listener's report does not).
    void echoNative(bool remembers);

    // --- Native writes
    // Writes `value` to every volume control of the current output: a request to the level-write
    // queue, or with `inTurn` (the restart road) a write after every one asked for before. When
    // one control took it, what the output then holds becomes the volume (remembered unless
    // `remembers` is false; `written` hears it) and a device mute is lifted when asked and the
    // value is above 0; when none did, the error says so. `landed` hears whether it took, once it
    // and the mute's lift have.
    void writeNativeVolume(float value, bool liftsMute = true, bool remembers = true, bool inTurn = false,
                           std::function<void(float)> written = nullptr, std::function<void(bool)> landed = nullptr);
    // Steps from the shown volume to `target`, each step written natively; `onWrite` hears each
    // level the output took.
    void rampNativeVolume(float target, std::function<void(float)> onWrite = nullptr);
    void cancelRamp() { rampTask_.cancel(); }

    // --- The engine's software level
    // Snapped, handed to the engine (with a ramp of `rampDuration` seconds) and remembered; false
    // when the engine refused it (a bridge is started at it instead).
    bool setSoftwareVolume(float value, std::optional<double> rampDuration);
    // A restart's resume sets the level on its way up: shown and played, not remembered; a bridge
    // started meanwhile plays at it without remembering it either. The next setSoftwareVolume
    // ends it.
    bool setSoftwareVolumeInTransit(float value);
    // A bridge started at `volume` on an output without controls: shown, and remembered unless
    // the level is in transit.
    void showSoftwareLevel(float volume);

Q_SIGNALS:
    void objectWillChange();
    void volumeChanged(float value);
    void isMutedChanged(bool value);
    // requestedVolume() or requestedMuted() changed: a write was asked for or answered.
    void requestedLevelChanged(float volume, bool muted);
    // A level the current output's memory is to store.
    void levelToRemember(float volume);
    // The engine refused the software level: a bridge is to start at it instead.
    void softwareLevelRefused(float volume);
    // The engine took the software level: the output plays through it.
    void softwareLevelTaken();
    // The error a level write leaves to show, or none.
    void errorReported(const std::optional<std::string>& message);

private:
    void writeMute(bool muted, bool inTurn, std::function<void(bool)> landed);
    // A level write's answer for output `device`, while current, becomes the volume and mute.
    bool takeLevels(AudioObjectID device, const NativeLevelWrites::Answer& answer, bool remembers, const std::string& failure);
    // Sends requestedLevelChanged when the requested level is not the one last sent.
    void noteRequestedLevel();
    void forgetAsked();
    void runRampStep(std::uint64_t task, float start, float target, int step, std::function<void(float)> onWrite);

    Services services_;
    float volume_ = 0;
    bool isMuted_ = false;
    std::vector<PropertyAddress> volumeAddresses_;
    std::optional<PropertyAddress> muteAddress_;
    TaskSlot rampTask_;
    bool levelInTransit_ = false;
    // The levels asked of the output whose answers have not come yet; each write is numbered, and
    // only the answer of the last one asked ends the wait (the queue drops the ones between).
    struct Asked {
        std::optional<float> volume;
        std::optional<bool> muted;
        std::uint64_t volumeWrite = 0;
        std::uint64_t muteWrite = 0;
    };
    Asked asked_;
    std::pair<float, bool> sentRequestedLevel_{0, false};
    Lifetime lifetime_;
};

}  // namespace tessaly
