/*
 * Supplies a complete set of desktop services that answer at once and have no effect, bundled so
 * that a controller can be built on them. The bundle owns the services and its last member refers
 * to them, so it must outlive the controller that uses it.
 */
#pragma once

#include "controller/ControllerDesktop.h"

namespace tessaly {

// Desktop services that do nothing: no login item, no trust, nothing opened, copied or chosen,
// and a Bluetooth stack without devices or radio. For a controller built without desktop services.
struct InertControllerDesktop {
    struct NoLoginItem final : LoginItemService {
        LoginItemStatus status() const override { return LoginItemStatus::notRegistered; }
        // Registering reports a failure text, while unregistering succeeds because nothing was
        // registered.
        std::optional<std::string> registerItem() override { return "unavailable"; }
        std::optional<std::string> unregisterItem() override { return std::nullopt; }
    };
    struct NoTrust final : AccessibilityTrust {
        // Without trust, the controller's media-key start takes the path that stops the monitor.
        bool isTrusted(bool) override { return false; }
    };
    struct NoUrls final : UrlOpener {
        bool open(const std::string&) override { return false; }
    };
    struct NoPasteboard final : Pasteboard {
        void setString(const std::string&) override {}
    };
    struct NoFilePanels final : FilePanels {
        std::optional<std::filesystem::path> chooseSaveFile(const std::string&, const std::string&) override { return {}; }
        std::optional<std::filesystem::path> chooseOpenFile(const std::string&) override { return {}; }
    };
    struct NoBluetooth final : BluetoothAudioTransport {
        // The callback runs before this returns, with an empty list.
        void pairedAudioDevices(std::function<void(std::vector<BluetoothAudioDevice>)> done) override { done({}); }
        void setConnected(bool, const std::string&, std::function<void(std::int32_t)> done) override { done(kIOReturnNotFound); }
        BluetoothAuthorization authorization() const override { return BluetoothAuthorization::allowedAlways; }
        bool isPoweredOff() const override { return true; }
        // The callback is never called, so no caller may wait for it.
        void requestAccess(std::function<void()>) override {}
    };

    NoLoginItem loginItem;
    NoTrust trust;
    NoUrls urls;
    NoPasteboard pasteboard;
    NoFilePanels filePanels;
    InertMediaKeyMonitor mediaKeys;
    InertGlobalHotKeyManager hotKeys;
    InertVolumeHUD hud;
    NoBluetooth bluetooth;
    // Declared last because it binds references to the members above. A copy of the whole struct
    // would still refer to the services of the original.
    ControllerDesktop desktop{loginItem, trust, urls, pasteboard, filePanels, mediaKeys, hotKeys, hud, bluetooth, {}, {}};
};

}  // namespace tessaly
