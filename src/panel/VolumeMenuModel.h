#pragma once

#include "controller/components/applications/ApplicationListControls.h"
#include "controller/components/applications/ApplicationRouteControls.h"
#include "controller/components/memory/DeviceMemoryReadings.h"
#include "controller/components/sound/EqualizerStoreControls.h"
#include "controller/components/outputs/IndependentOutputControls.h"
#include "controller/components/outputs/MasterVolumeControls.h"
#include "controller/components/keys/MediaKeyPermission.h"
#include "controller/components/outputs/OutputStateReadings.h"
#include "controller/components/outputs/OutputSwitchControls.h"
#include "controller/components/keys/PermissionIntroductionControls.h"
#include "controller/components/sound/SoundOptionControls.h"
#include "foundation/concurrency/Scheduler.h"
#include "foundation/settings/SettingsStore.h"
#include "panel/DemonstrationMode.h"
#include "panel/LiveDisplayedAudio.h"
#include "panel/PanelContext.h"
#include "panel/PanelModelServices.h"
#include "panel/PanelServices.h"
#include "panel/QuickPanelEqualizerState.h"
#include "panel/demo/DemoDisplayedAudio.h"

#include <QObject>
#include <QPointer>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tessaly {

class EqualizerEditorServices;
class PanelMediaPlayback;
class PanelWindowServices;

// The quick panel's model: what the panel's content holds apart from drawing. It keeps the view
// state that lives while the panel's content does (search, region limits, disclosures, equaliser
// placement and target, the toast), the panel's stored flags and its equaliser state; computes the
// derived values every section reads, anew on each read; and carries out the equaliser requests and
// the application menu's actions. What it shows is read from one DisplayedAudio, the live state or
// the demonstration's, chosen here alone (at construction and when "storeDemoMode" is written).
//
// It observes the controller, the demonstration model, the tab controllers, now playing, the
// equaliser stores and its stored flags, and sends one `changed()` per turn of the event loop
// (through the scheduler) however many of them changed in it; a row whose volume or mute changed
// where it stands is passed on by itself (`applicationUpdated`). While the content is out of sight
// (setContentShown(false)) a change only marks it stale: the controller announces a change on
// every discovery pass, equal values included, and nothing on screen follows a closed panel.
// Showing the content again sends the one `changed()` that brings it up to date, at once.
//
// Main thread only.
class VolumeMenuModel final : public QObject, public PanelContext {
    Q_OBJECT

public:
    using Services = PanelModelServices;

    // The panel's height before the screen is known.
    static constexpr double initialMaximumMenuHeight = 776;
    // Lists longer than this can be searched.
    static constexpr std::size_t searchableRowCount = 11;

    explicit VolumeMenuModel(Services services, double maximumMenuHeight = initialMaximumMenuHeight,
                             QObject* parent = nullptr);
    ~VolumeMenuModel() override;

    // --- PanelContext
    PanelAudioSource& audio() override { return services_.audio; }
    const OutputStateReadings& outputs() const override { return services_.outputs; }
    IndependentOutputControls& independentOutputControls() override { return services_.independentOutputs; }
    const DeviceMemoryReadings& deviceMemory() const override { return services_.deviceMemory; }
    ApplicationListControls& applicationList() override { return services_.applications; }
    ApplicationRouteControls& routes() override { return services_.routes; }
    MediaKeyPermission& mediaKeyPermission() override { return services_.mediaKeys; }
    DisplayedAudio& displayed() override { return *displayed_; }
    const DisplayedAudio& displayed() const override { return *displayed_; }
    std::string presentationRevision() const override;
    bool controlsActive() const override;
    bool supportsVolume() const override;
    std::optional<float> displayMaximumVolume() const override;
    bool showsEqualizer() const override;
    void setShowsEqualizer(bool shows) override;
    std::optional<AudioApplication> equalizerApplication() const override;
    void setEqualizerApplication(const std::optional<AudioApplication>& application) override;
    std::optional<AudioOutputDeviceInfo> independentEqualizerDevice() const override;
    ToneEqualizerStore& displayedEqualizer() override;
    BrowserTabSource& displayedBrowserTabs() override;
    std::string displayedDeviceName() const override;
    float displayedMasterVolume() const override;
    int displayedMasterPercent() const override;
    std::optional<BrowserKind> rowBrowser(const AudioApplication& application) const override;
    std::vector<AudioApplication> visibleApplications() const override;
    std::vector<AudioApplication> filteredApplications() const override;
    std::vector<AudioApplication> applications(const std::optional<AudioOutputDeviceInfo>& output) const override;
    std::vector<AudioApplication> unfilteredApplications(const std::optional<AudioOutputDeviceInfo>& output) const override;
    std::string appDisplayName() const override;
    std::vector<AudioApplication> equalizerTargetApplications() const override;
    std::vector<BrowserKind> supplementalBrowsers() const override;
    const std::string& applicationSearch() const override { return applicationSearch_; }
    void setApplicationSearch(const std::string& search) override;
    const std::set<BrowserKind>& collapsedBrowsers() const override { return collapsedBrowsers_; }
    void setBrowserCollapsed(BrowserKind browser, bool collapsed) override;
    bool browserPromptDismissed() const override;
    void dismissBrowserPrompt() override;
    void showToast(const std::string& sourceText) override;
    void showFeedback(const std::optional<std::string>& sourceText) override;
    void performApplicationMenuAction(const ApplicationMenuAction& action, const AudioApplication& application) override;
    bool enableEqualizer() override;
    void requestPresetCreation(const std::optional<AudioApplication>& application) override;
    void requestIndependentPresetCreation(const AudioOutputDeviceInfo& device) override;

