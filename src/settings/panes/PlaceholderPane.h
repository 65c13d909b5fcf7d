#pragma once

#include "settings/SettingsPaneContext.h"

#include <string_view>

class QWidget;

namespace tessaly {

// A tab whose content is not there yet: one card with the tab's title saying so.
QWidget* placeholderPane(const SettingsPaneContext& context, SettingsPane pane, std::string icon, QWidget* parent);

}  // namespace tessaly
