#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaly::uuid {

// A random (version 4) UUID in the canonical upper-case form "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
std::string makeV4();
// Whether `text` is a UUID in the canonical 8-4-4-4-12 hexadecimal form (either case).
bool isValid(std::string_view text);
// The canonical upper-case form of a valid UUID, or nullopt.
std::optional<std::string> normalized(std::string_view text);

}  // namespace tessaly::uuid
