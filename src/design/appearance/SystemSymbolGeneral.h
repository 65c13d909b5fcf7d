#pragma once

#include "design/appearance/SystemSymbolAudio.h"

namespace tessaly::SystemSymbol::detail {

// The drawings of the settings window's General cards ("paintbrush", "play.rectangle", "globe",
// "power", "square.and.arrow.up", "info.circle"); nullptr for another name.
Drawer findGeneralSymbol(std::string_view name);

}  // namespace tessaly::SystemSymbol::detail
