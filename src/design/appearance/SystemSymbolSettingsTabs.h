#pragma once

#include "design/appearance/SystemSymbolAudio.h"

namespace tessaly::SystemSymbol::detail {

// The drawings of the settings Sound and Applications tabs' symbols (card headers, list
// buttons); nullptr for another name.
Drawer findSettingsTabsSymbol(std::string_view name);

}  // namespace tessaly::SystemSymbol::detail
