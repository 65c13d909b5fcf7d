#pragma once

#include "telemetry/core/AnalyticsControl.h"

#include <array>
#include <string_view>

namespace tessaly {

// The settings window's tabs, in display order.
enum class SettingsPane { general, devices, sound, applications, shortcuts, diagnostics };

struct SettingsPaneTab {
    SettingsPane pane;
    // Looked up through L10n; the Devices tab's is a key, not a source text.
    std::string_view titleKey;
    // Recorded as `select` whenever the tab is chosen in the picker.
    AnalyticsControl control;
};

inline constexpr std::array<SettingsPaneTab, 6> settingsPaneTabs{{
    {SettingsPane::general, "常规", AnalyticsControl::settingsTabGeneral},
    {SettingsPane::devices, "settings.devices", AnalyticsControl::settingsTabDevices},
    {SettingsPane::sound, "声音", AnalyticsControl::settingsTabSound},
    {SettingsPane::applications, "应用", AnalyticsControl::settingsTabApplications},
    {SettingsPane::shortcuts, "按键", AnalyticsControl::settingsTabShortcuts},
    {SettingsPane::diagnostics, "诊断", AnalyticsControl::settingsTabDiagnostics},
}};

constexpr const SettingsPaneTab& settingsPaneTab(SettingsPane pane) {
    for (const auto& tab : settingsPaneTabs) {
        if (tab.pane == pane) return tab;
    }
    return settingsPaneTabs[0];
}

}  // namespace tessaly
