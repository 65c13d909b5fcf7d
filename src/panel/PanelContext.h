#pragma once

#include "model/applications/BrowserKind.h"
#include "model/applications/AudioApplication.h"
#include "model/routing/AudioOutputDeviceInfo.h"
#include "panel/ApplicationMenu.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaly {

class ApplicationListControls;
class ApplicationRouteControls;
class BrowserTabSource;
class DisplayedAudio;
class DeviceMemoryReadings;
class MediaKeyPermission;
class OutputStateReadings;
class PanelAudioSource;
class IndependentOutputControls;
class ToneEqualizerStore;

// The quick panel's state as its rows, output picker, menus and equaliser editor read it: the
// derived values (computed anew on every read, demonstration mode included), the panel toast and
// the few panel states they write. VolumeMenuModel implements it. Main thread only.
class PanelContext {
public:
    virtual ~PanelContext() = default;

    virtual PanelAudioSource& audio() = 0;
    // The live controller's parts the sections read and set directly where the demonstration has
    // no counterpart (what the two differ in is read through displayed()); their changes reach the
    // panel with audio()'s `changed()`.
    virtual const OutputStateReadings& outputs() const = 0;
    virtual IndependentOutputControls& independentOutputControls() = 0;
    virtual const DeviceMemoryReadings& deviceMemory() const = 0;
    virtual ApplicationListControls& applicationList() = 0;
    virtual ApplicationRouteControls& routes() = 0;
    virtual MediaKeyPermission& mediaKeyPermission() = 0;
    // The audio state shown: the live one, or in a development build with "storeDemoMode" on the
    // demonstration's. The sections read and act on it alone for what the two differ in.
    virtual DisplayedAudio& displayed() = 0;
    virtual const DisplayedAudio& displayed() const = 0;
    // Renewed whenever the demonstration replaces its whole sample state.
    virtual std::string presentationRevision() const = 0;

    virtual bool controlsActive() const = 0;
    virtual bool supportsVolume() const = 0;
    virtual std::optional<float> displayMaximumVolume() const = 0;
    virtual bool showsEqualizer() const = 0;
    virtual void setShowsEqualizer(bool shows) = 0;
    virtual std::optional<AudioApplication> equalizerApplication() const = 0;
    virtual void setEqualizerApplication(const std::optional<AudioApplication>& application) = 0;
    virtual std::optional<AudioOutputDeviceInfo> independentEqualizerDevice() const = 0;
    virtual ToneEqualizerStore& displayedEqualizer() = 0;
    virtual BrowserTabSource& displayedBrowserTabs() = 0;
    // The panel's own tab controller, also in demonstration mode.
    virtual BrowserTabSource& browserTabs() = 0;
    virtual std::string displayedDeviceName() const = 0;
    virtual float displayedMasterVolume() const = 0;
    virtual int displayedMasterPercent() const = 0;
    virtual std::optional<BrowserKind> rowBrowser(const AudioApplication& application) const = 0;
    virtual std::vector<AudioApplication> visibleApplications() const = 0;
    virtual std::vector<AudioApplication> filteredApplications() const = 0;
    // The filtered applications routed to `output` (none: those following the system output).
    virtual std::vector<AudioApplication> applications(const std::optional<AudioOutputDeviceInfo>& output) const = 0;
    // The visible applications routed to `output` as applications() assigns them, the search
    // left aside.
    virtual std::vector<AudioApplication> unfilteredApplications(const std::optional<AudioOutputDeviceInfo>& output) const = 0;
    virtual std::string appDisplayName() const = 0;
    virtual std::vector<AudioApplication> equalizerTargetApplications() const = 0;
    virtual std::vector<BrowserKind> supplementalBrowsers() const = 0;

    virtual const std::string& applicationSearch() const = 0;
    virtual void setApplicationSearch(const std::string& search) = 0;
    virtual const std::set<BrowserKind>& collapsedBrowsers() const = 0;
    virtual void setBrowserCollapsed(BrowserKind browser, bool collapsed) = 0;
    // "不再提示" of the browser-extension prompt: the stored flag, or in demonstration mode the
    // demonstration model's.
    virtual bool browserPromptDismissed() const = 0;
    virtual void dismissBrowserPrompt() = 0;

    // Shows the panel toast: the source text looked up, under a new identifier.
    virtual void showToast(const std::string& sourceText) = 0;
    // The browser tab views' and extension menu's feedback: a text shows as showToast() does; none,
    // or an empty one, clears the toast, also under a new identifier.
    virtual void showFeedback(const std::optional<std::string>& sourceText) = 0;
    // Carries out an application row's menu choice for `application`.
    virtual void performApplicationMenuAction(const ApplicationMenuAction& action, const AudioApplication& application) = 0;
    // Makes sure the equaliser can be used and is on; false when the caller must stop.
    virtual bool enableEqualizer() = 0;
    virtual void requestPresetCreation(const std::optional<AudioApplication>& application) = 0;
    virtual void requestIndependentPresetCreation(const AudioOutputDeviceInfo& device) = 0;
};

}  // namespace tessaly
