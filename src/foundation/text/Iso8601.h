#pragma once

#include "foundation/concurrency/Clock.h"

#include <optional>
#include <string>
#include <string_view>

namespace tessaly::iso8601 {

// "2026-12-14T04:47:46Z", in UTC.
std::string format(WallTime time);
// "2026-12-14T04:47:46.123Z", in UTC, milliseconds truncated.
std::string formatWithMilliseconds(WallTime time);
// Reads both forms above, and offsets such as "+01:00". nullopt for anything else.
std::optional<WallTime> parse(std::string_view text);
// Only the internet date and time without fractions: "YYYY-MM-DDThh:mm:ss" followed by "Z" or an
// offset "+hh:mm" / "-hh:mm". nullopt for anything else, a fraction or a missing zone included.
std::optional<WallTime> parseWholeSeconds(std::string_view text);

}  // namespace tessaly::iso8601
