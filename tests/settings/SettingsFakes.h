#pragma once

#include "foundation/concurrency/Scheduler.h"
#include "foundation/settings/SettingsStore.h"
#include "panel/BrowserTabSource.h"
#include "settings/SettingsServices.h"
#include "settings/SettingsViewState.h"
#include "settings/core/SettingsNavigation.h"

#include <QUuid>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaly::test {

// The controller as the settings root sees it, with plain fields; calls are recorded.
class FakeSettingsAudio final : public SettingsAudio {
    Q_OBJECT
public:
    std::vector<std::string> calls;
    std::vector<TonePreset> exceeding;
    ToneEqualizerConfiguration snapshot = ToneEqualizerConfiguration::systemDefault();
    std::optional<std::string> maintenance, hotKey;
    std::string maintenanceID, hotKeyID;

    // What the controller does on every report: the text, then a fresh identifier.
    void reportMaintenance(std::optional<std::string> message) {
        maintenance = std::move(message);
        maintenanceID = QUuid::createUuid().toString().toStdString();
        Q_EMIT maintenanceMessageIDChanged();
    }
    void reportHotKey(std::optional<std::string> message) {
        hotKey = std::move(message);
        hotKeyID = QUuid::createUuid().toString().toStdString();
        Q_EMIT hotKeyFeedbackIDChanged();
    }

    std::optional<std::string> maintenanceMessage() const override { return maintenance; }
    std::string maintenanceMessageID() const override { return maintenanceID; }
    std::optional<std::string> hotKeyFeedback() const override { return hotKey; }
    std::string hotKeyFeedbackID() const override { return hotKeyID; }
    void setAudioSettingsMemoryEnabled(bool enabled) override {
        calls.push_back(std::string("setAudioSettingsMemoryEnabled ") + (enabled ? "true" : "false"));
    }
    void beginMediaKeyPermissionSetup() override { calls.push_back("beginMediaKeyPermissionSetup"); }
    std::vector<TonePreset> presetsExceedingStandardRange() const override { return exceeding; }
    ToneEqualizerConfiguration equalizerSnapshot() const override { return snapshot; }
    void setExtendedRangeEnabled(bool enabled, bool confirmed) override {
        calls.push_back(std::string("setExtendedRangeEnabled ") + (enabled ? "true" : "false") +
                        (confirmed ? " confirmed" : " unconfirmed"));
    }
};

class FakeMediaFeedback final : public SettingsMediaFeedback {
    Q_OBJECT
public:
    int starts = 0;
    std::optional<std::string> error;
    void start() override { ++starts; }
    std::optional<std::string> errorMessage() const override { return error; }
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
        if (message == validation) return;
        validation = std::move(message);
        Q_EMIT validationMessageChanged();
    }
};

class FakeSettingsBrowserTabs final : public BrowserTabSource {
    Q_OBJECT
public:
    std::vector<std::string> calls;
    std::set<BrowserKind> running, connected, previously;
    std::vector<Entry> tabEntries;
    std::optional<std::string> error;
    std::string errorIdentifier;

    void fail(std::string message) {
        error = std::move(message);
        errorIdentifier = QUuid::createUuid().toString().toStdString();
        Q_EMIT changed();
    }

    bool presentationOnly() const override { return false; }
    std::set<BrowserKind> runningBrowsers() const override { return running; }
    std::set<BrowserKind> listedBrowsers() const override {
        std::set<BrowserKind> listed;
        for (const auto& entry : tabEntries) listed.insert(entry.browser);
        return listed;
    }
    std::optional<bool> safariExtensionEnabled() const override { return std::nullopt; }
    std::vector<Entry> entries() const override { return tabEntries; }
    std::set<BrowserKind> connectedBrowsers() const override { return connected; }
    std::set<BrowserKind> previouslyConnected() const override { return previously; }
    std::optional<std::string> errorMessage() const override { return error; }
    std::string errorID() const override { return errorIdentifier; }
    void refresh() override { calls.push_back("refresh"); }
    void readSafariExtensionEnabled(std::function<void(std::optional<bool>)> done) override { done(std::nullopt); }
    void setSafariExtensionEnabled(std::optional<bool>) override {}
    void openExtensionSettings() override { calls.push_back("openExtensionSettings"); }
    bool set(const Entry&, std::optional<double>, std::optional<bool>, bool) override { return false; }
    void toggleMute(const Entry&) override {}
};

// The root's services over fakes; the fakes made per window are kept reachable.
struct SettingsRootHarness {
    ManualScheduler scheduler;
    SettingsStore defaults;
    SettingsNavigation navigation;
    FakeSettingsAudio audio;
    FakeMediaFeedback media;
    std::vector<std::string> clipboard;
    std::vector<std::string> folderFailures;  // browsers whose folder fails ("chrome", "edge")
    int restarts = 0;
    FakeShortcutCapture* capture = nullptr;  // the last window's
    std::vector<bool> captureStops;
    FakeSettingsBrowserTabs* browserTabs = nullptr;

    SettingsViewServices services() {
        return SettingsViewServices{
            .audio = audio,
            .navigation = navigation,
            .defaults = defaults,
            .scheduler = scheduler,
            .media = &media,
            .updates = nullptr,
            .copyText = [this](const std::string& text) { clipboard.push_back(text); },
            .preparedExtensionFolder =
                [this](BrowserKind browser) {
                    const std::string name(browser.rawValue());
                    if (std::find(folderFailures.begin(), folderFailures.end(), name) != folderFailures.end()) {
                        throw std::runtime_error("cannot prepare");
                    }
                    return std::filesystem::path("/prepared") / name;
                },
            .makeBrowserTabs =
                [this]() -> std::unique_ptr<BrowserTabSource> {
                    auto tabs = std::make_unique<FakeSettingsBrowserTabs>();
                    browserTabs = tabs.get();
                    return tabs;
                },
            .restart = [this] { ++restarts; },
            .makeShortcutCapture =
                [this]() -> std::unique_ptr<SettingsShortcutCapture> {
                    auto made = std::make_unique<FakeShortcutCapture>(captureStops);
                    capture = made.get();
                    return made;
                },
        };
    }
};

}  // namespace tessaly::test
