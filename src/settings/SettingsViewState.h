#pragma once

#include "browser/BrowserExtensionSetupStatus.h"
#include "panel/BrowserTabSource.h"
#include "model/applications/BrowserKind.h"
#include "design/dialogs/ProductInfoDialogPresentation.h"
#include "foundation/Lifetime.h"
#include "foundation/concurrency/Scheduler.h"
#include "foundation/l10n/AppLanguage.h"
#include "model/tone/ToneEqualizerConfiguration.h"
#include "model/tone/TonePreset.h"
#include "settings/SettingsPane.h"
#include "settings/SettingsServices.h"

#include <QObject>
#include <QUuid>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class BrowserTabController;
class BrowserTabSource;
class DeviceMemoryControls;
class EqualizerStoreControls;
class MaintenanceControls;
class KeyStateControls;
class MediaKeyPermission;
class ReviewRequestControls;
class SettingsNavigation;
class SettingsStore;
class SoftwareUpdateController;

// The window's own browser-tab controller, with what the settings read of it beside the state it
// publishes.
struct SettingsBrowserTabs {
    std::unique_ptr<BrowserTabSource> tabs;
    // How far a browser's extension is set up.
    std::function<BrowserExtensionSetupStatus(BrowserKind browser)> setupStatus{};
    // A browser's set-up guide read from the controller now; none for a browser without one.
    std::function<std::optional<ProductInfoDialogConfiguration>(BrowserKind browser)> guide{};

    // The app's: the controller's own set-up status and its BrowserExtensionGuides.
    static SettingsBrowserTabs over(std::unique_ptr<BrowserTabController> controller);
};

// What the settings window's root works with; the app builds it over the live controller, tests
// over fakes. Optional members may be absent (nothing happens for them).
struct SettingsViewServices {
    SettingsAudio& audio;
    // Launch at login and the hot-key feedback; their changes come with the audio's signals.
    KeyStateControls& keys;
    // The General tab's maintenance actions; their reports are toasted.
    MaintenanceControls& maintenance;
    // The global equaliser, whose extended range the standard-range confirmation turns off.
    EqualizerStoreControls& equalizers;
    // The device-settings dialog's "confirm" turns the per-output settings memory on here.
    DeviceMemoryControls& deviceMemory;
    // The General tab's rating page.
    ReviewRequestControls& reviews;
    SettingsNavigation& navigation;
    SettingsStore& defaults;
    Scheduler& scheduler;
    SettingsMediaPlayback* media = nullptr;
    SoftwareUpdateController* updates = nullptr;
    // Clears the clipboard and puts plain text on it.
    std::function<void(const std::string& text)> copyText{};
    // Brings the extension folder a user loads into Chrome or Edge up to date and returns it;
    // throws on failure.
    std::function<std::filesystem::path(BrowserKind browser)> preparedExtensionFolder{};
    // The window's own browser-tab controller, made once per window.
    std::function<SettingsBrowserTabs()> makeBrowserTabs{};
    // Quits and starts the app again (the relauncher); failures are the relauncher's to show.
    std::function<void()> restart{};
    // The Keys tab's recorder, made once per window; an idle one when absent.
    std::function<std::unique_ptr<SettingsShortcutCapture>()> makeShortcutCapture{};
    // The key permission step the website media-keys guide starts; none: the guide's action does
    // nothing.
    MediaKeyPermission* mediaKeys = nullptr;
};

// The settings window's shared state, apart from its widgets: the selected tab, the two
// information-dialog slots, the toast, the language-restart alert, the pending equaliser-range
// confirmation and the browser-tab request bookkeeping, with the rules that move them. One per
// window (a new window starts over). Every tab reads and writes it through SettingsPaneContext.
// Main thread only.
class SettingsViewState : public QObject {
    Q_OBJECT
public:
    explicit SettingsViewState(SettingsViewServices services, QObject* parent = nullptr);
    ~SettingsViewState() override;

    SettingsViewServices& services() { return services_; }
    SettingsNavigation& navigation() { return services_.navigation; }

    // --- Tabs
    SettingsPane selectedPane() const { return selectedPane_; }
    // The picker's write: selects `pane` and records its `select`, also when it was selected.
    void choosePane(SettingsPane pane);
    // Selects `pane` as the window's own doing (the Sound tab's hand-off to the Applications
    // tab): nothing is recorded.
    void selectPane(SettingsPane pane) { setSelectedPane(pane); }

    // --- Visibility: the window is shown and not minimised. "On screen" is the selected tab of
    // such a window.
    void setWindowVisible(bool visible);
    bool isWindowVisible() const { return windowVisible_; }
    bool isPaneOnScreen(SettingsPane pane) const { return windowVisible_ && selectedPane_ == pane; }
    // The window shows for the first time: answers a pending browser-tab request and starts
    // the now-playing reader on the next turn.
    void appear();
    // The window closes: a shortcut recording ends as cancelled.
    void disappear();

