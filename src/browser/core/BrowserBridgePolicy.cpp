/*
 * Decides whom the bridge answers and words its pairing reply. On connection, the request head is
 * split into headers, from which the origin is judged; messages are then tested as a pairing
 * request or by their token. The functions keep no state and work from their arguments alone.
 */
#include "browser/core/BrowserBridgePolicy.h"

#include "browser/core/BrowserPairingCredential.h"
#include "foundation/Identity.h"
#include "foundation/text/Json.h"

#include <algorithm>
#include <cctype>

namespace tessaly::BrowserBridgePolicy {

bool isPairingRequest(std::string_view message) {
    if (message.size() > pairingRequestMaximumBytes) return false;
    const auto parsed = json::tryParse(message);
    if (!parsed || !parsed->is_object()) return false;
    // Comparing the whole object refuses any further key: {"type":"pair","x":1} is no pairing
    // request.
    return *parsed == Json{{"type", "pair"}};
}

std::vector<Header> handshakeHeaders(std::string_view head) {
    constexpr std::string_view blanks = " \t";
    auto trim = [&](std::string_view text) {
        const auto first = text.find_first_not_of(blanks);
        if (first == std::string_view::npos) return std::string_view();
        return text.substr(first, text.find_last_not_of(blanks) - first + 1);
    };
    std::vector<Header> headers;
    bool requestLine = true;
    while (!head.empty()) {
        const auto end = head.find('\n');
        std::string_view line = head.substr(0, end);
        // A last line without a line break is still read; the head then becomes empty, which ends
        // the loop.
        head = end == std::string_view::npos ? std::string_view() : head.substr(end + 1);
        // True for the first line alone, so the request line is dropped even when its target holds
        // a colon.
        if (std::exchange(requestLine, false)) continue;
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const auto name = trim(line.substr(0, colon));
        if (name.empty()) continue;
        headers.emplace_back(std::string(name), std::string(trim(line.substr(colon + 1))));
    }
    return headers;
}

bool acceptsOrigin(const std::vector<Header>& headers) {
    const std::string* origin = nullptr;
    int count = 0;
    for (const auto& [name, value] : headers) {
        std::string lower = name;
        // Taken as unsigned char because std::tolower is undefined for negative values other than
        // EOF.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower != "origin") continue;
        origin = &value;
        ++count;
    }
    // Without the header the pointer is null, so this must come before it is read. Two headers are
    // refused even when their values agree.
    if (count != 1) return false;
    // A URL with this scheme and host and no user, password, port, path, query or fragment has
    // exactly this text; comparing the text keeps a parser's normalisation (letter case of the
    // host, percent escapes, an empty port) from widening what passes.
    return *origin == std::string("chrome-extension://") + identity::chromiumExtensionID;
}

bool authenticates(std::string_view presented, std::string_view token) {
    constexpr auto length = BrowserPairingCredential::tokenLength;
    // Checking both lengths keeps the loop within both texts, and an empty stored token matches
    // nothing.
    if (presented.size() != length || token.size() != length) return false;
    unsigned char difference = 0;
    // Differing bits pile up without an early exit, so the loop's length tells nothing about the
    // first wrong byte.
    for (std::size_t i = 0; i < length; ++i)
        difference |= static_cast<unsigned char>(presented[i]) ^ static_cast<unsigned char>(token[i]);
    return difference == 0;
}

std::string buildChannel(const std::optional<std::string>& bundleIdentifier) {
    return bundleIdentifier && bundleIdentifier->ends_with(".dev") ? "dev" : "release";
}

std::string pairingCode(std::string_view token, const std::optional<std::string>& bundleIdentifier) {
    return "qz1." + buildChannel(bundleIdentifier) + "." + std::string(token);
}

std::string pairingReply(std::string_view token, const std::optional<std::string>& bundleIdentifier) {
    return Json{{"pairingCode", pairingCode(token, bundleIdentifier)}}.dump();
}

}  // namespace tessaly::BrowserBridgePolicy
