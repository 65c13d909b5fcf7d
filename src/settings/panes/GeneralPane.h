#pragma once

#include "settings/SettingsPaneContext.h"

class QWidget;

namespace tessaly {

// The General tab's content (built each time the tab is selected).
QWidget* generalPane(const SettingsPaneContext& context, QWidget* parent);

}  // namespace tessaly
