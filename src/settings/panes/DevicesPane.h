#pragma once

#include "settings/SettingsPaneContext.h"

class QWidget;

namespace tessaly {

// The Devices tab's content (built each time the tab is selected).
QWidget* devicesPane(const SettingsPaneContext& context, QWidget* parent);

}  // namespace tessaly
