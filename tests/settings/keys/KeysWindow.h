/*
 * Opens the settings window that the key tests act on and returns it with the shortcuts pane
 * chosen. Both service sets take their settings and scheduler from the same world, so the window
 * and the controller see one state. world.controller must exist before the call. The caller owns
 * the view and has to release it before the components, whose address it is given; both fixtures
 * reset the view first.
 */
#pragma once

#include "controller/DefaultWorldController.h"
#include "settings/ControllerSettingsAudio.h"

#include "media/core/GlobalHotKeyManager.h"
#include "settings/SettingsPaneContext.h"
#include "settings/SettingsView.h"
#include "settings/core/SettingsNavigation.h"
#include "settings/keys/ShortcutCaptureSession.h"

#include <QApplication>

#include <memory>
#include <optional>
#include <string>

namespace tessaly::test {

// The settings window over the world's controller, with the app's own recorder, shown on the Keys tab.
inline std::unique_ptr<SettingsView> openKeysTab(DefaultWorldController& world, ControllerSettingsAudio& audio,
                                                 const SettingsAudioComponents& components,
                                                 SettingsNavigation& navigation, GlobalHotKeyManager* hotKeys,
                                                 std::optional<std::string> bundleIdentifier = std::nullopt) {
    // Without a bundle identifier the panes get none; KeysWorldTest.cpp passes a development one
    // to see sample shortcuts.
    auto view = std::make_unique<SettingsView>(
        SettingsViewServices{.audio = audio,
                             .keys = world.controller->keys(),
                             .maintenance = world.controller->maintenance(),
                             .equalizers = world.controller->equalizers(),
                             .deviceMemory = world.controller->deviceMemoryActions(),
                             .reviews = world.controller->reviews(),
                             .navigation = navigation,
                             .defaults = *world.settings,
                             .scheduler = world.scheduler,
                             .makeShortcutCapture = []() -> std::unique_ptr<SettingsShortcutCapture> {
                                 // A new session with the application-wide monitor, so key events
                                 // that a test sends to a widget take the recorder's real path.
                                 return std::make_unique<ShortcutCaptureSession>(
                                     std::make_unique<ApplicationShortcutKeyMonitor>());
                             }},
        SettingsPaneServices{.defaults = *world.settings,
                             .scheduler = world.scheduler,
                             .audio = &components,
                             .hotKeys = hotKeys,
                             .bundleIdentifier = std::move(bundleIdentifier)});
    view->resize(SettingsView::idealSize);
    view->show();
    view->state().choosePane(SettingsPane::shortcuts);
    // Lets the pending show and pane events run, so callers can look up the pane and its rows
    // right away.
    QApplication::processEvents();
    return view;
}

}  // namespace tessaly::test
