/*
 * In-memory fakes for the services of the settings window, with which a test sets what the window
 * sees and reads back what it asked for. SettingsRootHarness owns the lasting fakes and hands out
 * references to them, so it must outlive whatever is built from its services. Several fakes write
 * to the one call list in FakeSettingsAudio, which keeps the order of calls across them, while the
 * browser tabs have a list of their own. Setters that signal change their fields first, so a
 * listener already reads the new value. Browser tabs and shortcut captures are made on request and
 * owned by the caller; the harness keeps a plain pointer to the latest of each.
 */
#pragma once

#include "controller/components/memory/DeviceMemoryControls.h"
#include "controller/components/sound/EqualizerStoreControls.h"
#include "controller/components/keys/KeyStateControls.h"
#include "controller/components/maintenance/MaintenanceControls.h"
#include "controller/components/keys/MediaKeyPermission.h"
#include "controller/components/maintenance/ReviewRequestControls.h"
#include "design/appearance/AppThemeStore.h"
#include "design/appearance/MenuBarVisibilityStore.h"
#include "foundation/concurrency/Scheduler.h"
#include "foundation/l10n/L10n.h"
#include "foundation/settings/SettingsStore.h"
#include "model/tone/ToneEqualizerStore.h"
#include "panel/BrowserTabSource.h"
#include "settings/SettingsGeneralServices.h"
#include "settings/SettingsPaneContext.h"
#include "settings/SettingsServices.h"
#include "settings/SettingsViewState.h"
#include "settings/core/SettingsNavigation.h"

#include <QUuid>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tessaly::test {

// The key controls' permission step; a request is recorded in `calls`.
class FakeSettingsMediaKeys final : public MediaKeyPermission {
    Q_OBJECT
public:
    // Only a reference to the list is kept, so the list must live longer than this object; the
    // harness declares `audio` first for that reason.
    explicit FakeSettingsMediaKeys(std::vector<std::string>& calls) : calls_(calls) {}
    // Stays false even after the setup has begun, so the caller keeps seeing a missing permission.
    bool mediaKeyPermissionGranted() const override { return false; }
    void beginMediaKeyPermissionSetup() override { calls_.push_back("beginMediaKeyPermissionSetup"); }

private:
    std::vector<std::string>& calls_;
};

// The two classes need each other: the audio fake holds the maintenance fake by value, and that
// one refers back to it. So this class comes first and its method bodies follow the audio fake.
class FakeSettingsAudio;

// The maintenance actions over the root's fake, which records them and holds the reports.
class FakeSettingsMaintenance final : public MaintenanceControls {
    Q_OBJECT
public:
    // The audio fake is still under construction when this runs, so the reference is stored and
    // nothing is read through it.
    explicit FakeSettingsMaintenance(FakeSettingsAudio& audio) : audio_(audio) {}
    const std::optional<std::string>& maintenanceMessage() const override;
    const std::string& maintenanceMessageID() const override;
    void setLaunchAtLoginEnabled(bool enabled) override;
    void importConfiguration() override;
    void exportConfiguration() override;

private:
    FakeSettingsAudio& audio_;
};

// The key state and the maintenance reports as the settings root sees them, with plain fields;
// calls are recorded.
class FakeSettingsAudio final : public SettingsAudio, public KeyStateControls {
    Q_OBJECT
public:
    std::vector<std::string> calls;
    std::optional<std::string> maintenance, hotKey;
    std::string maintenanceID, hotKeyID;
    // Keeps no state of its own: its message and identifier are the fields above. Listeners for
    // maintenance reports must connect to this member, since the signal is emitted from it.
    FakeSettingsMaintenance reports{*this};

    // What the controller does on every report: the text, then a fresh identifier.
    void reportMaintenance(std::optional<std::string> message) {
        maintenance = std::move(message);
        // The new identifier makes the same text reported twice count as two reports.
        maintenanceID = QUuid::createUuid().toString().toStdString();
        Q_EMIT reports.maintenanceMessageIDChanged(maintenanceID);
    }
    // An empty message gets a new identifier too, so clearing the feedback is signalled like any
    // other report.
    void reportHotKey(std::optional<std::string> message) {
        hotKey = std::move(message);
        hotKeyID = QUuid::createUuid().toString().toStdString();
        Q_EMIT hotKeyFeedbackIDChanged();
    }

