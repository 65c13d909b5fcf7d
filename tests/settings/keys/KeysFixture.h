/*
 * Builds a Keys tab around a real GlobalHotKeyManager whose registrations end in a logging fake.
 * The registrar and the audio fake write to one shared log, so a test can check the order of
 * hot-key and media-key calls against each other. The fixture starts the manager, builds the pane
 * and then clears the log, which leaves only what the test itself causes.
 */
#pragma once

#include "FakeOutputs.h"
#include "controller/components/keys/MediaKeySwitch.h"
#include "foundation/settings/SettingsStore.h"
#include "media/core/GlobalHotKeyManager.h"
#include "settings/keys/ShortcutCaptureSession.h"
#include "settings/keys/ShortcutsPane.h"
#include "settings/kit/SettingsKit.h"
#include "design/dialogs/ProductInfoDialogPresentation.h"
#include "controller/SettingsKeys.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tessaly::test {

// Registers every combination except the refused ones; each call is written to `log`.
class LoggingRegistrar final : public GlobalHotKeyRegistering {
public:
    explicit LoggingRegistrar(std::vector<std::string>& log) : log_(log) {}
    // Compared with the key code alone, so a refused key is refused with any modifiers. The
    // attempt is logged all the same.
    std::set<std::uint32_t> refusedKeys;

    void setHandler(std::function<void(std::uint32_t)>) override {}
    bool installHandler() override { return true; }
    bool registerHotKey(const HotKeyDefinition& definition, std::uint32_t id) override {
        log_.push_back("register " + std::to_string(id));
        return !refusedKeys.contains(definition.keyCode);
    }
    void unregisterHotKey(std::uint32_t id) override { log_.push_back("unregister " + std::to_string(id)); }
    void unregisterAll() override { log_.push_back("unregisterAll"); }

private:
    std::vector<std::string>& log_;
};

// The takeover and its permission as plain fields, the outputs' master switch beside them; each
// call is logged.
class FakeKeyAudio final : public MediaKeySwitch {
    Q_OBJECT
public:
    explicit FakeKeyAudio(std::vector<std::string>& log) : log_(log) {}
    bool enabled = false, granted = false;
    FakeOutputs outputs;

    bool mediaKeysEnabled() const override { return enabled; }
    // Logs the request but leaves `enabled` alone; a test that needs the takeover on sets the
    // field itself.
    void setMediaKeysEnabled(bool on) override { log_.push_back(std::string("setMediaKeysEnabled ") + (on ? "true" : "false")); }
    bool mediaKeyPermissionGranted() const override { return granted; }
    void beginMediaKeyPermissionSetup() override {}
    void grant(bool value) {
        // Set before the signal, so a listener that asks for the permission again gets the new
        // value.
        granted = value;
        Q_EMIT mediaKeyPermissionGrantedChanged(value);
    }

private:
    std::vector<std::string>& log_;
};

// Reports a successful install but passes no keys to the session.
class SilentMonitor final : public ShortcutKeyMonitoring {
public:
    bool install(ShortcutCaptureSession&) override { return true; }
    void remove() override {}
};

// A Keys tab over a real manager with a logging registrar and a fake controller.
struct KeysFixture {
    // Declared first because the registrar and the audio fake refer to it. The pane comes last, so
    // it is destroyed before the services it was given.
    std::vector<std::string> log;
    SettingsStore defaults;
    LoggingRegistrar registrar{log};
    GlobalHotKeyManager hotKeys{defaults, registrar};
    FakeKeyAudio audio{log};
    ShortcutCaptureSession capture{std::make_unique<SilentMonitor>()};
    ProductInfoDialogPresentation dialog;
    std::unique_ptr<KeysPane> pane;

    explicit KeysFixture(const SettingsKit& kit, bool demonstration = false) {
        hotKeys.start([](GlobalHotKeyAction) {});
        pane = std::make_unique<KeysPane>(KeysPaneServices{.kit = kit,
                                                           .defaults = defaults,
                                                           .mediaKeys = &audio,
                                                           .outputs = &audio.outputs,
                                                           .hotKeys = &hotKeys,
                                                           .capture = &capture,
                                                           .supportDialog = dialog,
                                                           .sampleShortcuts = demonstration ? KeysPanePresentation::demonstrationSamples() : HotKeySamples{}});
        // Drops whatever starting the manager and building the pane have logged.
        log.clear();
    }
    // The action must have a row in the pane, as the pointer is dereferenced directly.
    HotKeyRow& row(GlobalHotKeyAction action) { return *pane->row(action); }
    // Sets a shortcut through the manager, without the capture session, and clears the log so that
    // the step counts as setup.
    void save(GlobalHotKeyAction action, HotKeyDefinition definition) {
        hotKeys.setShortcut(definition, action);
        log.clear();
    }
};

}  // namespace tessaly::test
