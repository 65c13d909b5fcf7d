#pragma once

#include "browser/core/BrowserTabProtocol.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The messages a paired Chromium-family extension and the loopback bridge exchange after pairing.
// Plain values; any thread.
namespace tessaly {

inline constexpr std::size_t browserBridgeMaximumMessageBytes = 512000;
inline constexpr std::size_t browserBridgeMaximumEvents = 8;

// Extension to app: its pairing token, one snapshot and the usage events it saw. Other keys are
// ignored.
struct BrowserBridgeMessage {
    std::string token;
    BrowserTabSnapshot snapshot;
    std::vector<std::string> events; // missing or null: none

    // Throws JsonReadError for text that is not a JSON object of this shape or holds more than
    // browserBridgeMaximumMessageBytes bytes. The token is never part of an error's text.
    static BrowserBridgeMessage decode(std::string_view text);
    Json toJson() const;
};

// App to extension: the commands waiting for the session and the prepared extension revision.
struct BrowserBridgeResponse {
    std::vector<BrowserTabCommand> commands;
    std::optional<std::string> extensionRevision; // left out when absent

    // Compact JSON text.
    std::string encode() const;
    static BrowserBridgeResponse decode(std::string_view text);
};

}  // namespace tessaly
