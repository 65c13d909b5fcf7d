#pragma once

#include "settings/SettingsPaneContext.h"

class QWidget;

namespace tessaly {

// The Keys tab's content (built each time the tab is selected).
QWidget* shortcutsPane(const SettingsPaneContext& context, QWidget* parent);

}  // namespace tessaly
