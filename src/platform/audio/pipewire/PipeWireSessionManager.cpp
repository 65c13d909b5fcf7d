/*
 * Recognises WirePlumber from a client's property dictionary and parses the version it reports,
 * keeping 0.4 when that text is absent or malformed.
 */
#include "platform/audio/pipewire/PipeWireSessionManager.h"

#include <charconv>
#include <cstring>

namespace tessaly::pipewire {

namespace {

// "<major>.<minor>[.<anything>]" with small numbers, else nothing.
std::optional<std::pair<int, int>> majorMinor(const char* text) {
    if (text == nullptr) return std::nullopt;
    const char* end = text + std::strlen(text);
    int major = 0;
    int minor = 0;
    auto [afterMajor, majorError] = std::from_chars(text, end, major);
    // A bare "1" is refused for want of a dot, and a number too large for int comes back as an
    // error.
    if (majorError != std::errc() || afterMajor == end || *afterMajor != '.' || major < 0 || major > 1000) return std::nullopt;
    auto [afterMinor, minorError] = std::from_chars(afterMajor + 1, end, minor);
    // Text after the minor number must begin with a dot: "0.5.2" gives 0 and 5, "0.5rc1" gives
    // nothing.
    if (minorError != std::errc() || minor < 0 || minor > 1000 || (afterMinor != end && *afterMinor != '.')) return std::nullopt;
    return std::pair{major, minor};
}

}  // namespace

std::optional<SessionManager> sessionManagerOf(const spa_dict* properties) {
    if (properties == nullptr) return std::nullopt;
    // WirePlumber's daemon says so (its tools, wpctl, do not).
    const char* daemon = spa_dict_lookup(properties, "wireplumber.daemon");
    if (daemon == nullptr || std::strcmp(daemon, "true") != 0) return std::nullopt;
    SessionManager manager{0, 4, "0.4"};
    const char* said = spa_dict_lookup(properties, "application.version");
    if (auto version = majorMinor(said)) {
        manager.major = version->first;
        manager.minor = version->second;
        // A parsed version implies said is not null, which std::string needs; at most 32
        // characters of it are kept.
        manager.version = std::string(said).substr(0, 32);
    }
    return manager;
}

}  // namespace tessaly::pipewire
