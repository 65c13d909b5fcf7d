#pragma once

#include "browser/core/BrowserTabEntry.h"
#include "controller/bluetooth/BluetoothAudioController.h"
#include "model/applications/KnownAudioApplication.h"
#include "panel/DemoAudioSource.h"
#include "telemetry/updates/SoftwareUpdateController.h"

#include <QMetaObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaly {

class BluetoothAudioTransport;
class PanelMediaPlayback;
class Scheduler;
class SettingsStore;
class UrlOpener;

// The fixed sample state a development build shows in place of the live audio state while
// demonstration mode is on ("storeDemoMode" in a build whose identifier ends with ".dev"; the
// views decide, never the model): three sample applications, two sample outputs with volumes and
// one route, a sample player, a sample equaliser and two sample browser tabs, with in-memory
// counterparts of the controller's operations. Nothing it does touches audio, devices or stored
// settings, and building it starts nothing: its Bluetooth controller asks nothing of the stack
// until a view refreshes it, and its update controller never schedules a check.
//
// What sits above the panel comes in through factories (the app wires the real ones; absent ones
// give an empty tab list, no player and a Bluetooth stack without devices).
//
// Every change is announced by changed(). Main thread only.
class DevelopmentAudioDemo final : public DemoAudioSource {
    Q_OBJECT

public:
    enum class Profile { simple, complete };

    struct Services {
        SettingsStore& defaults;
        Scheduler& scheduler;
        UrlOpener& urls;
        // The Bluetooth stack of each Bluetooth controller the model makes.
        std::function<std::unique_ptr<BluetoothAudioTransport>()> makeBluetoothTransport{};
        // What those Bluetooth controllers connect and disconnect for: the live audio side (none:
        // they only list).
        std::optional<BluetoothAudioController::AudioSide> bluetoothAudio{};
        // A now-playing controller marked as the demonstration player, showing the first built-in
        // demonstration track, playing, at 42 s.
        std::function<std::unique_ptr<PanelMediaPlayback>()> makeSamplePlayer{};
        // A presentation-only tab controller listing `entries`, with no running browser and no
        // Safari extension state.
        std::function<std::unique_ptr<BrowserTabSource>(std::vector<BrowserTabEntry> entries)> makeBrowserTabs{};
        // The update controller's installed identity and release source (never asked by the model).
        std::string installedIdentity = "0 (0)";
        SoftwareUpdateController::Fetch fetchUpdates{};
    };

    // The sample outputs' identifiers, and the placeholder's for "no output selected".
    static constexpr const char* displayUID = "demo.display";
    static constexpr const char* dacUID = "demo.dac";
    static constexpr const char* noOutputUID = "demo.none";
    // The sample browser's row, which carries the sample tabs.
    static constexpr const char* safariBundleID = "demo.brivane.safari";

    explicit DevelopmentAudioDemo(Services services, QObject* parent = nullptr);
    ~DevelopmentAudioDemo() override;

    // --- DemoAudioSource
    bool controlEnabled() const override { return controlEnabled_; }
    bool supportsVolume() const override { return supportsVolume_; }
    std::optional<float> maximumVolume() const override { return maximumVolume_; }
    bool introductionCompleted() const override { return introductionCompleted_; }
    bool mediaKeysNeedAuthorization() const override { return mediaKeysNeedAuthorization_; }
    std::vector<AudioApplication> applications() const override { return applications_; }
    std::vector<AudioApplication> visibleApplications() const override;
    std::set<std::string> hidden() const override { return hidden_; }
    std::set<std::string> pinned() const override { return pinned_; }
    std::vector<AudioOutputDeviceInfo> outputDevices() const override { return outputDevices_; }
    std::optional<AudioOutputDeviceInfo> selectedOutput() const override;
    std::vector<AudioOutputDeviceInfo> independentOutputs() const override;
    std::map<std::string, std::string> outputRoutes() const override { return outputRoutes_; }
    std::set<std::string> mutedDevices() const override { return mutedDevices_; }
    bool boostEnabled() const override { return boostEnabled_; }
    ApplicationSortMode sortMode() const override { return sortMode_; }
    ToneEqualizerStore& equalizer() override { return *equalizer_; }
    bool equalizerExpanded() const override { return equalizerExpanded_; }
    void setEqualizerExpanded(bool expanded) override;
    std::optional<std::string> equalizerApplicationID() const override { return equalizerApplicationID_; }
    void setEqualizerApplicationID(std::optional<std::string> bundleID) override;
    BrowserTabSource& browserTabs() override { return *browserTabs_; }
    OutputDeviceVisibilityStore& outputVisibility() override { return *outputVisibility_; }
    BluetoothAudioController& bluetooth() override { return *bluetooth_; }
    bool settingsMemoryEnabled() const override { return settingsMemoryEnabled_; }
    std::vector<PanelMediaPlayback*> players() const override;
    std::string presentationRevision() const override { return presentationRevision_; }

