#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaly::text {

// User-perceived characters (grapheme clusters) of UTF-8 text, the unit in which names are limited.
std::size_t characterCount(std::string_view utf8);
// The first `count` user-perceived characters of UTF-8 text (all of it when shorter).
std::string leadingCharacters(std::string_view utf8, std::size_t count);

}  // namespace tessaly::text
