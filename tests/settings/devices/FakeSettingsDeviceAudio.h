/*
 * Stands in for the controller side of the Devices and Diagnostics tabs. Tests fill public fields,
 * the overridden getters hand them back, and the setters append a text to a list of calls. The
 * audio fake's two switch setters write to a settings store from which the memory fake reads, so
 * both must be given the same store for a switch to take effect. Changing a field emits no signal:
 * a test calls announce() afterwards, while the hot-key fake signals from its setter.
 */
#pragma once

#include "foundation/settings/SettingsStore.h"
#include "model/SettingsKeys.h"
#include "controller/components/memory/DeviceMemoryControls.h"
#include "controller/components/memory/DeviceMemoryReadings.h"
#include "controller/components/maintenance/DiagnosticsControls.h"
#include "controller/components/keys/HotKeyCycleChoice.h"
#include "controller/components/outputs/OutputPreferenceControls.h"
#include "controller/components/outputs/OutputStateReadings.h"
#include "settings/devices/SettingsDeviceAudio.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tessaly::test {

// A USB headphone output, the usual row of these tests.
inline AudioOutputDeviceInfo output(std::uint32_t id, std::string uid, std::string name) {
    AudioOutputDeviceInfo info;
    info.id = id;
    info.uid = std::move(uid);
    info.name = std::move(name);
    // The connection and the icon are fixed. The diagnostics test relies on this icon to tell a
    // listed output from the fallback for an unlisted one.
    info.connection = "USB";
    info.systemImage = "headphones";
    return info;
}

// The tabs' controller, its output state, device memory's actions and the diagnostics as plain
// fields; every operation is recorded by name (and argument) and changes the fields the way the
// controller would. announce() stands for the controller's change.
class FakeSettingsDeviceAudio final : public SettingsDeviceAudio,
                                      public OutputStateReadings,
                                      public DeviceMemoryControls,
                                      public DiagnosticsControls {
    Q_OBJECT
public:
    // Keeps a reference to the store, which must outlive the fake.
    explicit FakeSettingsDeviceAudio(SettingsStore& defaults) : defaults_(defaults) {}

    std::string name = "Speakers";
    std::vector<AudioOutputDeviceInfo> outputs;
    // The id, the uid and the name of the current output are independent fields. None is looked up
    // in the outputs, so a test that changes one has to keep the others in step.
    std::uint32_t currentID = 0;
    std::optional<std::string> currentUID;
    AudioDiagnostics diagnosticValues;
    std::string preferredLabel = "未指定";
    std::vector<DeviceMemoryListEntry> memory;
    bool memoryEnabled = false;
    bool currentRemembered = false;
    // The ids that canResetDeviceMemory accepts. A reset does not remove its id from here.
    std::set<std::string> resettable;
    // Oldest call first, as exact text: resetting "output:usb" is recorded as
    // "resetDeviceMemory(output:usb)".
    std::vector<std::string> calls;

    // Call it once the fields are complete, since a directly connected listener reads them back
    // during the signal.
    void announce() { Q_EMIT changed(); }

    const std::string& deviceName() const override { return name; }
    const std::vector<AudioOutputDeviceInfo>& outputDevices() const override { return outputs; }
    std::uint32_t deviceID() const override { return currentID; }
    const std::optional<std::string>& currentDeviceUID() const override { return currentUID; }
    // This answer and the three volume answers below are fixed and have no field to vary them: no
    // independent outputs, and a volume that can be controlled natively but not in software.
    std::vector<AudioOutputDeviceInfo> independentOutputDevices() const override { return {}; }
    bool isControlEnabled() const override { return true; }
    bool supportsNativeVolume() const override { return true; }
    bool supportsSoftwareVolume() const override { return false; }
    const AudioDiagnostics& diagnostics() const override { return diagnosticValues; }
    std::string preferredOutputDeviceLabel() const override { return preferredLabel; }
    std::vector<DeviceMemoryListEntry> deviceMemoryDevices() const override { return memory; }
    // Changes only the store. The separate memoryEnabled field, which deviceVolumeMemoryEnabled
    // returns, keeps the value the test gave it.
    void setDeviceMemoryMasterEnabled(bool enabled) override {
        calls.push_back(std::string("setDeviceMemoryMasterEnabled(") + (enabled ? "true" : "false") + ")");
        write(defaults_, keys::deviceMemoryMasterEnabled, enabled);
    }
    bool deviceVolumeMemoryEnabled() const override { return memoryEnabled; }
    bool hasCurrentDeviceMemory() const override { return currentRemembered; }
    bool canResetDeviceMemory(const std::string& id) const override { return resettable.contains(id); }
    // Only recorded: the entries, the resettable ids and the remembered flag stay as they were, so
    // a test that needs the state after a reset sets it itself.
    void resetDeviceMemory(const std::string& id) override { calls.push_back("resetDeviceMemory(" + id + ")"); }
    // The written value comes back through FakeDeviceMemory when it shares this store.
    void setAudioSettingsMemoryEnabled(bool enabled) override {
        calls.push_back(std::string("setAudioSettingsMemoryEnabled(") + (enabled ? "true" : "false") + ")");
        write(defaults_, keys::audioSettingsMemoryEnabled, enabled);
    }
    void setCurrentAudioSettingsAsDefault() override { calls.push_back("setCurrentAudioSettingsAsDefault"); }
    void restoreDefaultAudioSettings(const std::string& id) override { calls.push_back("restoreDefaultAudioSettings(" + id + ")"); }
    void copyDiagnostics() override { calls.push_back("copyDiagnostics"); }

private:
    SettingsStore& defaults_;
};

