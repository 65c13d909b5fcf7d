/*
 * Binds the DisplayedAudio interface to a DemoAudioSource and settles in place the answers that do
 * not depend on the model. Forwarding members sit beside constants and beside per-output calls
 * that fold into the master's slider range and boost flag. The object refers to the model without
 * owning it and holds one equaliser editor state built on the same model, so the model must
 * outlive it.
 */
#pragma once

#include "panel/DisplayedAudio.h"
#include "panel/demo/DemoEqualizerEditorState.h"

namespace tessaly {

// The header needs only references to this type, so the full definition is left to the source
// file.
class DemoAudioSource;

// The demonstration's sample state as the panel shows it: reads and acts on the demonstration
// model only, so that nothing touches audio, devices or stored settings. The master controls act
// on the selected sample output. Main thread only.
class DemoDisplayedAudio final : public DisplayedAudio {
public:
    // Both members take the same model, so the equaliser editor and the panel work on one state.
    explicit DemoDisplayedAudio(DemoAudioSource& demo) : demo_(demo), equalizerEditorState_(demo) {}

    const char* name() const override { return "demonstration"; }
    bool controlsActive() const override;
    bool supportsVolume() const override;
    std::optional<float> maximumVolume() const override;
    bool introductionCompleted() const override;
    bool mediaKeyHintVisible(bool dismissed) const override;
    // This answer and the next two hold whatever the model contains; no sample data can turn them
    // on.
    bool simulatedSoundSystem() const override { return false; }
    bool acceptsDrags() const override { return false; }
    bool followsRunningBrowsers() const override { return false; }

    std::vector<AudioApplication> applications() const override;
    std::vector<AudioApplication> visibleApplications() const override;
    std::set<std::string> hiddenApplications() const override;
    std::set<std::string> pinnedApplications() const override;
    ApplicationSortMode sortMode(const std::optional<std::string>& outputUID) const override;
    void setSortMode(ApplicationSortMode mode, const std::optional<std::string>& outputUID) override;
    std::vector<AudioApplication> sorted(const std::vector<AudioApplication>& items,
                                         const std::optional<std::string>& outputUID) const override;
    // rows comes by value because the filter erases from it directly.
    std::vector<AudioApplication> routedTo(std::vector<AudioApplication> rows,
                                           const std::optional<AudioOutputDeviceInfo>& output) const override;
    void setApplicationVolume(const std::string& bundleID, float volume) override;
    void toggleApplicationMute(const std::string& bundleID) override;
    void togglePinned(const std::string& bundleID) override;
    void hideApplication(const std::string& bundleID) override;
    void muteAndHideApplication(const std::string& bundleID) override;
    void setApplicationOutput(const std::string& bundleID, const std::optional<std::string>& uid) override;
    std::vector<AudioOutputDeviceInfo> menuOutputs(const std::string& bundleID) const override;
    // Empty when the application has no route, which is the case routedTo selects when it is given
    // no output.
    std::optional<std::string> applicationRoute(const std::string& bundleID) const override;
    // Does nothing, so the command is accepted without opening anything.
    void showTabSettings() override {}

    std::vector<AudioOutputDeviceInfo> outputDevices() const override;
    std::optional<AudioOutputDeviceInfo> currentOutput() const override;
    std::vector<AudioOutputDeviceInfo> independentOutputs() const override;
    // The sample state has no virtual output.
    std::vector<AudioOutputDeviceInfo> outputGroups() const override { return independentOutputs(); }
    void selectOutput(const AudioOutputDeviceInfo& output, const char* source) override;
    void connectBluetooth(const BluetoothAudioDevice& device, const std::optional<AudioOutputDeviceInfo>& output) override;
    BluetoothAudioController& bluetooth() override;
    OutputDeviceVisibilityStore& outputVisibility() override;

    std::string deviceName() const override;
    // A fraction; masterPercent gives the same value times 100 as a whole number.
    float masterVolume() const override;
    int masterPercent() const override;
    bool masterMuted() const override;
    // Fixed: neither muting nor moving the slider changes the symbol.
    std::string masterSymbol() const override { return "speaker.wave.2.fill"; }
    // Shares its range with outputSliderUpperEnd, so that master and output sliders scale alike.
    double masterSliderUpperEnd() const override { return sliderUpperEnd(); }
    bool volumeBoostEnabled() const override;
    void setMasterVolume(float volume) override;
    void toggleMasterMute() override;
    void setVolumeBoostEnabled(bool enabled) override;

    float outputVolume(const AudioOutputDeviceInfo& device) const override;
    int outputPercent(const AudioOutputDeviceInfo& device) const override;
    bool outputMuted(const AudioOutputDeviceInfo& device) const override;
    double outputSliderUpperEnd(const AudioOutputDeviceInfo&) const override { return sliderUpperEnd(); }
    // One boost flag stands for the master and every output.
    bool outputBoostEnabled(const AudioOutputDeviceInfo&) const override { return volumeBoostEnabled(); }
    void setOutputVolume(const AudioOutputDeviceInfo& device, float volume) override;
    void toggleOutputMute(const AudioOutputDeviceInfo& device) override;
    // The device is ignored and the call goes to the master's setter, so boosting one output is a
    // request to boost them all.
    void setOutputBoostEnabled(const AudioOutputDeviceInfo&, bool enabled) override { setVolumeBoostEnabled(enabled); }
    void closeOutput(const AudioOutputDeviceInfo& device) override;
    bool editsOutputSound() const override { return false; }

    ToneEqualizerStore& equalizer() override;
    ToneEqualizerStore& equalizer(const AudioOutputDeviceInfo& output) override;
    bool equalizerExpanded() const override;
    void setEqualizerExpanded(bool expanded) override;
    std::optional<std::string> equalizerApplicationID() const override;
    void setEqualizerApplicationID(const std::optional<std::string>& bundleID) override;
    // Points into this object and is never null. The caller must not delete it or keep it past
    // this object's life.
    EqualizerEditorState* equalizerEditorState() override { return &equalizerEditorState_; }

    BrowserTabSource& browserTabs() override;
    bool browserPromptDismissed() const override;
    void dismissBrowserPrompt() override;
    std::vector<PanelMediaPlayback*> players() const override;
    // Filters nothing: whatever player is passed in is accepted.
    bool showsPlayer(const PanelMediaPlayback&) const override { return true; }
    SoftwareUpdateController* updates() override;

private:
    // Being private here does not stop a virtual call made from the base class.
    std::optional<BrowserKind> rowBrowserAmong(const AudioApplication& application,
                                               const std::vector<AudioApplication>* visible) const override;

    // The sample output the master controls act on: the selected one, else the placeholder.
    std::string masterUID() const;
    // 1.5 with boost on, 1.0 otherwise.
    double sliderUpperEnd() const;

    // Not owned, and asked afresh on each call.
    DemoAudioSource& demo_;
    // Declared after demo_ but built from the constructor's parameter, so it does not depend on
    // the order of the members.
    DemoEqualizerEditorState equalizerEditorState_;
};

}  // namespace tessaly
