#pragma once

#include "model/applications/ApplicationSortMode.h"
#include "model/applications/AudioApplication.h"
#include "model/applications/BrowserKind.h"
#include "model/routing/AudioOutputDeviceInfo.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaly {

class BluetoothAudioController;
struct BluetoothAudioDevice;
class BrowserTabSource;
class EqualizerEditorState;
class OutputDeviceVisibilityStore;
class PanelMediaPlayback;
class SoftwareUpdateController;
class ToneEqualizerStore;

// The audio state the quick panel shows and acts on, in the panel's own terms: the live one over
// the controller's components (LiveDisplayedAudio) or the development demonstration's sample
// state (DemoDisplayedAudio). The panel's model picks one and hands it to every section, so that
// no view asks which one it reads. Main thread only.
class DisplayedAudio {
public:
    virtual ~DisplayedAudio() = default;

    // --- Capabilities
    // Names this state in the identity of the views made over it.
    virtual const char* name() const = 0;
    virtual bool controlsActive() const = 0;
    virtual bool supportsVolume() const = 0;
    // The volume limit shown; none for no limit.
    virtual std::optional<float> maximumVolume() const = 0;
    virtual bool introductionCompleted() const = 0;
    // The media-key permission hint, given whether the user dismissed it.
    virtual bool mediaKeyHintVisible(bool dismissed) const = 0;
    // The sound system runs simulated (the panel shows a notice).
    virtual bool simulatedSoundSystem() const = 0;
    // Rows may be dragged and dropped onto outputs (still only while controls are active).
    virtual bool acceptsDrags() const = 0;
    // The browsers' tabs are read from the running browsers while the panel is shown.
    virtual bool followsRunningBrowsers() const = 0;

    // --- Applications
    // Every application known, hidden ones included.
    virtual std::vector<AudioApplication> applications() const = 0;
    // The rows shown, in the order shown.
    virtual std::vector<AudioApplication> visibleApplications() const = 0;
    // The bundle identifiers kept out of the list (whose browser tabs show apart).
    virtual std::set<std::string> hiddenApplications() const = 0;
    virtual std::set<std::string> pinnedApplications() const = 0;
    // The browser whose tabs the row carries. Every row asks at every update.
    std::optional<BrowserKind> rowBrowser(const AudioApplication& application) const {
        return rowBrowserAmong(application, nullptr);
    }
    // The same, for a caller that already holds the visible list (read once for every row).
    std::optional<BrowserKind> rowBrowser(const AudioApplication& application,
                                          const std::vector<AudioApplication>& visible) const {
        return rowBrowserAmong(application, &visible);
    }
    // The order of one output's list (none: the current output's).
    virtual ApplicationSortMode sortMode(const std::optional<std::string>& outputUID) const = 0;
    virtual void setSortMode(ApplicationSortMode mode, const std::optional<std::string>& outputUID) = 0;
    // `items` in the order the output's list shows them (none: the unrouted list's).
    virtual std::vector<AudioApplication> sorted(const std::vector<AudioApplication>& items,
                                                 const std::optional<std::string>& outputUID) const = 0;
    // The rows of `rows` routed to `output` (none: those following the system output).
    virtual std::vector<AudioApplication> routedTo(std::vector<AudioApplication> rows,
                                                   const std::optional<AudioOutputDeviceInfo>& output) const = 0;
    virtual void setApplicationVolume(const std::string& bundleID, float volume) = 0;
    virtual void toggleApplicationMute(const std::string& bundleID) = 0;
    virtual void togglePinned(const std::string& bundleID) = 0;
    virtual void hideApplication(const std::string& bundleID) = 0;
    virtual void muteAndHideApplication(const std::string& bundleID) = 0;
    // Routes the application to an output; none removes its route.
    virtual void setApplicationOutput(const std::string& bundleID, const std::optional<std::string>& uid) = 0;
    // The outputs an application row's menu offers, and the one the application is routed to.
    virtual std::vector<AudioOutputDeviceInfo> menuOutputs(const std::string& bundleID) const = 0;
    virtual std::optional<std::string> applicationRoute(const std::string& bundleID) const = 0;
    // Opens the browser-tab settings (the row menu's choice).
    virtual void showTabSettings() = 0;

