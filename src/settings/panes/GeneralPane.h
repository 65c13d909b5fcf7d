#pragma once

#include "settings/SettingsPaneContext.h"

class QWidget;

namespace tessaly {

class SettingsSection;

// The General tab's content (built each time the tab is selected): one page of six cards, display,
// playback ("playback-settings"), browser tabs ("browser-tabs-settings"), start-up,
// configuration and about; it answers browser-tab requests by scrolling to the browser card
// (BrowserTabsRequestTask). Needs `context.services.general`.
QWidget* generalPane(const SettingsPaneContext& context, QWidget* parent);

// The cards one by one (the browser card is in BrowserTabsSection.h).
SettingsSection* generalDisplaySection(const SettingsPaneContext& context);
SettingsSection* generalPlaybackSection(const SettingsPaneContext& context);
SettingsSection* generalStartupSection(const SettingsPaneContext& context);
SettingsSection* generalConfigurationSection(const SettingsPaneContext& context);
SettingsSection* generalAboutSection(const SettingsPaneContext& context);

}  // namespace tessaly
