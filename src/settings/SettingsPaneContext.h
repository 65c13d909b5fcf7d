#pragma once

#include "controller/bluetooth/BluetoothRefreshLoop.h"
#include "settings/SettingsViewState.h"
#include "settings/devices/SettingsDeviceAudio.h"
#include "settings/kit/SettingsKit.h"

#include <optional>
#include <string>

namespace tessaly {

class ApplicationListControls;
class ApplicationRouteControls;
class DevelopmentAudioDemo;
class DeviceMemoryControls;
class DeviceMemoryReadings;
class DiagnosticsControls;
class EqualizerStoreControls;
class EqualizerEditorServices;
class GlobalHotKeyManager;
class HotKeyCycleChoice;
class MediaKeySwitch;
class OutputDeviceVisibilityStore;
class OutputPreferenceControls;
class PublishedOutputState;
class QuickPanelDialogCoordinator;
struct SettingsGeneralServices;
class SettingsStore;
class Scheduler;
class SoundOptionControls;
class UrlOpener;
class Workspace;

// The audio components the Applications, Sound, Devices, Diagnostics and Keys tabs read and ask,
// each through the interface a view uses; all outlive the window.
struct SettingsAudioComponents {
    const PublishedOutputState& outputs;
    SoundOptionControls& soundOptions;
    ApplicationListControls& applications;
    ApplicationRouteControls& routes;
    EqualizerStoreControls& equalizers;
    // Device memory's switches as stored, and what the user asks of it.
    const DeviceMemoryReadings& deviceMemory;
    DeviceMemoryControls& deviceMemoryActions;
    DiagnosticsControls& diagnostics;
    OutputPreferenceControls& outputPreferences;
    HotKeyCycleChoice& hotKeyCycle;
    OutputDeviceVisibilityStore& visibility;
    // The volume-key takeover and its permission.
    MediaKeySwitch& mediaKeys;
    // Reloads the Bluetooth permission and paired devices.
    BluetoothRefreshLoop::Refresh refreshBluetooth;
    // Calls its listener while its receiver lives, just before any audio state the Devices and
    // Diagnostics tabs read changes (a component's value, device memory as stored, the paired
    // Bluetooth devices); those tabs redraw once after a burst.
    CoalescedDeviceAudio::FollowChanges followChanges;
};

// The services the tabs' views use besides the root's state. Everything but the settings and the
// scheduler may be absent (tests of one tab build only what it needs); a tab shows what it can
// without the rest.
struct SettingsPaneServices {
    SettingsStore& defaults;
    Scheduler& scheduler;
    // The live audio components; absent in tests that drive the root over fakes.
    const SettingsAudioComponents* audio = nullptr;
    // Opens addresses (web pages, the desktop's settings).
    UrlOpener* urls = nullptr;
    const Workspace* workspace = nullptr;
    // The equaliser editor the Sound tab embeds.
    EqualizerEditorServices* equalizerEditor = nullptr;
    // The global shortcuts the Keys tab shows and records.
    GlobalHotKeyManager* hotKeys = nullptr;
    // Keeps windows a tab opens above the others.
    QuickPanelDialogCoordinator* dialogs = nullptr;
    // What the General tab's sections use.
    SettingsGeneralServices* general = nullptr;
    // The program's identifier and the demonstration model: in demonstration mode (a ".dev"
    // identifier with "storeDemoMode" on) the Applications tab lists the model and the Keys tab
    // shows sample shortcuts in rows without one; no identifier: never.
    std::optional<std::string> bundleIdentifier{};
    DevelopmentAudioDemo* demonstration = nullptr;
};

// What a tab's builder receives. The seam between the root and its tabs:
//
// - Each tab is built by one free function in src/settings/panes/<Tab>Pane.{h,cpp}:
//       QWidget* devicesPane(const SettingsPaneContext& context, QWidget* parent);
//   It is called each time its tab is selected (the previous tab's widget is destroyed), so a
//   tab starts its own work when built and ends it when destroyed; what must outlive a visit
//   lives in `state`.
// - Return the tab's whole content; usually `context.kit.settingsScroll(...)`. The root disables
//   it while an information dialog shows (SettingsScroll::setInteractionBlocked for a
//   SettingsScroll, else setEnabled(false)), and refreshes its bound controls after the state
//   changes.
// - Toasts: `state.showToast(text)`. Dialogs: `state.supportDialog().setItem(...)` or
//   `state.deviceSettingsDialog().setItem(...)` (whose "confirm" turns the per-device settings
//   memory on). The Sound tab calls `state.requestStandardEqualizerRange()` when the user turns
//   the extended range off.
// - Keys tab: `state.shortcutCapture()` is the recorder the app made through
//   SettingsViewServices::makeShortcutCapture; the root stops it (as cancelled) when another tab
//   is chosen and when the window closes, and toasts its validationMessage.
// - `state.isPaneOnScreen(pane)` tells whether the tab shows in a visible, not minimised window
//   (windowVisibleChanged follows it).
struct SettingsPaneContext {
    SettingsViewState& state;
    const SettingsKit& kit;
    const SettingsPaneServices& services;
};

}  // namespace tessaly