    // --- Information dialogs. A chosen action that does not keep its dialog open empties the
    // slot before its handler runs, so the handler may open the next dialog in the same slot.
    ProductInfoDialogPresentation& supportDialog() { return supportDialog_; }
    ProductInfoDialogPresentation& deviceSettingsDialog() { return deviceSettingsDialog_; }
    // While a dialog shows, the tab picker and the tab contents take no input.
    bool isSettingsInteractionBlocked() const { return supportDialog_.isPresented() || deviceSettingsDialog_.isPresented(); }
    // The action handlers of the two slots.
    void handleSupportAction(const std::string& actionID);
    void handleDeviceSettingsAction(const std::string& actionID);

    // --- Toast: every toast of the window is shown through here.
    void showToast(const std::string& message);
    const std::optional<std::string>& toastMessage() const { return toastMessage_; }
    bool toastInProgress() const { return toastInProgress_; }
    const QUuid& toastPresentationID() const { return toastPresentationID_; }

    // --- The equaliser's standard range: asks to turn the extended range off, with a
    // confirmation when presets reach beyond ±12 dB.
    void requestStandardEqualizerRange();
    const std::optional<ToneEqualizerConfiguration>& pendingToneRangeSnapshot() const { return pendingToneRangeSnapshot_; }
    // The text listing the presets that would be limited (first five names, cut to 32
    // characters, then how many more).
    static std::string limitedPresetList(const std::vector<TonePreset>& presets);

    // --- Language menu and its restart alert.
    AppLanguage selectedLanguage() const { return selectedLanguage_; }
    // The language menu's write: a new choice is stored at once and the restart alert shows.
    void setSelectedLanguage(AppLanguage language);
    bool isLanguageRestartAlertPresented() const { return languageRestartAlertPresented_; }
    void setLanguageRestartAlertPresented(bool presented);
    // The alert's buttons: "稍后" (false) or "立即重启" (true, restarts on the next turn).
    void answerLanguageRestartAlert(bool restartNow);

    // --- Browser-tab requests: the value of SettingsNavigation's counter the General tab last
    // answered.
    int handledBrowserTabsRequest() const { return handledBrowserTabsRequest_; }
    void setHandledBrowserTabsRequest(int request) { handledBrowserTabsRequest_ = request; }
    bool hasPendingBrowserTabsRequest() const;

    // --- State the Applications tab keeps across its rebuilds.
    std::string applicationSearch;
    bool scrollToApplicationToneList = false;

    // --- Owned for the window's life.
    SettingsShortcutCapture& shortcutCapture() { return *shortcutCapture_; }
    // The window's own browser-tab controller; absent when none was supplied.
    BrowserTabSource* browserTabs() { return browserTabs_.tabs.get(); }
    BrowserExtensionSetupStatus browserSetupStatus(BrowserKind browser) const;

    // --- Browser set-up guides, shown in the support dialog.
    // Opens the browser's guide (nothing for a browser without one).
    void openBrowserGuide(BrowserKind browser);
    // Replaces a shown guide with one read afresh, so that it shows the current status; any
    // other dialog stays. With `safariOnly`, only the Safari guide is read again.
    void refreshBrowserGuideStatus(bool safariOnly = false);

Q_SIGNALS:
    void selectedPaneChanged(SettingsPane pane);
    // A pane was chosen in the picker (also the selected one).
    void paneChosen(SettingsPane pane);
    void interactionBlockedChanged(bool blocked);
    void toastChanged();
    void languageRestartAlertChanged(bool presented);
    void windowVisibleChanged(bool visible);

private:
    void setSelectedPane(SettingsPane pane);
    void answerBrowserTabsRequest();
    void confirmStandardEqualizerRange();
    void copyExtensionFolder(BrowserKind browser);
    void copyAndToast(const std::string& text);
    void dialogsChanged();
    void observeToastSources();

    SettingsViewServices services_;
    std::unique_ptr<SettingsShortcutCapture> shortcutCapture_;
    SettingsBrowserTabs browserTabs_;
    SettingsPane selectedPane_ = SettingsPane::general;
    bool windowVisible_ = false;
    bool blocked_ = false;
    ProductInfoDialogPresentation supportDialog_;
    ProductInfoDialogPresentation deviceSettingsDialog_;
    std::optional<std::string> toastMessage_;
    bool toastInProgress_ = false;
    QUuid toastPresentationID_ = QUuid::createUuid();
    std::optional<ToneEqualizerConfiguration> pendingToneRangeSnapshot_;
    AppLanguage selectedLanguage_;
    bool languageRestartAlertPresented_ = false;
    int handledBrowserTabsRequest_ = 0;
    std::string lastUpdateFeedbackID_;
    Lifetime lifetime_;
};

}  // namespace tessaly
