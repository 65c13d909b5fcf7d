#pragma once

#include "design/appearance/SystemSymbolAudio.h"

namespace tessaly::SystemSymbol::detail {

// The drawings of the transport symbols ("play.fill", "pause.fill", "backward.end.fill",
// "forward.end.fill"); nullptr for another name.
Drawer findPlaybackSymbol(std::string_view name);

}  // namespace tessaly::SystemSymbol::detail
