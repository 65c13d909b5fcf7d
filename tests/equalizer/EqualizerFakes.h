/*
 * Gives equalizer tests an editor's surroundings without real audio. Two builders make a device
 * and an analysis snapshot, and two fakes answer the editor from public fields or constants. A
 * test sets the fields and then drives the editor; the audio fake answers with what the fields
 * hold at that moment and logs the analysis requests in the order they arrive. Changing a plain
 * field tells no listener, so a test that needs one told calls announce() afterwards. The fakes
 * own their equalizer stores and hand them out by reference, so they must outlive the editors that
 * use them.
 */
#pragma once

#include "controller/components/memory/DeviceMemoryReadings.h"
#include "controller/components/sound/EqualizerSpectrumSource.h"
#include "controller/components/sound/EqualizerStoreControls.h"
#include "controller/components/outputs/OutputStateReadings.h"
#include "equalizer/editor/EqualizerEditor.h"
#include "equalizer/editor/EqualizerEditorAudio.h"
#include "foundation/concurrency/Scheduler.h"
#include "model/routing/OutputDeviceVisibilityStore.h"
#include "model/tone/ToneEqualizerStore.h"
#include "panel/BrowserTabSource.h"
#include "panel/DemoAudioSource.h"
#include "panel/demo/DemoEqualizerEditorState.h"

#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaly::test {

// The uid doubles as the name, so one string identifies the device in an expectation: output(7,
// "dac") has id 7, uid and name "dac" and a rate of 44100.
inline AudioOutputDeviceInfo output(std::uint32_t id, const std::string& uid, double sampleRate = 44100) {
    AudioOutputDeviceInfo device;
    device.id = id;
    device.uid = uid;
    device.name = uid;
    device.sampleRate = sampleRate;
    device.systemImage = "cable.connector";
    return device;
}

// A snapshot whose output is a full-scale sine at `frequency` (one level high at that band).
inline EqualizerAnalysis sineAnalysis(std::uint64_t sequence, double frequency = 1000) {
    EqualizerAnalysis analysis;
    // The smoothing takes a repeated sequence number for old data and lets the levels fall, so a
    // test that wants a fresh reading must pass a different number.
    analysis.sequence = sequence;
    for (int i = 0; i < 2048; ++i) {
        // The rate is the one a default-built analysis carries, so the tone matches the snapshot's
        // own rate. Were that rate 44100, the 2048 samples would hold about 46.4 periods of 1000
        // Hz.
        const float sample = static_cast<float>(std::sin(2 * M_PI * frequency * i / analysis.sampleRate));
        analysis.outputLeft.push_back(sample);
        analysis.outputRight.push_back(sample);
    }
    // Input equals output, so the snapshot describes an equalizer that changes nothing.
    analysis.inputLeft = analysis.outputLeft;
    analysis.inputRight = analysis.outputRight;
    return analysis;
}

// The controller, the bridge's analysis and device memory's switch with plain fields; every
// analysis call is recorded as "global consumer on|off" or "device <id> consumer on|off", and
// answers with `analysis` (per device for routed outputs).
class FakeEqualizerAudio final : public EqualizerEditorAudio,
                                 public EqualizerStoreControls,
                                 public EqualizerSpectrumSource,
                                 public DeviceMemoryReadings,
                                 public OutputStateReadings {
    Q_OBJECT

public:
    // Only the global store is built here; a device's own store is made when it is first asked
    // for.
    FakeEqualizerAudio() : global(ToneEqualizerConfiguration::systemDefault()) {}

    bool controlEnabled = true;
    bool softwareVolume = true;
    bool nativeVolume = false;
    std::string currentName = "Speakers";
    std::uint32_t currentDevice = 0;
    std::optional<std::string> currentUID;
    std::vector<AudioOutputDeviceInfo> outputs;
    std::vector<AudioOutputDeviceInfo> independent;
    // Drives three answers together: audioSettingsMemoryEnabled(), outputSoundSettingsRemembered()
    // and whether independentEqualizer() gives a device its own store. The master switch below
    // stays false whatever this holds.
    bool memoryEnabled = false;
    ToneEqualizerStore global;
    // Keyed by uid, unlike childRates and routedAnalysis, which are keyed by the numeric device
    // id.
    std::map<std::string, std::unique_ptr<ToneEqualizerStore>> own;
    std::optional<double> bridgeRate;
    std::map<std::uint32_t, double> childRates;
    std::optional<EqualizerAnalysis> analysis;
    std::map<std::uint32_t, std::optional<EqualizerAnalysis>> routedAnalysis;
    // The fake never clears this log, so size() counts the requests since the fake was built and
    // back() is the latest one.
    std::vector<std::string> calls;

    // Emits the inherited signal by hand, so a test can change several fields first and have them
    // noticed as one change.
    void announce() { Q_EMIT changed(); }

    bool isControlEnabled() const override { return controlEnabled; }
    bool supportsSoftwareVolume() const override { return softwareVolume; }
    bool supportsNativeVolume() const override { return nativeVolume; }
    const std::string& deviceName() const override { return currentName; }
    std::uint32_t deviceID() const override { return currentDevice; }
    const std::optional<std::string>& currentDeviceUID() const override { return currentUID; }
    const std::vector<AudioOutputDeviceInfo>& outputDevices() const override { return outputs; }
    std::vector<AudioOutputDeviceInfo> independentOutputDevices() const override { return independent; }
    bool deviceMemoryMasterEnabled() const override { return false; }
    bool audioSettingsMemoryEnabled() const override { return memoryEnabled; }
    bool audioSettingsAreCustomized(const std::string&) const override { return false; }
    bool outputSoundSettingsRemembered() const override { return memoryEnabled; }
    ToneEqualizerStore& toneEqualizer() override { return global; }
    // With memory off, the devices share the global store, so an edit made for one shows for all.
    // With memory on, each uid gets a store that starts from the system default and is kept:
    // switching memory off and on again brings back the same store with its edits.
    ToneEqualizerStore& independentEqualizer(const AudioOutputDeviceInfo& device) override {
        if (!memoryEnabled) return global;
        // Indexing adds a null entry for a new uid, which the next line fills before it is
        // dereferenced.
        auto& store = own[device.uid];
        if (!store) store = std::make_unique<ToneEqualizerStore>(ToneEqualizerConfiguration::systemDefault());
        return *store;
    }
    // A missing bridge rate wins over a known child rate. With bridgeRate 48000 and childRates {7:
    // 96000}, no device gives 48000, device 7 gives 96000 and device 8 gives nothing; with
    // bridgeRate empty all three give nothing.
    std::optional<double> equalizerSampleRate(std::optional<std::uint32_t> routed) const override {
        if (!bridgeRate) return std::nullopt;
        if (!routed) return bridgeRate;
        auto found = childRates.find(*routed);
        return found == childRates.end() ? std::nullopt : std::optional(found->second);
    }
    // The request is logged before the answer is chosen, so a withdrawal leaves a trace too.
    // Withdrawing returns nothing even while `analysis` holds a snapshot.
    std::optional<EqualizerAnalysis> globalEqualizerAnalysis(const std::string& consumer, bool enabled) override {
        calls.push_back("global " + consumer + (enabled ? " on" : " off"));
        return enabled ? analysis : std::nullopt;
    }
    std::optional<EqualizerAnalysis> independentEqualizerAnalysis(std::uint32_t device, const std::string& consumer,
                                                                  bool enabled) override {
        calls.push_back("device " + std::to_string(device) + " " + consumer + (enabled ? " on" : " off"));
        // Asking for a device without an entry adds an empty one, so the answer is no snapshot
        // rather than a failure.
        return enabled ? routedAnalysis[device] : std::nullopt;
    }
};