    bool loginEnabled = false;
    // What the login item reports after a write (none: as asked).
    std::optional<bool> loginReports;
    bool launchAtLoginEnabled() const override { return loginEnabled; }
    // Reached through `reports`, which forwards here. The log holds what was asked, while the
    // field and the message follow what the login item answers.
    void setLaunchAtLoginEnabled(bool enabled) {
        calls.push_back(std::string("setLaunchAtLoginEnabled ") + (enabled ? "true" : "false"));
        // With loginReports = false, a call with true logs "setLaunchAtLoginEnabled true" but
        // leaves loginEnabled false and reports the text for switched off. With no loginReports,
        // the request itself is taken.
        loginEnabled = loginReports.value_or(enabled);
        Q_EMIT launchAtLoginEnabledChanged();
        reportMaintenance(loginEnabled ? "已开启登录时启动" : "已关闭登录时启动");
    }
    const std::optional<std::string>& hotKeyFeedback() const override { return hotKey; }
    const std::string& hotKeyFeedbackID() const override { return hotKeyID; }
    void noteActivatedApplication(const std::optional<std::string>&) override {}
};

// These bodies read members of FakeSettingsAudio and so have to follow its definition; `inline`
// lets several sources include the header.
inline const std::optional<std::string>& FakeSettingsMaintenance::maintenanceMessage() const { return audio_.maintenance; }
inline const std::string& FakeSettingsMaintenance::maintenanceMessageID() const { return audio_.maintenanceID; }
inline void FakeSettingsMaintenance::setLaunchAtLoginEnabled(bool enabled) { audio_.setLaunchAtLoginEnabled(enabled); }
// Import and export only log the call. A test that wants a message after them calls
// reportMaintenance itself.
inline void FakeSettingsMaintenance::importConfiguration() { audio_.calls.push_back("importConfiguration"); }
inline void FakeSettingsMaintenance::exportConfiguration() { audio_.calls.push_back("exportConfiguration"); }

// The global equaliser as a real store held in memory, the extended range on; presets beyond
// ±12 dB are added with addWidePresets.
class FakeSettingsEqualizers final : public EqualizerStoreControls {
public:
    // The member initialiser has already built `global` when this body runs.
    FakeSettingsEqualizers() { global.setExtendedRangeEnabled(true, false); }
    ToneEqualizerStore global{ToneEqualizerConfiguration::systemDefault()};
    ToneEqualizerStore& toneEqualizer() override { return global; }
    // The device is ignored and the global store returned, so a change made for one device shows
    // up for all of them.
    ToneEqualizerStore& independentEqualizer(const AudioOutputDeviceInfo&) override { return global; }

    // User presets (or built-in names, shown translated, when `localized`) with a band at 18 dB,
    // after the stored ones.
    void addWidePresets(const std::vector<std::pair<std::string, bool>>& named) {
        // Works on a copy and writes it back once at the end, so the store gets one new list
        // however many presets are added.
        std::vector<TonePreset> presets = global.presets();
        for (const auto& [name, localized] : named) {
            ToneParameters tone;
            tone.bands.push_back(EqualizerBand{.id = "B0000000-0000-4000-8000-000000000001", .gain = 18});
            // The list grows with each preset, which keeps the numbers apart: with 10 presets
            // stored, the first two added become WIDE-10 and WIDE-11.
            presets.push_back(TonePreset{.id = "WIDE-" + std::to_string(presets.size()),
                                         .name = name,
                                         .tone = tone,
                                         .localizedName = localized});
        }
        global.setPresets(std::move(presets));
    }
};

// The rating page; an opening is recorded in `calls`.
class FakeSettingsReviews final : public ReviewRequestControls {
public:
    explicit FakeSettingsReviews(std::vector<std::string>& calls) : calls_(calls) {}
    // The prompt window is ignored and nothing is queued; the call leaves only its log entry.
    void schedule(std::weak_ptr<ReviewPromptWindow>) override { calls_.push_back("schedule"); }
    void cancel() override { calls_.push_back("cancel"); }
    void openRatingPage() override { calls_.push_back("openRatingPage"); }

private:
    std::vector<std::string>& calls_;
};

