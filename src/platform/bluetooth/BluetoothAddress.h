#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// The Bluetooth address carried at the start of a device UID or address text, as twelve lower-case
// hexadecimal digits: the first 17 characters split at ':' and '-' must give six two-digit
// hexadecimal groups. Nothing otherwise.
std::optional<std::string> bluetoothAddressKey(std::string_view text);

}  // namespace tessaly
