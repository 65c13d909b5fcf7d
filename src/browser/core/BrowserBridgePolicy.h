#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The pure rules by which the loopback bridge decides whom it talks to. Any thread.
namespace tessaly::BrowserBridgePolicy {

inline constexpr std::size_t pairingRequestMaximumBytes = 127;

using Header = std::pair<std::string, std::string>;

// A text message of at most 127 bytes holding exactly the JSON object {"type":"pair"} (white space
// between tokens allowed).
bool isPairingRequest(std::string_view message);
// The header lines of a handshake request's head (the text before the blank line): every line after
// the request line with a colon after a non-empty name, name and value trimmed, as sent (letter case
// and repeats kept). Lines without such a colon are skipped.
std::vector<Header> handshakeHeaders(std::string_view head);
// Whether the handshake's headers hold exactly one "origin" header (any letter case) naming the
// program's own extension: "chrome-extension://<identifier>" and nothing more (no user, port,
// path, query or fragment; scheme and host compared exactly).
bool acceptsOrigin(const std::vector<Header>& headers);
// Whether a presented token equals the stored one: both exactly 43 bytes, compared in time that
// does not depend on where they differ.
bool authenticates(std::string_view presented, std::string_view token);

// "dev" when the bundle identifier ends with ".dev", "release" otherwise (also without one).
std::string buildChannel(const std::optional<std::string>& bundleIdentifier);
// "qz1.<channel>.<token>".
std::string pairingCode(std::string_view token, const std::optional<std::string>& bundleIdentifier);
// The pairing reply: {"pairingCode":"qz1.<channel>.<token>"}.
std::string pairingReply(std::string_view token, const std::optional<std::string>& bundleIdentifier);

}  // namespace tessaly::BrowserBridgePolicy