// Device memory's switches; a call is recorded in `calls`, the rest is never asked by the root.
class FakeSettingsMemorySwitches final : public DeviceMemoryControls {
public:
    explicit FakeSettingsMemorySwitches(std::vector<std::string>& calls) : calls_(calls) {}
    // The answers from here down are fixed and do not follow the setters: after
    // setDeviceMemoryMasterEnabled(true), deviceVolumeMemoryEnabled() still returns false.
    std::vector<DeviceMemoryListEntry> deviceMemoryDevices() const override { return {}; }
    bool deviceVolumeMemoryEnabled() const override { return false; }
    bool hasCurrentDeviceMemory() const override { return false; }
    bool canResetDeviceMemory(const std::string&) const override { return false; }
    std::string preferredOutputDeviceLabel() const override { return {}; }
    void setDeviceMemoryMasterEnabled(bool enabled) override { record("setDeviceMemoryMasterEnabled", enabled); }
    void setAudioSettingsMemoryEnabled(bool enabled) override { record("setAudioSettingsMemoryEnabled", enabled); }
    void setCurrentAudioSettingsAsDefault() override { calls_.push_back("setCurrentAudioSettingsAsDefault"); }
    void restoreDefaultAudioSettings(const std::string& uid) override { calls_.push_back("restoreDefaultAudioSettings " + uid); }
    void resetDeviceMemory(const std::string& id) override { calls_.push_back("resetDeviceMemory " + id); }

private:
    // Writes the name, a space and the value, as in "setAudioSettingsMemoryEnabled false", the
    // same form the launch-at-login entry has.
    void record(const char* name, bool enabled) { calls_.push_back(std::string(name) + (enabled ? " true" : " false")); }
    std::vector<std::string>& calls_;
};

class FakeMediaFeedback final : public SettingsMediaPlayback {
    Q_OBJECT
public:
    int starts = 0;
    bool enabled = true;
    std::optional<std::string> error;
    // Counted rather than flagged, so a test can tell one start from a repeated one; `enabled` is
    // left as it was.
    void start() override { ++starts; }
    bool isEnabled() const override { return enabled; }
    // Signals even when the value stays the same, so a listener must cope with a change that
    // changes nothing.
    void setEnabled(bool on) override {
        enabled = on;
        Q_EMIT isEnabledChanged();
    }
    std::optional<std::string> errorMessage() const override { return error; }
    // Signals on each call, also for a repeated or an empty message, unlike setValidation of the
    // shortcut capture.
    void report(std::optional<std::string> message) {
        error = std::move(message);
        Q_EMIT feedbackIDChanged();
    }
};

class FakeShortcutCapture final : public SettingsShortcutCapture {
    Q_OBJECT
public:
    // notifyCancellation of each stop, kept by the harness beyond the window's life.
    explicit FakeShortcutCapture(std::vector<bool>& stops) : stops(stops) {}
    std::vector<bool>& stops;
    std::optional<std::string> validation;
    void stop(bool notifyCancellation) override { stops.push_back(notifyCancellation); }
    std::optional<std::string> validationMessage() const override { return validation; }
    void setValidation(std::optional<std::string> message) {
        // The same message again, or empty after empty, gives no signal, so a test can count real
        // changes.
        if (message == validation) return;
        validation = std::move(message);
        Q_EMIT validationMessageChanged();
    }
};

class FakeSettingsBrowserTabs final : public BrowserTabSource {
    Q_OBJECT
public:
    std::vector<std::string> calls;
    // Filled by the test and independent of each other: a connected browser need not be listed as
    // running, and nothing here moves one from `connected` to `previously`.
    std::set<BrowserKind> running, connected, previously;
    std::vector<Entry> tabEntries;
    std::optional<std::string> error;
    std::string errorIdentifier;

    // The error stays until the test replaces it; refresh() does not clear it.
    void fail(std::string message) {
        error = std::move(message);
        errorIdentifier = QUuid::createUuid().toString().toStdString();
        Q_EMIT changed();
    }

