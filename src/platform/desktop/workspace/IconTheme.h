#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// Finds the image file of a named application icon the way XDG icon themes lay them out:
// <data folder>/icons/<theme>/<size>/apps/<name>.(svg|png) through the theme and the themes it
// inherits, ending with "hicolor", then <data folder>/pixmaps/<name>.(svg|png|xpm). Prefers a
// scalable image, then the largest. Holds no state beyond its configuration; thread-safe.
class IconTheme {
public:
    explicit IconTheme(std::vector<std::filesystem::path> dataDirectories, std::string themeName = "hicolor");

    // The file for an Icon value of a desktop entry: an absolute path that exists, or a bare icon
    // name. Nothing for names with path separators that are not absolute, and for icons not found.
    std::optional<std::string> lookup(const std::string& iconName) const;

private:
    std::vector<std::string> themeChain() const;
    std::optional<std::string> lookupInTheme(const std::string& theme, const std::string& iconName) const;

    std::vector<std::filesystem::path> dataDirectories_;
    std::string themeName_;
};

}  // namespace tessaly
