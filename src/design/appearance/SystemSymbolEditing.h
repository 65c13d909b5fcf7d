#pragma once

#include "design/appearance/SystemSymbolAudio.h"

namespace tessaly::SystemSymbol::detail {

// The drawings of the editing symbols ("square.and.pencil", "trash", "arrow.counterclockwise",
// "chevron.left", "chevron.right"); nullptr for another name.
Drawer findEditingSymbol(std::string_view name);

}  // namespace tessaly::SystemSymbol::detail