    // The inline equaliser editor's arguments: the store of the target (an independent output's,
    // else the demonstration or global one), the application target, the callbacks and the identity
    // that rebuilds the editor when demonstration mode or the edited output changes.
    ToneEqualizerViewArguments equalizerContent();

    // --- Stored flags
    bool browserExtensionPromptDismissed() const;
    bool demoEnabled() const;
    bool scrollApplicationVolumeList() const;
    bool dismissedMediaKeyPermissionHint() const;

    // --- View state
    QuickPanelEqualizerState& equalizerPanelState() { return equalizerPanelState_; }
    BrowserTabSource& browserTabs() override { return services_.browserTabs; }
    // The panel's own now-playing player (the live one, also in demonstration mode).
    PanelMediaPlayback& mediaPlayback() { return services_.mediaPlayback; }
    const std::optional<std::string>& independentEqualizerUID() const { return independentEqualizerUID_; }
    void setIndependentEqualizerUID(std::optional<std::string> uid);
    // Height limits of the list regions by region identifier; a region without one is unlimited.
    const std::map<std::string, double>& regionHeights() const { return regionHeights_; }
    void setRegionHeights(std::map<std::string, double> heights);
    bool detachedEqualizer() const { return detachedEqualizer_; }
    void setDetachedEqualizer(bool detached);
    bool showsOutputDevices() const { return showsOutputDevices_; }
    void setShowsOutputDevices(bool shows);
    // Identity of the latest collapse-then-select request of the output section.
    const std::string& outputSelectionRequestID() const { return outputSelectionRequestID_; }
    const std::string& renewOutputSelectionRequestID();
    const std::optional<std::string>& deviceHiddenToast() const { return deviceHiddenToast_; }
    const std::optional<std::string>& deviceHiddenToastID() const { return deviceHiddenToastID_; }
    // A failed player command: its text, already looked up (none leaves the controller's error
    // showing), under the command's own feedback identifier, so that a repeated failure shows
    // again.
    void showMediaFeedback(std::optional<std::string> message, std::string feedbackID);
    void clearToast();
    // Drops a section's message only, so that the toast falls back to the controller's error.
    void clearToastMessage();
    // The tallest the panel's content may become; the shell's viewport republishes it.
    double maximumMenuHeight() const { return maximumMenuHeight_; }
    void setMaximumMenuHeight(double height);
    // Whether the content is on screen (true until told otherwise). Hidden, changes wait; shown
    // again with changes waiting, `changed()` is sent before this returns.
    bool contentShown() const { return contentShown_; }
    void setContentShown(bool shown);

Q_SIGNALS:
    // Something the panel shows may have changed; at most once per turn of the event loop.
    void changed();
    // One row of the application list changed its volume or mute where it stands: the lists that
    // show it update that row; nothing else the panel shows follows from it. Sent at once, while
    // the content is shown (hidden, the next `changed()` brings the row with the rest).
    void applicationUpdated(const AudioApplication& row);

private:
    void followDemonstrationSetting();
    void selectDisplayed();
    void markChanged();
    void emitChanged();
    void followApplicationUpdate(const AudioApplication& row);
    void followDisplayedEqualizer();

    Services services_;
    QuickPanelEqualizerState equalizerPanelState_;
    LiveDisplayedAudio live_;
    DemoDisplayedAudio demonstration_;
    DisplayedAudio* displayed_ = nullptr;
    QMetaObject::Connection applicationUpdates_;
    bool demonstrationRequested_ = false;

    std::set<BrowserKind> collapsedBrowsers_;
    std::optional<std::string> independentEqualizerUID_;
    std::map<std::string, double> regionHeights_;
    bool detachedEqualizer_ = false;
    bool showsOutputDevices_ = false;
    std::string outputSelectionRequestID_;
    std::string applicationSearch_;
    std::optional<std::string> deviceHiddenToast_;
    std::optional<std::string> deviceHiddenToastID_;
    double maximumMenuHeight_;
    bool contentShown_ = true;
    bool stale_ = false;

    CoalescedAction pendingChange_{services_.scheduler, [this] { emitChanged(); }};
    QPointer<ToneEqualizerStore> followedEqualizer_;
    QMetaObject::Connection followedEqualizerConnection_;
    SettingsStore::ObserverId settingsObserver_ = 0;
};

}  // namespace tessaly
