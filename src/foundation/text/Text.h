#pragma once

#include <QCollator>
#include <QLocale>

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaly::text {

// User-perceived characters (grapheme clusters) of UTF-8 text, the unit in which names are limited.
std::size_t characterCount(std::string_view utf8);
// The first `count` user-perceived characters of UTF-8 text (all of it when shorter).
std::string leadingCharacters(std::string_view utf8, std::size_t count);

// Whether `text` contains `search`, both case-folded ("ED" finds "Edge", "É" finds "é"). The
// search text is used as given, without trimming; an empty one is found in every text.
bool containsIgnoringCase(std::string_view text, std::string_view search);
// Orders names as a file browser does: numbers by value ("Speaker 2" before "Speaker 10"), case
// ignored. The C locale has no collation rules (Qt compares code units there), so it uses
// English rules instead.
QCollator naturalCollator(const QLocale& locale);

}  // namespace tessaly::text
