/*
 * Decides what the settings window does next, without touching its widgets. Calls from the view
 * and the tabs change a field, and a signal tells the view to follow; dialog actions come back by
 * their string identifiers and are routed to the equaliser, the device memory, the clipboard or
 * the media-key setup. Reports from several services are gathered into the one toast. Both dialog
 * slots feed a single blocked flag, and work that should not run inside the current call is handed
 * to the scheduler for its next turn.
 */
#include "settings/SettingsViewState.h"

#include "browser/BrowserTabController.h"
#include "controller/components/memory/DeviceMemoryControls.h"
#include "controller/components/sound/EqualizerStoreControls.h"
#include "controller/components/keys/KeyStateControls.h"
#include "controller/components/maintenance/MaintenanceControls.h"
#include "controller/components/keys/MediaKeyPermission.h"
#include "browser/views/BrowserExtensionGuides.h"
#include "foundation/Log.h"
#include "foundation/l10n/L10n.h"
#include "foundation/text/Text.h"
#include "model/tone/ToneEqualizerStore.h"
#include "panel/BrowserTabSource.h"
#include "settings/core/SettingsNavigation.h"
#include "telemetry/core/AppAnalytics.h"
#include "telemetry/updates/SoftwareUpdateController.h"

#include <exception>

namespace tessaly {

namespace {

constexpr std::size_t listedPresetLimit = 5;
constexpr std::size_t presetNameLimit = 32;
// Serves as the identifier of both the dialog and its action; handleSupportAction() matches the
// action.
constexpr const char* reduceRangeID = "reduce-equalizer-range";

}  // namespace

// The parameter is moved from, so the language is read through services_, which is declared before
// selectedLanguage_ and therefore ready.
SettingsViewState::SettingsViewState(SettingsViewServices services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      selectedLanguage_(AppLanguagePreference::selected(services_.defaults)) {
    // Whether the factory is missing or returns null, an idle recorder takes its place: the rest
    // of the class uses shortcutCapture_ without a check.
    shortcutCapture_ = services_.makeShortcutCapture ? services_.makeShortcutCapture() : nullptr;
    if (!shortcutCapture_) shortcutCapture_ = std::make_unique<IdleShortcutCapture>();
    if (services_.makeBrowserTabs) browserTabs_ = services_.makeBrowserTabs();
    // With this default browserSetupStatus() can call the function unchecked. A missing guide
    // stays empty and is tested at each use.
    if (!browserTabs_.setupStatus) {
        browserTabs_.setupStatus = [](BrowserKind) { return BrowserExtensionSetupStatus::notInstalled; };
    }

    supportDialog_.setOnAction([this](const std::string& id) { handleSupportAction(id); });
    deviceSettingsDialog_.setOnAction([this](const std::string& id) { handleDeviceSettingsAction(id); });
    supportDialog_.setOwnerObserver([this] { dialogsChanged(); });
    deviceSettingsDialog_.setOwnerObserver([this] { dialogsChanged(); });

    // Hears only later requests; one made before this object existed is picked up by appear().
    connect(&services_.navigation, &SettingsNavigation::browserTabsRequestChanged, this,
            [this] { answerBrowserTabsRequest(); });
    // Comes after the recorder has been made, because it connects to it.
    observeToastSources();
}

SettingsViewState::~SettingsViewState() {
    // The slots outlive this body and are destroyed one after the other, while dialogsChanged()
    // reads both. Detaching the observers keeps a late report from reaching a slot that is gone.
    supportDialog_.setOwnerObserver({});
    deviceSettingsDialog_.setOwnerObserver({});
}

// --- Tabs

void SettingsViewState::setSelectedPane(SettingsPane pane) {
    if (pane == selectedPane_) return;
    // Stored before the recorder stops, so whoever hears the cancellation sees the new tab as
    // selected. The view replaces the old tab's widget only on the signal below.
    selectedPane_ = pane;
    // A recording belongs to the Keys tab: leaving it cancels the recording.
    if (pane != SettingsPane::shortcuts) shortcutCapture_->stop(true);
    Q_EMIT selectedPaneChanged(pane);
}

void SettingsViewState::choosePane(SettingsPane pane) {
    setSelectedPane(pane);
    AppAnalytics::shared().interaction(settingsPaneTab(pane).control, AnalyticsInteraction::select);
    // Sent after the selection is complete, and also when the chosen tab was already selected and
    // selectedPaneChanged stayed silent.
    Q_EMIT paneChosen(pane);
}

// --- Visibility

void SettingsViewState::setWindowVisible(bool visible) {
    if (visible == windowVisible_) return;
    windowVisible_ = visible;
    Q_EMIT windowVisibleChanged(visible);
}

void SettingsViewState::appear() {
    answerBrowserTabsRequest();
    if (services_.media) {
        // The closure reaches the player through this object, so it is tied to lifetime_; compare
        // the restart below, which is meant to survive it.
        services_.scheduler.after(Duration::zero(), lifetime_.guard([this] { services_.media->start(); }));
    }
}

void SettingsViewState::disappear() { shortcutCapture_->stop(true); }

// --- Browser-tab requests

bool SettingsViewState::hasPendingBrowserTabsRequest() const {
    // With 1 handled and the counter at 3, 1 < 3 means pending; setting the handled value to 3
    // answers both requests at once.
    return handledBrowserTabsRequest_ < services_.navigation.browserTabsRequest();
}

void SettingsViewState::answerBrowserTabsRequest() {
    // The request is not marked as handled here, so it still reads as pending while the General
    // tab is being built. That tab records it through setHandledBrowserTabsRequest().
    if (!hasPendingBrowserTabsRequest()) return;
    // The General tab scrolls and opens the guide; here only the way is cleared.
    supportDialog_.setItem(std::nullopt);
    deviceSettingsDialog_.setItem(std::nullopt);
    // Runs after both slots are emptied, so the tab is built unblocked. If General is already
    // selected nothing is rebuilt, and the tab has to notice the request itself.
    setSelectedPane(SettingsPane::general);
}

// --- Browser guides

SettingsBrowserTabs SettingsBrowserTabs::over(std::unique_ptr<BrowserTabController> controller) {
    // Taken before the move; moving the unique_ptr leaves the controller where it is. The two
    // functions are valid only while the returned struct's owner keeps it alive, and the
    // controller must not be null.
    const BrowserTabController* tabs = controller.get();
    return SettingsBrowserTabs{std::move(controller),
                               [tabs](BrowserKind browser) { return tabs->setupStatus(browser); },
                               [tabs](BrowserKind browser) { return BrowserExtensionGuides(*tabs).guide(browser); }};
}

BrowserExtensionSetupStatus SettingsViewState::browserSetupStatus(BrowserKind browser) const {
    return browserTabs_.setupStatus(browser);
}

void SettingsViewState::openBrowserGuide(BrowserKind browser) {
    if (!browserTabs_.guide) return;
    // A browser without a guide leaves whatever the slot shows in place.
    if (auto guide = browserTabs_.guide(browser)) supportDialog_.setItem(std::move(*guide));
}

void SettingsViewState::refreshBrowserGuideStatus(bool safariOnly) {
    const auto& shown = supportDialog_.item();
    if (!shown || !browserTabs_.guide) return;
    std::optional<BrowserKind> browser;
    // An Edge guide on screen selects edge and is read again; with safariOnly neither branch
    // matches and the dialog stays as it is.
    if (shown->id == BrowserExtensionGuides::chromeGuideID && !safariOnly) browser = BrowserKind::chrome;
    else if (shown->id == BrowserExtensionGuides::edgeGuideID && !safariOnly) browser = BrowserKind::edge;
    if (!browser) return;
    if (auto guide = browserTabs_.guide(*browser)) supportDialog_.setItem(std::move(*guide));
}

// --- Dialogs

void SettingsViewState::dialogsChanged() {
    const bool blocked = isSettingsInteractionBlocked();
    // blocked_ is the value last announced. Opening a second dialog while one shows keeps it true,
    // so no signal goes out.
    if (blocked == blocked_) return;
    blocked_ = blocked;
    Q_EMIT interactionBlockedChanged(blocked);
}

void SettingsViewState::handleSupportAction(const std::string& actionID) {
    // Guide actions are recognised first, then the fixed identifiers; an unknown one does nothing.
    if (const auto guideAction = BrowserExtensionGuides::action(actionID)) {
        using Kind = BrowserExtensionGuides::Action::Kind;
        switch (guideAction->kind) {
        case Kind::copyFolder: copyExtensionFolder(guideAction->browser); break;
        case Kind::copyExtensionsAddress:
            copyAndToast(BrowserExtensionGuides::extensionsAddress(guideAction->browser));
            break;
        }
    } else if (actionID == reduceRangeID) {
        confirmStandardEqualizerRange();
    } else if (actionID == "enable-website-media-keys") {
        if (services_.mediaKeys) services_.mediaKeys->beginMediaKeyPermissionSetup();
    }
}

void SettingsViewState::handleDeviceSettingsAction(const std::string& actionID) {
    if (actionID == "confirm") services_.deviceMemory.setAudioSettingsMemoryEnabled(true);
}

void SettingsViewState::copyExtensionFolder(BrowserKind browser) {
    // Declared outside the try so that copying happens after it: only a failed preparation is
    // reported as one.
    std::filesystem::path folder;
    try {
        // A missing service takes the same path as a failed preparation: it is logged and toasted,
        // and nothing is copied.
        if (!services_.preparedExtensionFolder) throw std::runtime_error("no extension folders");
        folder = services_.preparedExtensionFolder(browser);
    } catch (const std::exception& error) {
        Logger("Settings").error(std::string("Extension folder not prepared: ") + error.what());
        showToast(L10n::text("浏览器连接不可用，请重试。"));
        return;
    }
    copyAndToast(folder.string());
}

void SettingsViewState::copyAndToast(const std::string& text) {
    if (services_.copyText) services_.copyText(text);
    showToast(L10n::text("已复制"));
}

// --- Toast

void SettingsViewState::showToast(const std::string& message) {
    toastInProgress_ = false;
    toastMessage_ = message;
    toastPresentationID_ = QUuid::createUuid();
    // Sent once all three fields are set, because the view reads them together. A newer message
    // replaces the current one; there is no queue.
    Q_EMIT toastChanged();
}

void SettingsViewState::observeToastSources() {
    MaintenanceControls& maintenance = services_.maintenance;
    // Every report carries an identifier renewed with each assignment, so a repeated text is
    // shown again; an identifier without a text shows nothing.
    connect(&maintenance, &MaintenanceControls::maintenanceMessageIDChanged, this, [this, &maintenance] {
        // This report is a text key and is looked up here; the other sources' messages are shown
        // as they come.
        if (const auto& message = maintenance.maintenanceMessage()) showToast(L10n::text(*message));
    });
    // The signal comes from the audio object, the text from the key controls.
    connect(&services_.audio, &SettingsAudio::hotKeyFeedbackIDChanged, this, [this, &keys = services_.keys] {
        if (const auto& message = keys.hotKeyFeedback()) showToast(*message);
    });
    if (auto* media = services_.media) {
        connect(media, &SettingsMediaPlayback::feedbackIDChanged, this, [this, media] {
            if (auto message = media->errorMessage()) showToast(*message);
        });
    }
    if (auto* updates = services_.updates) {
        // Feedback that was there before this window opened is remembered as seen, so it is not
        // toasted again.
        if (updates->manualFeedback()) lastUpdateFeedbackID_ = updates->manualFeedback()->id;
        connect(updates, &SoftwareUpdateController::changed, this, [this, updates] {
            const auto& feedback = updates->manualFeedback();
            // changed also fires without new feedback, so the identifier decides: after "a",
            // another "a" is ignored and "b" is shown.
            if (!feedback || feedback->id == lastUpdateFeedbackID_) return;
            lastUpdateFeedbackID_ = feedback->id;
            showToast(feedback->message);
        });
    }
    connect(shortcutCapture_.get(), &SettingsShortcutCapture::validationMessageChanged, this, [this] {
        if (auto message = shortcutCapture_->validationMessage()) showToast(*message);
    });
}

// --- Equaliser range

std::string SettingsViewState::limitedPresetList(const std::vector<TonePreset>& presets) {
    std::string list;
    const std::string separator = L10n::text("、");
    // Seven presets give five names and then a count of 2; exactly five give the names alone.
    for (std::size_t index = 0; index < presets.size() && index < listedPresetLimit; ++index) {
        const std::string name = presets[index].shownName();
        if (index > 0) list += separator;
        // A name of 32 characters stays whole; one of 33 loses its last character and gets the
        // ellipsis.
        list += text::leadingCharacters(name, presetNameLimit);
        // A cut name says so: without the ellipsis it reads as the whole name.
        if (text::characterCount(name) > presetNameLimit) list += "…";
    }
    if (presets.size() > listedPresetLimit) {
        list += L10n::formatted("，以及其他 %d 个方案", {std::int64_t(presets.size() - listedPresetLimit)});
    }
    return list;
}

void SettingsViewState::requestStandardEqualizerRange() {
    ToneEqualizerStore& equalizer = services_.equalizers.toneEqualizer();
    const std::vector<TonePreset> exceeding = equalizer.presetsExceedingStandardRange();
    // With nothing beyond the range there is nothing to confirm, so it is turned off at once. The
    // second argument is true only after the user has agreed in the dialog.
    if (exceeding.empty()) {
        equalizer.setExtendedRangeEnabled(false, false);
        return;
    }
    // Taken in the same call as the list, so the dialog text and the snapshot describe the same
    // equaliser. Cancelling leaves it in place, and the next dialog overwrites it.
    pendingToneRangeSnapshot_ = equalizer.snapshot();
    ProductInfoDialogConfiguration dialog;
    dialog.id = reduceRangeID;
    dialog.title = L10n::text("关闭扩展调节范围？");
    dialog.message = L10n::formatted("以下方案中超出 ±12 dB 的参数将限制为 ±12 dB，使用这些方案的应用也会受到影响：%@",
                                     {limitedPresetList(exceeding)});
    dialog.actions = {ProductInfoDialogConfiguration::Action{.id = reduceRangeID,
                                                             .title = L10n::text("限制并关闭"),
                                                             .analytics = AnalyticsControl::toneRangeConfirm,
                                                             .isProminent = true}};
    dialog.statusIsPositive = true;
    dialog.dismissTitle = L10n::text("取消");
    dialog.dismissAnalytics = AnalyticsControl::infoBodyButton1;
    supportDialog_.setItem(std::move(dialog));
}

void SettingsViewState::confirmStandardEqualizerRange() {
    ToneEqualizerStore& equalizer = services_.equalizers.toneEqualizer();
    // The agreement counts only for the state the user was shown. If the equaliser has changed,
    // the new request either opens a fresh dialog or, when no preset exceeds the range any more,
    // turns it off directly.
    if (pendingToneRangeSnapshot_ && *pendingToneRangeSnapshot_ == equalizer.snapshot()) {
        equalizer.setExtendedRangeEnabled(false, true);
        pendingToneRangeSnapshot_.reset();
        return;
    }
    // The equaliser changed behind the dialog: ask again about what it holds now.
    requestStandardEqualizerRange();
}

// --- Language

void SettingsViewState::setSelectedLanguage(AppLanguage language) {
    // Only a change is stored and offers the restart; the running app keeps its language.
    if (language == selectedLanguage_) return;
    // Compared with the last choice, not with the language the app runs in: going from A to B and
    // back to A stores twice and offers the restart both times.
    selectedLanguage_ = language;
    // Stored before the alert shows, so answering "later" keeps the choice.
    AppLanguagePreference::apply(language, services_.defaults);
    setLanguageRestartAlertPresented(true);
}

void SettingsViewState::setLanguageRestartAlertPresented(bool presented) {
    if (presented == languageRestartAlertPresented_) return;
    languageRestartAlertPresented_ = presented;
    Q_EMIT languageRestartAlertChanged(presented);
}

void SettingsViewState::answerLanguageRestartAlert(bool restartNow) {
    AppAnalytics::shared().interaction(restartNow ? AnalyticsControl::settingsBodyButton2
                                                  : AnalyticsControl::settingsBodyButton1,
                                       AnalyticsInteraction::click);
    // Clearing the flag also re-arms the alert: while it is true, a further language change would
    // emit no signal.
    setLanguageRestartAlertPresented(false);
    if (restartNow && services_.restart) {
        // The restart outlives this window if it closes meanwhile.
        services_.scheduler.after(Duration::zero(), [restart = services_.restart] { restart(); });
    }
}

}  // namespace tessaly
