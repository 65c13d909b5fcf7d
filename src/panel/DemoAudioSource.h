#pragma once

#include "model/applications/ApplicationSortMode.h"
#include "model/applications/AudioApplication.h"
#include "model/routing/AudioOutputDeviceInfo.h"

#include <QObject>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaly {

class BluetoothAudioController;
class BrowserTabSource;
class OutputDeviceVisibilityStore;
class PanelMediaPlayback;
class SoftwareUpdateController;
class ToneEqualizerStore;

// The development demonstration model as the panel and its parts read it: fixed sample state and
// in-memory counterparts of the controller's operations, shown instead of the live state while
// demonstration mode is on. Nothing it does touches audio, devices or stored settings.
// DevelopmentAudioDemo (panel/demo) implements it; tests use a fake.
//
// Main thread only.
class DemoAudioSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~DemoAudioSource() override = default;

    // --- State
    virtual bool controlEnabled() const = 0;
    virtual bool supportsVolume() const = 0;
    // The demonstration volume limit; none for no limit.
    virtual std::optional<float> maximumVolume() const = 0;
    virtual bool introductionCompleted() const = 0;
    virtual bool mediaKeysNeedAuthorization() const = 0;
    virtual std::vector<AudioApplication> applications() const = 0;
    // The sample applications in the demonstration order, without the hidden ones.
    virtual std::vector<AudioApplication> visibleApplications() const = 0;
    virtual std::set<std::string> hidden() const = 0;
    virtual std::set<std::string> pinned() const = 0;
    virtual std::vector<AudioOutputDeviceInfo> outputDevices() const = 0;
    // The demonstration output that is the default output.
    virtual std::optional<AudioOutputDeviceInfo> selectedOutput() const = 0;
    // The outputs other than the selected one that some sample application is routed to.
    virtual std::vector<AudioOutputDeviceInfo> independentOutputs() const = 0;
    // Bundle identifier -> output uid.
    virtual std::map<std::string, std::string> outputRoutes() const = 0;
    virtual std::set<std::string> mutedDevices() const = 0;
    virtual bool boostEnabled() const = 0;
    virtual ApplicationSortMode sortMode() const = 0;
    virtual void setSortMode(ApplicationSortMode mode) = 0;
    // The demonstration's own "不再提示" of the browser-extension prompt.
    virtual bool browserPromptDismissed() const = 0;
    virtual void setBrowserPromptDismissed(bool dismissed) = 0;
    // The in-memory store that stands in for the global equaliser.
    virtual ToneEqualizerStore& equalizer() = 0;
    virtual bool equalizerExpanded() const = 0;
    virtual void setEqualizerExpanded(bool expanded) = 0;
    virtual std::optional<std::string> equalizerApplicationID() const = 0;
    virtual void setEqualizerApplicationID(std::optional<std::string> bundleID) = 0;
    // A presentation-only tab controller with the sample tabs.
    virtual BrowserTabSource& browserTabs() = 0;
    virtual OutputDeviceVisibilityStore& outputVisibility() = 0;
    // The model's own Bluetooth controller, which the output picker reads in demonstration mode.
    // It may be replaced by another (with changed()) when the whole sample state is.
    virtual BluetoothAudioController& bluetooth() = 0;
    // Per-device settings memory as the sample state has it.
    virtual bool settingsMemoryEnabled() const = 0;
    // The sample players shown: none while the sample state shows no player.
    virtual std::vector<PanelMediaPlayback*> players() const = 0;
    // The demonstration's own update offer, shown by the update notice in demonstration mode.
    virtual SoftwareUpdateController* updates() = 0;
    // Renewed whenever the whole sample state is replaced.
    virtual std::string presentationRevision() const = 0;

    // --- Operations
    // 0 for a muted output, else its stored volume, 0 when none is stored.
    virtual float volume(const std::string& outputUID) const = 0;
    // The in-memory store of one sample output, created on first use.
    virtual ToneEqualizerStore& equalizer(const AudioOutputDeviceInfo& output) = 0;
    virtual void setVolume(float volume, const std::string& bundleID) = 0;
    virtual void toggleMute(const std::string& bundleID) = 0;
    virtual void togglePin(const std::string& bundleID) = 0;
    virtual void setHidden(bool hidden, const std::string& bundleID) = 0;
    // With `muted`, mutes the application first; then hides it.
    virtual void hide(const std::string& bundleID, bool muted) = 0;
    // Routes a sample application to an output; none (or the selected output) removes its route.
    virtual void setOutput(const std::optional<std::string>& uid, const std::string& bundleID) = 0;
    virtual void selectDefaultOutput(const std::string& uid) = 0;
    virtual void closeOutput(const std::string& uid) = 0;
    virtual void setDeviceVolume(float volume, const std::string& uid) = 0;
    virtual void toggleDeviceMute(const std::string& uid) = 0;
    virtual void setVolumeBoostEnabled(bool enabled) = 0;

Q_SIGNALS:
    void changed();
};

}  // namespace tessaly
