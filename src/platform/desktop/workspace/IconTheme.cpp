/*
 * Resolves an icon name to an image file by probing the disk on each call. lookup settles absolute
 * paths itself, then walks the order given by themeChain and stops at the first theme in which
 * lookupInTheme finds an image, so a small image in an earlier theme beats a scalable one in a
 * parent. The pixmaps folders come last.
 */
#include "platform/desktop/workspace/IconTheme.h"

#include "platform/desktop/workspace/DesktopEntry.h"

#include <algorithm>
#include <charconv>

namespace tessaly {
namespace fs = std::filesystem;
namespace {

constexpr const char* themeImageExtensions[] = {".svg", ".png"};
constexpr const char* pixmapExtensions[] = {".svg", ".png", ".xpm"};

bool isFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// How much a theme size folder ("scalable", "48x48", "48x48@2") is preferred.
int sizeScore(const std::string& folder) {
    if (folder == "scalable") return 1 << 20;
    int size = 0;
    // from_chars stops at the first character that is no digit, so "48x48@2" scores 48, the same
    // as "48x48". A name such as "symbolic" scores 0, which still beats the -1 that lookupInTheme
    // starts from.
    auto [end, error] = std::from_chars(folder.data(), folder.data() + folder.size(), size);
    if (error != std::errc() || end == folder.data()) return 0;
    return size;
}

}  // namespace

IconTheme::IconTheme(std::vector<fs::path> dataDirectories, std::string themeName)
    : dataDirectories_(std::move(dataDirectories)), themeName_(std::move(themeName)) {}

std::optional<std::string> IconTheme::lookup(const std::string& iconName) const {
    if (iconName.empty()) return std::nullopt;
    if (iconName.front() == '/') {
        if (isFile(iconName)) return iconName;
        return std::nullopt;
    }
    if (iconName.find('/') != std::string::npos || iconName == "." || iconName == "..") return std::nullopt;

    for (const auto& theme : themeChain()) {
        if (auto found = lookupInTheme(theme, iconName)) return found;
    }
    // The folder order outranks the extension order here: a .png in an earlier data folder wins
    // over an .svg in a later one.
    for (const auto& base : dataDirectories_) {
        for (const char* extension : pixmapExtensions) {
            fs::path candidate = base / "pixmaps" / (iconName + extension);
            if (isFile(candidate)) return candidate.string();
        }
    }
    return std::nullopt;
}

std::vector<std::string> IconTheme::themeChain() const {
    std::vector<std::string> chain;
    std::vector<std::string> toVisit{themeName_};
    // A theme names its parents in index.theme ("Inherits=a,b"); a bound keeps a cycle finite.
    while (!toVisit.empty() && chain.size() < 16) {
        std::string theme = toVisit.front();
        toVisit.erase(toVisit.begin());
        // Skipping names already listed keeps a theme at its first, nearest position, and drops
        // the empty name that a missing Inherits produces.
        if (theme.empty() || std::find(chain.begin(), chain.end(), theme) != chain.end()) continue;
        chain.push_back(theme);
        for (const auto& base : dataDirectories_) {
            auto index = DesktopEntry::load(base / "icons" / theme / "index.theme", "Icon Theme");
            if (!index) continue;
            std::string parents = index->value("Inherits").value_or("");
            // For "a,b" the first pass takes "a" and sets start to 2; the second finds no comma,
            // takes "b" and sets start to 4, past the size of 3, which ends the loop.
            for (std::size_t start = 0; start <= parents.size();) {
                auto comma = std::min(parents.find(',', start), parents.size());
                toVisit.push_back(parents.substr(start, comma - start));
                start = comma + 1;
            }
            // Only the first data folder with a readable index.theme decides the parents.
            break;
        }
    }
    if (std::find(chain.begin(), chain.end(), "hicolor") == chain.end()) chain.push_back("hicolor");
    return chain;
}

std::optional<std::string> IconTheme::lookupInTheme(const std::string& theme, const std::string& iconName) const {
    std::optional<std::string> best;
    int bestScore = -1;
    for (const auto& base : dataDirectories_) {
        fs::path themeFolder = base / "icons" / theme;
        std::error_code error;
        for (fs::directory_iterator it(themeFolder, error), end; !error && it != end; it.increment(error)) {
            int score = sizeScore(it->path().filename().string());
            // Skipping equal scores lets the earlier data folder win a tie. bestScore rises only
            // once a file is found, so a large folder without this icon does not shut out smaller
            // ones.
            if (score <= bestScore) continue;
            for (const char* extension : themeImageExtensions) {
                fs::path candidate = it->path() / "apps" / (iconName + extension);
                if (isFile(candidate)) {
                    best = candidate.string();
                    bestScore = score;
                    break;
                }
            }
        }
    }
    return best;
}

}  // namespace tessaly