// Device memory's switches as the settings store holds them (the fake controller's setters write
// them there), and the customised outputs as a plain set.
class FakeDeviceMemory final : public DeviceMemoryReadings {
public:
    explicit FakeDeviceMemory(const SettingsStore& defaults) : defaults_(defaults) {}

    std::set<std::string> customized;

    // Read from the store on each call and not kept, so a switch written by the fake controller
    // shows at once.
    bool deviceMemoryMasterEnabled() const override { return read(defaults_, keys::deviceMemoryMasterEnabled); }
    bool audioSettingsMemoryEnabled() const override { return read(defaults_, keys::audioSettingsMemoryEnabled); }
    bool audioSettingsAreCustomized(const std::string& id) const override { return customized.contains(id); }
    // Gives the same answer as the audio settings switch; the master switch plays no part in it.
    bool outputSoundSettingsRemembered() const override { return audioSettingsMemoryEnabled(); }

private:
    const SettingsStore& defaults_;
};

// The output choices as plain fields; every setter is recorded by name and argument and changes
// its field. announce() stands for the component's change.
class FakeOutputPreferences final : public OutputPreferenceControls {
    Q_OBJECT
public:
    // A fraction, with 1 for 100%.
    float defaultVolume = 1;
    std::optional<std::string> preferred;
    OutputArrivalBehavior arrival = OutputArrivalBehavior::currentDevice;
    OutputDisconnectBehavior disconnect = OutputDisconnectBehavior::wait;
    std::vector<std::string> calls;

    // The setters below do not signal by themselves, so a listener learns of their change only
    // through this call.
    void announce() { Q_EMIT changed(); }

    float defaultDeviceVolume() const override { return defaultVolume; }
    // Only the name is recorded, without the value; a test reads the value from defaultVolume.
    void setDefaultDeviceVolume(float value) override {
        calls.push_back("setDefaultDeviceVolume");
        defaultVolume = value;
    }
    const std::optional<std::string>& preferredOutputDeviceUID() const override { return preferred; }
    // Clearing the choice is recorded with "nil" in place of a uid, as
    // "setPreferredOutputDeviceUID(nil)".
    void setPreferredOutputDeviceUID(const std::optional<std::string>& uid) override {
        calls.push_back("setPreferredOutputDeviceUID(" + uid.value_or("nil") + ")");
        preferred = uid;
    }
    OutputArrivalBehavior outputArrivalBehavior() const override { return arrival; }
    // Recorded with the raw value of the behaviour, so the expected text in a test uses that and
    // not the label the user sees.
    void setOutputArrivalBehavior(OutputArrivalBehavior behavior) override {
        calls.push_back("setOutputArrivalBehavior(" + std::string(OutputArrivalBehaviors::rawValue(behavior)) + ")");
        arrival = behavior;
    }
    OutputDisconnectBehavior outputDisconnectBehavior() const override { return disconnect; }
    void setOutputDisconnectBehavior(OutputDisconnectBehavior behavior) override {
        calls.push_back("setOutputDisconnectBehavior(" + std::string(OutputDisconnectBehaviors::rawValue(behavior)) + ")");
        disconnect = behavior;
    }
};

// The outputs the hot-key cycle skips as a plain set; every change is recorded and signalled.
class FakeHotKeyCycle final : public HotKeyCycleChoice {
    Q_OBJECT
public:
    std::set<std::string> excluded;
    std::vector<std::string> calls;

    const std::set<std::string>& excludedHotKeyOutputDeviceUIDs() const override { return excluded; }
    // The set holds what is left out, so including an output erases it and excluding one inserts
    // it. Repeating a choice leaves the set as it is, but the call is still recorded and the
    // signal still sent.
    void setOutputDeviceIncludedInHotKeyCycle(const std::string& uid, bool included) override {
        calls.push_back("setOutputDeviceIncludedInHotKeyCycle(" + uid + (included ? ", true)" : ", false)"));
        if (included) excluded.erase(uid);
        else excluded.insert(uid);
        // Sent after the set has changed, so listeners receive the new set.
        Q_EMIT excludedHotKeyOutputDeviceUIDsChanged(excluded);
    }
};

}  // namespace tessaly::test
