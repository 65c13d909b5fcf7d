#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// The browsers with per-tab volume. A thin class around the enumeration so that the kind can
// carry its own table (raw value, bundle identifier, short name) and be switched on like an enum:
// `switch (kind) { case BrowserKind::safari: ... }`.
class BrowserKind {
public:
    enum Value : std::uint8_t { safari, chrome, edge, brave };

    constexpr BrowserKind(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    // Every kind, in declaration order.
    static constexpr std::array<Value, 4> allCases{safari, chrome, edge, brave};

    // The browser whose own application has exactly this bundle identifier or one of its desktop
    // ids (case-sensitive, no prefix match), or none.
    static std::optional<BrowserKind> application(std::string_view bundleID);
    // The kind whose raw value ("safari", "chrome", "edge", "brave") equals `raw`, or none.
    static std::optional<BrowserKind> fromRawValue(std::string_view raw);

    std::string_view rawValue() const;
    std::string_view bundleIdentifier() const;
    // "Safari", "Chrome", "Edge", "Brave".
    std::string_view shortName() const;
    // The XDG desktop ids of the browser's Debian, vendor and Flatpak packages (Chromium counts as
    // Chrome: the same extension serves both); none for Safari.
    std::span<const std::string_view> desktopIDs() const;
    // Every identifier under which the desktop may list the browser as installed: the bundle
    // identifier, then the desktop ids.
    std::vector<std::string> installationIdentifiers() const;

private:
    Value value_;
};

}  // namespace tessaly

template <>
struct std::hash<tessaly::BrowserKind> {
    std::size_t operator()(tessaly::BrowserKind kind) const noexcept {
        return static_cast<std::size_t>(static_cast<tessaly::BrowserKind::Value>(kind));
    }
};
