#include "platform/bluetooth/BluetoothAddress.h"

#include "foundation/text/Text.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace tessaly {
namespace {

bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

char lowerAscii(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

std::optional<std::string> bluetoothAddressKey(std::string_view text) {
    // The first 17 user-perceived characters. While the text starts in ASCII they are its first 17
    // bytes; otherwise a combining mark may belong to the 17th character and must fail its group.
    const std::string_view prefix = text.substr(0, 18);
    const bool ascii = std::ranges::all_of(prefix, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const std::string leading = ascii ? std::string(text.substr(0, 17)) : text::leadingCharacters(text, 17);
    const std::string_view head = leading;
    std::vector<std::string_view> groups;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= head.size(); ++i) {
        if (i == head.size() || head[i] == ':' || head[i] == '-') {
            if (i > start) groups.push_back(head.substr(start, i - start));
            start = i + 1;
        }
    }
    if (groups.size() != 6) return std::nullopt;
    std::string key;
    for (std::string_view group : groups) {
        if (group.size() != 2 || !isHexDigit(group[0]) || !isHexDigit(group[1])) return std::nullopt;
        key += lowerAscii(group[0]);
        key += lowerAscii(group[1]);
    }
    return key;
}

}  // namespace tessaly
