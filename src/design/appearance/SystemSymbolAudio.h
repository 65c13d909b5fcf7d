#pragma once

#include <QColor>

#include <string_view>

class QPainter;

namespace tessaly::SystemSymbol::detail {

// Draws one symbol into the unit square (0..1 on both axes) in one colour.
using Drawer = void (*)(QPainter&, const QColor&);

// The drawings of the audio, output-device, permission and panel symbols; nullptr for another name.
Drawer findAudioSymbol(std::string_view name);

}  // namespace tessaly::SystemSymbol::detail
