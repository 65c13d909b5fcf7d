#pragma once

#include "settings/SettingsPaneContext.h"

class QWidget;

namespace tessaly {

// The Applications tab's content (built each time the tab is selected).
QWidget* applicationsPane(const SettingsPaneContext& context, QWidget* parent);

}  // namespace tessaly