    float volume(const std::string& outputUID) const override;
    ToneEqualizerStore& equalizer(const AudioOutputDeviceInfo& output) override;
    void setVolume(float volume, const std::string& bundleID) override;
    void toggleMute(const std::string& bundleID) override;
    void togglePin(const std::string& bundleID) override;
    void setHidden(bool hidden, const std::string& bundleID) override;
    void hide(const std::string& bundleID, bool muted) override;
    void setOutput(const std::optional<std::string>& uid, const std::string& bundleID) override;
    void selectDefaultOutput(const std::string& uid) override;
    void closeOutput(const std::string& uid) override;
    void setDeviceVolume(float volume, const std::string& uid) override;
    void toggleDeviceMute(const std::string& uid) override;
    // Sets the one boost flag of the master and every output; volumes are left as they are.
    void setVolumeBoostEnabled(bool enabled) override;

    // The order of the sample list (the sort choice in demonstration mode).
    void setSortMode(ApplicationSortMode mode) override;
    bool browserPromptDismissed() const override { return browserPromptDismissed_; }
    void setBrowserPromptDismissed(bool dismissed) override;

    // --- The rest of the sample state
    Profile profile() const { return profile_; }
    const std::optional<std::string>& scenario() const { return scenario_; }
    const std::map<std::string, float>& deviceVolumes() const { return deviceVolumes_; }
    const std::string& defaultOutputUID() const { return defaultOutputUID_; }
    SoftwareUpdateController* updates() override { return updates_.get(); }
    // The main sample player; none when no factory made one.
    PanelMediaPlayback* player() const { return player_.get(); }
    // True for the complete profile, and for the scenarios that show a player.
    bool showsPlayer() const;
    // Every sample application in the demonstration order, hidden ones included.
    std::vector<AudioApplication> sortedApplications() const;
    // The same as known applications, all active, as the settings window lists them.
    std::vector<KnownAudioApplication> managedApplications() const;

    // Replaces the whole sample state with that of a fresh model for `profile`: the simple profile
    // has no route, a collapsed equaliser and no player. Renews presentationRevision().
    void selectProfile(Profile profile);

private:
    // One Bluetooth controller with the stack it runs over.
    struct Bluetooth;

    // Sets the field and announces a change when it differs.
    template <typename T>
    void assign(T& field, T value);
    void announce();
    bool hasApplication(const std::string& bundleID) const;
    std::string selectedUID() const;
    void removeRoutesTo(const std::string& uid);
    std::unique_ptr<ToneEqualizerStore> makeSampleEqualizer();
    void followEqualizer();
    void forwardUpdateChanges();

    Services services_;
    std::vector<AudioApplication> applications_;
    std::set<std::string> pinned_;
    std::set<std::string> hidden_;
    ApplicationSortMode sortMode_ = ApplicationSortMode::name;
    bool equalizerExpanded_ = true;
    std::optional<std::string> equalizerApplicationID_;
    Profile profile_ = Profile::complete;
    std::string presentationRevision_;
    std::optional<std::string> scenario_;
    std::unique_ptr<PanelMediaPlayback> player_;
    std::vector<std::unique_ptr<PanelMediaPlayback>> additionalPlayers_;
    bool introductionCompleted_ = true;
    bool supportsVolume_ = true;
    bool controlEnabled_ = true;
    bool browserPromptDismissed_ = true;
    bool boostEnabled_ = false;
    std::optional<float> maximumVolume_;
    bool mediaKeysNeedAuthorization_ = false;
    bool settingsMemoryEnabled_ = true;
    std::unique_ptr<Bluetooth> bluetoothStack_;
    BluetoothAudioController* bluetooth_ = nullptr;
    std::unique_ptr<OutputDeviceVisibilityStore> outputVisibility_;
    std::unique_ptr<SoftwareUpdateController> updates_;
    QMetaObject::Connection updateObservation_;
    std::map<std::string, std::unique_ptr<ToneEqualizerStore>> independentEqualizers_;
    std::unique_ptr<ToneEqualizerStore> equalizer_;
    QMetaObject::Connection equalizerObservation_;
    std::vector<AudioOutputDeviceInfo> outputDevices_;
    std::map<std::string, std::string> outputRoutes_;
    std::map<std::string, float> deviceVolumes_;
    std::set<std::string> mutedDevices_;
    std::unique_ptr<BrowserTabSource> browserTabs_;
    QMetaObject::Connection browserTabsObservation_;
    std::string defaultOutputUID_ = displayUID;
};

}  // namespace tessaly
