#pragma once

#include "settings/SettingsPaneContext.h"

namespace tessaly {

class SettingsSection;

// The General tab's browser-tab card ("浏览器标签页"): the browsers that can have their tabs'
// volume set, each with its set-up status and a button opening its guide; while on screen it keeps
// the window's tab controller fresh (BrowserTabsSectionUpkeep). Its object name is the scroll
// anchor "browser-tabs-settings".
SettingsSection* browserTabsSection(const SettingsPaneContext& context);

}  // namespace tessaly
