/*
 * Presents the live audio services through the DisplayedAudio interface, so the panel can read and
 * act on them with the same calls it uses for the demonstration's state. It keeps no audio state
 * of its own, only two references: one leads to the controller's parts and the panel's own tab
 * controller and player, the other to the inline equaliser's expanded flag and target. The members
 * defined inline answer with a constant or hand out one of those parts. A caller then holds the
 * shared object itself, not a copy, so changes made through it are seen by its other users.
 */
#pragma once

#include "panel/DisplayedAudio.h"
#include "panel/PanelModelServices.h"

namespace tessaly {

class QuickPanelEqualizerState;

// The live audio state as the panel shows it: the controller's components, the panel's own tab
// controller and player, and the panel's stored flags. Main thread only.
class LiveDisplayedAudio final : public DisplayedAudio {
public:
    // `services` and `equalizerPanelState` outlive it (the panel's model owns all three).
    LiveDisplayedAudio(const PanelModelServices& services, QuickPanelEqualizerState& equalizerPanelState)
        : services_(services), equalizerPanelState_(equalizerPanelState) {}

    const char* name() const override { return "live"; }
    bool controlsActive() const override;
    bool supportsVolume() const override;
    std::optional<float> maximumVolume() const override;
    bool introductionCompleted() const override;
    bool mediaKeyHintVisible(bool dismissed) const override;
    bool simulatedSoundSystem() const override;
    bool acceptsDrags() const override { return true; }
    bool followsRunningBrowsers() const override { return true; }

    // The lists and sets here come back by value: a caller can go on iterating one while the state
    // changes, but has to ask again to see the change.
    std::vector<AudioApplication> applications() const override;
    std::vector<AudioApplication> visibleApplications() const override;
    std::set<std::string> hiddenApplications() const override;
    std::set<std::string> pinnedApplications() const override;
    ApplicationSortMode sortMode(const std::optional<std::string>& outputUID) const override;
    void setSortMode(ApplicationSortMode mode, const std::optional<std::string>& outputUID) override;
    std::vector<AudioApplication> sorted(const std::vector<AudioApplication>& items,
                                         const std::optional<std::string>& outputUID) const override;
    // `rows` is taken by value, so filtering or reordering it leaves the caller's list alone; a
    // caller that no longer needs its list can move it in.
    std::vector<AudioApplication> routedTo(std::vector<AudioApplication> rows,
                                           const std::optional<AudioOutputDeviceInfo>& output) const override;
    void setApplicationVolume(const std::string& bundleID, float volume) override;
    void toggleApplicationMute(const std::string& bundleID) override;
    void togglePinned(const std::string& bundleID) override;
    void hideApplication(const std::string& bundleID) override;
    void muteAndHideApplication(const std::string& bundleID) override;
    void setApplicationOutput(const std::string& bundleID, const std::optional<std::string>& uid) override;
    std::vector<AudioOutputDeviceInfo> menuOutputs(const std::string& bundleID) const override;
    std::optional<std::string> applicationRoute(const std::string& bundleID) const override;
    void showTabSettings() override;

    std::vector<AudioOutputDeviceInfo> outputDevices() const override;
    std::optional<AudioOutputDeviceInfo> currentOutput() const override;
    std::vector<AudioOutputDeviceInfo> independentOutputs() const override;
    std::vector<AudioOutputDeviceInfo> outputGroups() const override;
    void selectOutput(const AudioOutputDeviceInfo& output, const char* source) override;
    void connectBluetooth(const BluetoothAudioDevice& device, const std::optional<AudioOutputDeviceInfo>& output) override;
    // Not const, unlike the plain readings, because the caller can change the controller through
    // it; code holding a const DisplayedAudio cannot reach it.
    BluetoothAudioController& bluetooth() override { return services_.bluetooth; }
    OutputDeviceVisibilityStore& outputVisibility() override { return services_.outputVisibility; }

    std::string deviceName() const override;
    float masterVolume() const override;
    int masterPercent() const override;
    bool masterMuted() const override;
    std::string masterSymbol() const override;
    double masterSliderUpperEnd() const override;
    bool volumeBoostEnabled() const override;
    void setMasterVolume(float volume) override;
    void toggleMasterMute() override;
    void setVolumeBoostEnabled(bool enabled) override;

    float outputVolume(const AudioOutputDeviceInfo& device) const override;
    int outputPercent(const AudioOutputDeviceInfo& device) const override;
    bool outputMuted(const AudioOutputDeviceInfo& device) const override;
    double outputSliderUpperEnd(const AudioOutputDeviceInfo& device) const override;
    bool outputBoostEnabled(const AudioOutputDeviceInfo& device) const override;
    void setOutputVolume(const AudioOutputDeviceInfo& device, float volume) override;
    void toggleOutputMute(const AudioOutputDeviceInfo& device) override;
    void setOutputBoostEnabled(const AudioOutputDeviceInfo& device, bool enabled) override;
    void closeOutput(const AudioOutputDeviceInfo& device) override;
    bool editsOutputSound() const override { return true; }

    // Both overloads return a reference, so there is no way to answer "no equaliser": a store has
    // to exist for every call.
    ToneEqualizerStore& equalizer() override;
    ToneEqualizerStore& equalizer(const AudioOutputDeviceInfo& output) override;
    bool equalizerExpanded() const override;
    void setEqualizerExpanded(bool expanded) override;
    std::optional<std::string> equalizerApplicationID() const override;
    // QuickPanelEqualizerState takes an absent value as the global equaliser and removes its
    // stored key, whereas an empty string counts as a target and is stored.
    void setEqualizerApplicationID(const std::optional<std::string>& bundleID) override;
    // Null tells the equaliser editor to read the live controller, as
    // ToneEqualizerViewArguments::state describes.
    EqualizerEditorState* equalizerEditorState() override { return nullptr; }

    BrowserTabSource& browserTabs() override { return services_.browserTabs; }
    bool browserPromptDismissed() const override;
    void dismissBrowserPrompt() override;
    // Holds exactly one entry, never null, since it is the address of a referenced object. The
    // pointer is not const although the method is, because constness does not pass through a
    // reference member. The caller does not own the player.
    std::vector<PanelMediaPlayback*> players() const override { return {&services_.mediaPlayback}; }
    bool showsPlayer(const PanelMediaPlayback& player) const override;
    // May be null, as `updates` defaults to null when the app has no update check; test it before
    // use.
    SoftwareUpdateController* updates() override { return services_.updates; }

private:
    // Private here, yet still reached by virtual calls made through the base class.
    std::optional<BrowserKind> rowBrowserAmong(const AudioApplication& application,
                                               const std::vector<AudioApplication>* visible) const override;

    // A reference to the whole struct, not a copy of it, so a temporary PanelModelServices must
    // not be passed to the constructor.
    const PanelModelServices& services_;
    // Its setExpanded() changes memory only, while its selectApplication() also writes the
    // settings.
    QuickPanelEqualizerState& equalizerPanelState_;
};

}  // namespace tessaly
