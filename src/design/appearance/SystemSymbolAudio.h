#pragma once

#include <QColor>

#include <array>
#include <cstddef>
#include <string_view>

class QPainter;

namespace tessaly::SystemSymbol::detail {

// Draws one symbol into the unit square (0..1 on both axes) in one colour.
using Drawer = void (*)(QPainter&, const QColor&);

// One named drawing of a table of symbols.
struct SymbolEntry {
    std::string_view name;
    Drawer draw;
};

// The drawing `table` has for `name`; nullptr when it has none.
template <std::size_t Count>
Drawer findIn(const std::array<SymbolEntry, Count>& table, std::string_view name) {
    for (const SymbolEntry& entry : table) {
        if (entry.name == name) return entry.draw;
    }
    return nullptr;
}

// The drawings of the audio, output-device, permission and panel symbols; nullptr for another name.
Drawer findAudioSymbol(std::string_view name);

}  // namespace tessaly::SystemSymbol::detail