    // --- Outputs
    virtual std::vector<AudioOutputDeviceInfo> outputDevices() const = 0;
    // The output the system plays to; none without one.
    virtual std::optional<AudioOutputDeviceInfo> currentOutput() const = 0;
    // The outputs other than the current one that some application is routed to.
    virtual std::vector<AudioOutputDeviceInfo> independentOutputs() const = 0;
    // The outputs with a card of their own beside the current output's, in the list's order: the
    // independent outputs, and the virtual outputs the desktop sends some visible application to
    // while routing is on.
    virtual std::vector<AudioOutputDeviceInfo> outputGroups() const = 0;
    // Plays to `output`; `source` names the control that asked, for the usage record.
    virtual void selectOutput(const AudioOutputDeviceInfo& output, const char* source) = 0;
    // Connects a paired device and plays to it; `output` is its output when it has one.
    virtual void connectBluetooth(const BluetoothAudioDevice& device, const std::optional<AudioOutputDeviceInfo>& output) = 0;
    virtual BluetoothAudioController& bluetooth() = 0;
    virtual OutputDeviceVisibilityStore& outputVisibility() = 0;

    // --- Master volume of the current output
    virtual std::string deviceName() const = 0;
    virtual float masterVolume() const = 0;
    virtual int masterPercent() const = 0;
    virtual bool masterMuted() const = 0;
    // The speaker symbol while not muted.
    virtual std::string masterSymbol() const = 0;
    virtual double masterSliderUpperEnd() const = 0;
    virtual bool volumeBoostEnabled() const = 0;
    virtual void setMasterVolume(float volume) = 0;
    virtual void toggleMasterMute() = 0;
    virtual void setVolumeBoostEnabled(bool enabled) = 0;

    // --- Independent outputs
    virtual float outputVolume(const AudioOutputDeviceInfo& device) const = 0;
    virtual int outputPercent(const AudioOutputDeviceInfo& device) const = 0;
    virtual bool outputMuted(const AudioOutputDeviceInfo& device) const = 0;
    virtual double outputSliderUpperEnd(const AudioOutputDeviceInfo& device) const = 0;
    virtual bool outputBoostEnabled(const AudioOutputDeviceInfo& device) const = 0;
    virtual void setOutputVolume(const AudioOutputDeviceInfo& device, float volume) = 0;
    virtual void toggleOutputMute(const AudioOutputDeviceInfo& device) = 0;
    virtual void setOutputBoostEnabled(const AudioOutputDeviceInfo& device, bool enabled) = 0;
    // Sends the output's applications back to the current output.
    virtual void closeOutput(const AudioOutputDeviceInfo& device) = 0;
    // The output's own sound window can be opened from its menu.
    virtual bool editsOutputSound() const = 0;

    // --- Equaliser
    virtual ToneEqualizerStore& equalizer() = 0;
    virtual ToneEqualizerStore& equalizer(const AudioOutputDeviceInfo& output) = 0;
    // The panel's inline editor is open, and the application it edits.
    virtual bool equalizerExpanded() const = 0;
    virtual void setEqualizerExpanded(bool expanded) = 0;
    virtual std::optional<std::string> equalizerApplicationID() const = 0;
    virtual void setEqualizerApplicationID(const std::optional<std::string>& bundleID) = 0;
    // What the equaliser editor reads where this state differs from the live controller; none:
    // the live controller's, which the editor reads itself.
    virtual EqualizerEditorState* equalizerEditorState() = 0;

    // --- Browser tabs, players, updates
    virtual BrowserTabSource& browserTabs() = 0;
    // "不再提示" of the browser-extension prompt.
    virtual bool browserPromptDismissed() const = 0;
    virtual void dismissBrowserPrompt() = 0;
    virtual std::vector<PanelMediaPlayback*> players() const = 0;
    // Whether a player's card shows.
    virtual bool showsPlayer(const PanelMediaPlayback& player) const = 0;
    // The update check whose offer the update notice shows; none without one.
    virtual SoftwareUpdateController* updates() = 0;

protected:
    // `rowBrowser`, given the visible list when the caller holds it; without it, the list is read
    // only where the answer needs it.
    virtual std::optional<BrowserKind> rowBrowserAmong(const AudioApplication& application,
                                                       const std::vector<AudioApplication>* visible) const = 0;
};

}  // namespace tessaly
