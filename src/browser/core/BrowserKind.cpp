/*
 * Keeps the fixed texts of each browser in one table, which the accessors read by position and the
 * two lookups search in the order of allCases.
 */
#include "browser/core/BrowserKind.h"

namespace tessaly {
namespace {

struct BrowserRecord {
    std::string_view rawValue;
    std::string_view bundleIdentifier;
    std::string_view shortName;
};

// Rows must stand in the order of BrowserKind::Value, which record() uses as the index. A missing
// row would still compile and leave empty texts at the end.
constexpr std::array<BrowserRecord, 4> records{{
    {"safari", "com.apple.Safari", "Safari"},
    {"chrome", "com.google.Chrome", "Chrome"},
    {"edge", "com.microsoft.edgemac", "Edge"},
    {"brave", "com.brave.Browser", "Brave"},
}};

const BrowserRecord& record(BrowserKind kind) { return records[static_cast<BrowserKind::Value>(kind)]; }

}  // namespace

std::optional<BrowserKind> BrowserKind::application(std::string_view bundleID) {
    for (Value kind : allCases) {
        // Compared exactly: "com.google.chrome" with a small c finds nothing.
        if (record(kind).bundleIdentifier == bundleID) return kind;
    }
    return std::nullopt;
}

std::optional<BrowserKind> BrowserKind::fromRawValue(std::string_view raw) {
    for (Value kind : allCases) {
        if (record(kind).rawValue == raw) return kind;
    }
    return std::nullopt;
}

std::string_view BrowserKind::rawValue() const { return record(*this).rawValue; }
std::string_view BrowserKind::bundleIdentifier() const { return record(*this).bundleIdentifier; }
std::string_view BrowserKind::shortName() const { return record(*this).shortName; }

}  // namespace tessaly