// The demonstration model with plain fields.
class FakeDemo final : public DemoAudioSource {
    Q_OBJECT

public:
    FakeDemo() : store(ToneEqualizerConfiguration::systemDefault()), visibility(nullptr) {}

    bool enabled = true;
    bool volumeSupported = true;
    bool memoryEnabled = true;
    // Both equalizer() overloads return this one store, so turning it on or off applies to every
    // device and to the demonstration as a whole.
    ToneEqualizerStore store;
    OutputDeviceVisibilityStore visibility;

    bool controlEnabled() const override { return enabled; }
    bool supportsVolume() const override { return volumeSupported; }
    std::optional<float> maximumVolume() const override { return std::nullopt; }
    bool introductionCompleted() const override { return true; }
    bool mediaKeysNeedAuthorization() const override { return false; }
    std::vector<AudioApplication> applications() const override { return {}; }
    std::vector<AudioApplication> visibleApplications() const override { return {}; }
    std::set<std::string> hidden() const override { return {}; }
    std::set<std::string> pinned() const override { return {}; }
    std::vector<AudioOutputDeviceInfo> outputDevices() const override { return {}; }
    std::optional<AudioOutputDeviceInfo> selectedOutput() const override { return std::nullopt; }
    std::vector<AudioOutputDeviceInfo> independentOutputs() const override { return {}; }
    std::map<std::string, std::string> outputRoutes() const override { return {}; }
    std::set<std::string> mutedDevices() const override { return {}; }
    bool boostEnabled() const override { return false; }
    ApplicationSortMode sortMode() const override { return ApplicationSortMode::name; }
    // The setters here drop their argument, so the constant getters keep their answers whatever
    // the editor does.
    void setSortMode(ApplicationSortMode) override {}
    bool browserPromptDismissed() const override { return false; }
    void setBrowserPromptDismissed(bool) override {}
    ToneEqualizerStore& equalizer() override { return store; }
    bool equalizerExpanded() const override { return true; }
    void setEqualizerExpanded(bool) override {}
    std::optional<std::string> equalizerApplicationID() const override { return std::nullopt; }
    void setEqualizerApplicationID(std::optional<std::string>) override {}
    // The return type is a reference, so there is no empty value to give back. Throwing makes an
    // unexpected read fail the test at once; updates() returns a pointer and can simply answer
    // null.
    BrowserTabSource& browserTabs() override { throw std::logic_error("the editor reads no tabs"); }
    OutputDeviceVisibilityStore& outputVisibility() override { return visibility; }
    BluetoothAudioController& bluetooth() override { throw std::logic_error("the editor reads no Bluetooth"); }
    bool settingsMemoryEnabled() const override { return memoryEnabled; }
    std::vector<PanelMediaPlayback*> players() const override { return {}; }
    SoftwareUpdateController* updates() override { return nullptr; }
    std::string presentationRevision() const override { return "revision"; }
    float volume(const std::string&) const override { return 1; }
    ToneEqualizerStore& equalizer(const AudioOutputDeviceInfo&) override { return store; }
    void setVolume(float, const std::string&) override {}
    void toggleMute(const std::string&) override {}
    void togglePin(const std::string&) override {}
    void setHidden(bool, const std::string&) override {}
    void hide(const std::string&, bool) override {}
    void setOutput(const std::optional<std::string>&, const std::string&) override {}
    void selectDefaultOutput(const std::string&) override {}
    void closeOutput(const std::string&) override {}
    void setDeviceVolume(float, const std::string&) override {}
    void toggleDeviceMute(const std::string&) override {}
    void setVolumeBoostEnabled(bool) override {}
};

}  // namespace tessaly::test
