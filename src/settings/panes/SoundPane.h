#pragma once

#include "settings/SettingsPaneContext.h"

class QWidget;

namespace tessaly {

// The Sound tab's content (built each time the tab is selected).
QWidget* soundPane(const SettingsPaneContext& context, QWidget* parent);

}  // namespace tessaly
