#pragma once

#include "design/appearance/SystemSymbolAudio.h"

namespace tessaly::SystemSymbol::detail {

// The drawings of the settings cards' symbols ("display.2", "app.badge", "arrow.left.arrow.right",
// "arrow.triangle.swap", "waveform.path.ecg", "cpu", "doc.on.clipboard"); nullptr for another name.
Drawer findSettingsSymbol(std::string_view name);

}  // namespace tessaly::SystemSymbol::detail