    bool presentation = false;
    // Three states: on, off, or empty while there is no answer yet. setupStatus treats the last
    // two alike.
    std::optional<bool> safariEnabled;
    // Safari's answers wait here until the test gives them.
    std::vector<std::function<void(std::optional<bool>)>> safariReads;

    // The controller's rule.
    BrowserExtensionSetupStatus setupStatus(BrowserKind browser) const {
        // The order decides: a browser in both `connected` and `previously` counts as connected.
        if (connected.contains(browser)) return BrowserExtensionSetupStatus::connected;
        if (previously.contains(browser)) return BrowserExtensionSetupStatus::disconnected;
        // Comparing the optional with true leaves out both false and empty. Safari that is enabled
        // but not connected is disconnected; with no answer yet it is notInstalled.
        if (browser == BrowserKind::safari && safariEnabled == true) return BrowserExtensionSetupStatus::disconnected;
        return BrowserExtensionSetupStatus::notInstalled;
    }
    // A guide naming its browser and status, so a test sees which one is shown and how fresh;
    // with a translated sentence of its own, so that a render shows the dialog as a guide fills it.
    std::optional<ProductInfoDialogConfiguration> guide(BrowserKind browser) const {
        // One browser has no guide, so that callers meet the empty case as well.
        if (browser == BrowserKind::brave) return std::nullopt;
        return ProductInfoDialogConfiguration{.id = std::string(browser.rawValue()) + "-tab-volume-guide",
                                              .title = std::string(browser.shortName()),
                                              .message = L10n::text("启用扩展并允许访问播放页面后，即可在快捷面板调节标签页音量。"),
                                              .status = displayText(setupStatus(browser))};
    }
    // Replaces the whole set. A browser dropped from it falls back to notInstalled, unless it is
    // in `previously` or is Safari with its extension enabled.
    void setConnected(std::set<BrowserKind> browsers) {
        connected = std::move(browsers);
        Q_EMIT changed();
    }

    bool presentationOnly() const override { return presentation; }
    std::set<BrowserKind> runningBrowsers() const override { return running; }
    // Taken from the tabs alone: two tabs of one browser give one item, and a running browser
    // without tabs is left out.
    std::set<BrowserKind> listedBrowsers() const override {
        std::set<BrowserKind> listed;
        for (const auto& entry : tabEntries) listed.insert(entry.browser);
        return listed;
    }
    std::optional<bool> safariExtensionEnabled() const override { return safariEnabled; }
    std::vector<Entry> entries() const override { return tabEntries; }
    std::set<BrowserKind> connectedBrowsers() const override { return connected; }
    std::set<BrowserKind> previouslyConnected() const override { return previously; }
    std::optional<std::string> errorMessage() const override { return error; }
    std::string errorID() const override { return errorIdentifier; }
    void refresh() override { calls.push_back("refresh"); }
    // Returns without answering. A test can change the state between question and answer, or
    // answer several reads in an order of its choice; the read is not logged in `calls`.
    void readSafariExtensionEnabled(std::function<void(std::optional<bool>)> done) override {
        safariReads.push_back(std::move(done));
    }
    // The log entry leaves out the value; a test reads it from safariEnabled.
    void setSafariExtensionEnabled(std::optional<bool> enabled) override {
        calls.push_back("setSafariExtensionEnabled");
        safariEnabled = enabled;
        Q_EMIT changed();
    }
    void openExtensionSettings() override { calls.push_back("openExtensionSettings"); }
    // Refuses the change and leaves the entry as it was; neither this nor toggleMute is logged.
    bool set(const Entry&, std::optional<double>, std::optional<bool>, bool) override { return false; }
    void toggleMute(const Entry&) override {}
};

