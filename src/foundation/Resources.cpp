/*
 * Builds the candidate folders from the running executable's own path and picks the first that
 * holds the bundle on disk.
 */
#include "foundation/Resources.h"

namespace fs = std::filesystem;

namespace tessaly::resources {

std::vector<fs::path> searchRoots(const fs::path& executableFolder, const std::optional<fs::path>& developmentFolder) {
    std::vector<fs::path> roots;
    if (!executableFolder.empty()) {
        roots.push_back(executableFolder);
        // Normalised as text, without touching the disk: "/usr/bin" gives "/usr/share/tessaly".
        roots.push_back((executableFolder / ".." / "share" / "tessaly").lexically_normal());
    }
    if (developmentFolder) roots.push_back(*developmentFolder);
    return roots;
}

std::optional<fs::path> firstRoot(const std::vector<fs::path>& roots) {
    for (const auto& root : roots) {
        std::error_code error;
        // With the error code overload, a folder that cannot be examined counts as no match
        // instead of throwing.
        if (fs::is_directory(root / translationBundle, error)) return root;
    }
    return std::nullopt;
}

std::optional<fs::path> resourceRoot() {
    std::error_code error;
    auto executable = fs::read_symlink("/proc/self/exe", error);
    std::optional<fs::path> development;
#ifdef TESSALY_DEVELOPMENT_RESOURCES
    development = fs::path(TESSALY_DEVELOPMENT_RESOURCES);
#endif
    // A failed link read becomes an empty path, which searchRoots() skips.
    return firstRoot(searchRoots(error ? fs::path() : executable.parent_path(), development));
}

}  // namespace tessaly::resources
