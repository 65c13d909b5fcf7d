#pragma once

#include "model/devicememory/DeviceSettingsSnapshot.h"

#include <QObject>

#include <functional>
#include <map>
#include <string>

namespace tessaly {

class ApplicationList;
class ApplicationRoutes;
class DeviceMemory;
class DeviceMemoryActions;
class EqualizerStores;
class IndependentOutputs;
class MasterVolume;
class OutputPreferences;
class OutputState;
class SettingsStore;
class SoundOptions;

// The live state kept in step with device memory: the current output's master volume and the
// rows' volumes taken into its profile (while "deviceMemoryMasterEnabled" is on), the live audio
// settings taken into the active output's remembered ones and given back when another output
// becomes current (while "audioSettingsMemoryEnabled" is on), and what follows in the live state
// when the user switches, restores or resets the memory (it follows DeviceMemoryActions' signals,
// and saves the audio settings again after each rule ApplicationList sets). It records the levels
// MasterVolume and the row saves ApplicationList announce. What is stored is DeviceMemory's; the
// engine follows its signals. `objectWillChange` is sent after a save that changed the remembered
// audio settings, `deviceProfilesSaved` after one that changed the outputs' profiles (which the
// device lists of the settings window show, and the quick panel does not: a slider's save reaches
// no panel section). Main thread only.
class LiveDeviceSettings final : public QObject {
    Q_OBJECT

public:
    struct Context {
        SettingsStore& settings;
        DeviceMemory& memory;
        // Followed: what the user asks of the memory.
        const DeviceMemoryActions& memoryActions;
        const OutputState& outputs;
        const OutputPreferences& preferences;
        SoundOptions& soundOptions;
        ApplicationList& applications;
        ApplicationRoutes& routes;
        IndependentOutputs& independentOutputs;
        EqualizerStores& equalizers;
        MasterVolume& masterVolume;
    };

    explicit LiveDeviceSettings(Context context, QObject* parent = nullptr);

    // --- The current output
    // A new current output: its remembered audio settings become the live ones (the previous
    // output's are kept first), and its remembered master volume goes to "deviceVolumes".
    void followCurrentOutput();
    // Records the master volume of the current output (always in the routed outputs' volumes).
    void saveCurrentDeviceVolume(float volume);
    // Hands the current output's remembered master volume to "deviceVolumes".
    void loadCurrentDeviceProfile();
    // Records the profiles of the current output and of every output owning an application
    // volume; `restoring` adds volumes of rows not listed (a listed row's live volume wins).
    void saveCurrentDeviceProfile(const std::map<std::string, float>& restoring = {});
    // Stores the live audio settings as the active output's.
    void saveAudioSettingsMemory();

    // --- What follows DeviceMemoryActions' signals in the live state
    void followVolumeMemorySwitch(bool enabled);
    void followAudioSettingsMemorySwitch(bool enabled);
    void followRestoredAudioSettings(const std::string& uid, const DeviceSettingsSnapshot& baseline);
    // The live and stored volumes of one output's reset, and the master volume when it is current.
    void resetDeviceVolumes(const std::string& id);

    // --- Stored settings replaced wholesale
    // Whether stored settings are being written into the live state; nothing is saved meanwhile.
    bool isApplying() const { return isApplying_; }
    // Runs `change` (an import, a reload) without saving the live state into the memory on the way.
    void applyWithoutSaving(const std::function<void()>& change);

Q_SIGNALS:
    void objectWillChange();
    void deviceProfilesSaved();
    // The engine is to take the output processing, then every application setting, after the
    // live settings changed under it.
    void processingChanged();
    void applicationSettingsChanged();

private:
    // Makes the current output's remembered audio settings the live ones.
    void activateAudioSettingsMemory();
    // Writes a remembered snapshot into the live settings without saving anything on the way.
    void applyAudioSettings(const DeviceSettingsSnapshot& snapshot);
    void resetMasterVolume(const std::string& resetUID);

    Context context_;
    bool isApplying_ = false;
};

}  // namespace tessaly
