#pragma once

// Scripted desktop services for the controller: a login item, the trust, what was opened, copied
// and chosen, the media-key monitor, the overlay and a Bluetooth stack.

#include "controller/ControllerDesktop.h"

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::test {

struct FakeLoginItem final : LoginItemService {
    bool enabled = false;
    std::optional<std::string> failure;  // the next calls fail with it
    LoginItemStatus status() const override { return enabled ? LoginItemStatus::enabled : LoginItemStatus::notRegistered; }
    std::optional<std::string> registerItem() override {
        if (failure) return failure;
        enabled = true;
        return std::nullopt;
    }
    std::optional<std::string> unregisterItem() override {
        if (failure) return failure;
        enabled = false;
        return std::nullopt;
    }
};

struct FakeTrust final : AccessibilityTrust {
    bool trusted = false;
    std::vector<bool> prompts;
    bool isTrusted(bool prompt) override {
        if (prompt) prompts.push_back(prompt);
        return trusted;
    }
};

struct RecordingUrlOpener final : UrlOpener {
    std::vector<std::string> opened;
    bool open(const std::string& url) override {
        opened.push_back(url);
        return true;
    }
};

struct RecordingPasteboard final : Pasteboard {
    std::vector<std::string> texts;
    void setString(const std::string& text) override { texts.push_back(text); }
};

struct ScriptedFilePanels final : FilePanels {
    std::optional<std::filesystem::path> saveChoice;
    std::optional<std::filesystem::path> openChoice;
    std::vector<std::string> proposedNames;
    std::optional<std::filesystem::path> chooseSaveFile(const std::string& proposedName, const std::string&) override {
        proposedNames.push_back(proposedName);
        return saveChoice;
    }
    std::optional<std::filesystem::path> chooseOpenFile(const std::string&) override { return openChoice; }
};

struct FakeMediaKeyMonitor final : MediaKeyMonitoring {
    bool running = false;
    bool ready = true;
    int starts = 0;
    int stops = 0;
    Callbacks callbacks;
    // The trust the monitor itself reports at start.
    std::function<bool()> trust = [] { return true; };
    bool start(bool, Callbacks given) override {
        ++starts;
        callbacks = std::move(given);
        running = true;
        return trust();
    }
    void stop() override {
        ++stops;
        running = false;
    }
    bool helperIsRunning() const override { return running; }
    bool helperIsReady() const override { return running && ready; }
};

struct FakeHotKeys final : GlobalHotKeyManaging {
    std::function<void(GlobalHotKeyAction)> handler;
    void start(std::function<void(GlobalHotKeyAction)> given) override { handler = std::move(given); }
};

struct RecordingHud final : VolumeHUDControlling {
    std::vector<std::pair<float, bool>> levels;
    std::vector<std::string> messages;
    // The level on the overlay now: the last shown, as followed since; none after a message.
    std::optional<std::pair<float, bool>> shown;
    void show(float volume, bool isMuted) override {
        levels.emplace_back(volume, isMuted);
        shown = levels.back();
    }
    void showMessage(const std::string& message) override {
        messages.push_back(message);
        shown.reset();
    }
    void followLevel(float volume, bool isMuted) override {
        if (shown) shown = {volume, isMuted};
    }
};

// A Bluetooth stack whose answers the test gives: devices listed, the status a connect or
// disconnect returns and what it changes. Answers come back at once (as the stack's reply would on
// the next turn of the main loop).
struct FakeBluetooth final : BluetoothAudioTransport {
    std::vector<BluetoothAudioDevice> paired;
    BluetoothAuthorization access = BluetoothAuthorization::allowedAlways;
    bool poweredOff = false;
    std::int32_t status = kIOReturnSuccess;
    // Whether a connect or disconnect changes the listed state (a stack that confirms it).
    bool applies = true;
    // Called before each listing, so a test can change the stack mid-operation.
    std::function<void(int listing)> beforeListing;
    int listings = 0;
    std::vector<std::pair<bool, std::string>> calls;
    std::function<void()> changed;

    void pairedAudioDevices(std::function<void(std::vector<BluetoothAudioDevice>)> done) override {
        if (beforeListing) beforeListing(listings);
        ++listings;
        done(paired);
    }
    void setConnected(bool connected, const std::string& address, std::function<void(std::int32_t)> done) override {
        calls.emplace_back(connected, address);
        for (BluetoothAudioDevice& device : paired) {
            if (device.id == address && applies) device.isConnected = connected;
        }
        done(status);
    }
    BluetoothAuthorization authorization() const override { return access; }
    bool isPoweredOff() const override { return poweredOff; }
    void requestAccess(std::function<void()> given) override { changed = std::move(given); }
};

struct FakeDesktop {
    FakeLoginItem loginItem;
    FakeTrust trust;
    RecordingUrlOpener urls;
    RecordingPasteboard pasteboard;
    ScriptedFilePanels filePanels;
    FakeMediaKeyMonitor mediaKeys;
    FakeHotKeys hotKeys;
    RecordingHud hud;
    FakeBluetooth bluetooth;
    ControllerDesktop desktop{loginItem, trust, urls, pasteboard, filePanels, mediaKeys, hotKeys, hud, bluetooth,
                              BundleInfo{"local.tessaly.app.tests", std::string("2.3.4"), std::string("77"), {}, {}, {}},
                              "Debian GNU/Linux 12 (bookworm)"};
};

}  // namespace tessaly::test
