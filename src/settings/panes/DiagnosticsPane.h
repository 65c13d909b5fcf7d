#pragma once

#include "settings/SettingsPaneContext.h"

class QWidget;

namespace tessaly {

// The Diagnostics tab's content (built each time the tab is selected).
QWidget* diagnosticsPane(const SettingsPaneContext& context, QWidget* parent);

}  // namespace tessaly