// The root's services over fakes; the fakes made per window are kept reachable.
struct SettingsRootHarness {
    // Members are built in the order written, and later ones refer to earlier ones: `defaults`,
    // `theme` and `menuBar` need `store`, `general` needs both of those stores, and the recording
    // fakes need `audio`. Keep that order when adding members.
    ManualScheduler scheduler;
    std::shared_ptr<SettingsStore> store = std::make_shared<SettingsStore>();
    SettingsStore& defaults = *store;
    AppThemeStore theme{store};
    MenuBarVisibilityStore menuBar{store};
    int onboardingReopens = 0;
    SettingsGeneralServices general{.theme = theme,
                                    .menuBarVisibility = menuBar,
                                    .reopenOnboarding = [this] { ++onboardingReopens; },
                                    .bundle = BundleInfo{.shortVersion = "2.1", .build = "45"},
                                    .webHost = "example.org"};
    SettingsNavigation navigation;
    FakeSettingsAudio audio;
    FakeSettingsEqualizers equalizers;
    FakeSettingsMemorySwitches memorySwitches{audio.calls};
    FakeSettingsReviews reviews{audio.calls};
    FakeSettingsMediaKeys mediaKeys{audio.calls};
    FakeMediaFeedback media;
    std::vector<std::string> clipboard;
    std::vector<std::string> folderFailures;  // browsers whose folder fails ("chrome", "edge")
    int restarts = 0;
    // Not owned. services() copies the pointer, so a test sets it before asking for the services.
    SoftwareUpdateController* updates = nullptr;
    // Null until a capture is made, and valid only while the window that owns the capture lives;
    // captureStops can still be read afterwards.
    FakeShortcutCapture* capture = nullptr;  // the last window's
    std::vector<bool> captureStops;
    FakeSettingsBrowserTabs* browserTabs = nullptr;

    // Uses the same defaults and scheduler as services(), so a setting written through one is seen
    // through the other. Without arguments there is no workspace and no URL opener.
    SettingsPaneServices paneServices(const Workspace* workspace = nullptr, UrlOpener* urls = nullptr) {
        return SettingsPaneServices{.defaults = defaults,
                                    .scheduler = scheduler,
                                    .urls = urls,
                                    .workspace = workspace,
                                    .general = &general};
    }

    // Can be called once per window: the fakes are shared, so logs and counters add up over all
    // windows of one harness.
    SettingsViewServices services() {
        return SettingsViewServices{
            .audio = audio,
            .keys = audio,
            .maintenance = audio.reports,
            .equalizers = equalizers,
            .deviceMemory = memorySwitches,
            .reviews = reviews,
            .navigation = navigation,
            .defaults = defaults,
            .scheduler = scheduler,
            .media = &media,
            .updates = updates,
            .copyText = [this](const std::string& text) { clipboard.push_back(text); },
            .preparedExtensionFolder =
                [this](BrowserKind browser) {
                    // With "edge" in folderFailures, Edge throws while "chrome" gives
                    // /prepared/chrome. The path is only put together; no folder is made on disk.
                    const std::string name(browser.rawValue());
                    if (std::find(folderFailures.begin(), folderFailures.end(), name) != folderFailures.end()) {
                        throw std::runtime_error("cannot prepare");
                    }
                    return std::filesystem::path("/prepared") / name;
                },
            .makeBrowserTabs =
                [this]() {
                    auto tabs = std::make_unique<FakeSettingsBrowserTabs>();
                    browserTabs = tabs.get();
                    // The two functions below capture this pointer, not the `browserTabs` member,
                    // which moves on to the next window's tabs. Moving the unique_ptr leaves the
                    // object where it is, so the pointer stays good as long as the tabs live.
                    FakeSettingsBrowserTabs* made = tabs.get();
                    return SettingsBrowserTabs{std::move(tabs),
                                               [made](BrowserKind browser) { return made->setupStatus(browser); },
                                               [made](BrowserKind browser) { return made->guide(browser); }};
                },
            .restart = [this] { ++restarts; },
            .makeShortcutCapture =
                [this]() -> std::unique_ptr<SettingsShortcutCapture> {
                    auto made = std::make_unique<FakeShortcutCapture>(captureStops);
                    // Noted before ownership goes to the caller; a second window's capture
                    // replaces the first one here, while both add to captureStops.
                    capture = made.get();
                    return made;
                },
            .mediaKeys = &mediaKeys,
        };
    }
};

}  // namespace tessaly::test
