#include "model/applications/BrowserKind.h"

#include <algorithm>

namespace tessaly {
namespace {

// The desktop ids under which each browser is installed here: the distribution's package, the
// vendor's packages (each channel), Flathub's ids, and snaps ("<snap>_<application>", as snapd
// names their desktop entries). Chromium is Chrome's kind: it loads the same extension. Chrome's
// and Brave's Flathub ids are their bundle identifiers, which count as well.
constexpr std::string_view chromeDesktopIDs[] = {"google-chrome", "google-chrome-beta", "google-chrome-unstable",
                                                 "com.google.ChromeDev", "chromium", "chromium-browser",
                                                 "org.chromium.Chromium", "chromium_chromium"};
constexpr std::string_view edgeDesktopIDs[] = {"microsoft-edge", "microsoft-edge-beta", "microsoft-edge-dev",
                                               "com.microsoft.Edge", "com.microsoft.EdgeDev"};
constexpr std::string_view braveDesktopIDs[] = {"brave-browser", "brave-browser-beta", "brave-browser-nightly",
                                                "brave_brave"};

struct BrowserRecord {
    std::string_view rawValue;
    std::string_view bundleIdentifier;
    std::string_view shortName;
    std::span<const std::string_view> desktopIDs;
};

constexpr std::array<BrowserRecord, 4> records{{
    {"safari", "com.apple.Safari", "Safari", {}},
    {"chrome", "com.google.Chrome", "Chrome", chromeDesktopIDs},
    {"edge", "com.microsoft.edgemac", "Edge", edgeDesktopIDs},
    {"brave", "com.brave.Browser", "Brave", braveDesktopIDs},
}};

const BrowserRecord& record(BrowserKind kind) { return records[static_cast<BrowserKind::Value>(kind)]; }

}  // namespace

std::optional<BrowserKind> BrowserKind::application(std::string_view bundleID) {
    for (Value kind : allCases) {
        const BrowserRecord& browser = record(kind);
        if (browser.bundleIdentifier == bundleID) return kind;
        if (std::find(browser.desktopIDs.begin(), browser.desktopIDs.end(), bundleID) != browser.desktopIDs.end()) {
            return kind;
        }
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
std::span<const std::string_view> BrowserKind::desktopIDs() const { return record(*this).desktopIDs; }

std::vector<std::string> BrowserKind::installationIdentifiers() const {
    std::vector<std::string> identifiers{std::string(bundleIdentifier())};
    for (std::string_view id : desktopIDs()) identifiers.emplace_back(id);
    return identifiers;
}

}  // namespace tessaly
