#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace tessaly {

// Where the app's data files are read from: the translation tables, the analytics options. A
// folder counts as the resource root when it holds the translation bundle, which every build and
// every install ships. Searched in this order:
//   1. beside the executable (the build copies the resources there);
//   2. the installed data folder, "../share/tessaly" from the executable's folder;
//   3. development builds only: the source tree's "resources" folder, so tests and runs from the
//      build folder find the files without a copy.
namespace resources {

inline constexpr const char* translationBundle = "Tessaly_Tessaly.bundle";

// The candidate folders for a program in `executableFolder`, first to last.
std::vector<std::filesystem::path> searchRoots(const std::filesystem::path& executableFolder,
                                               const std::optional<std::filesystem::path>& developmentFolder);

// The first of `roots` that holds the translation bundle; nullopt when none does.
std::optional<std::filesystem::path> firstRoot(const std::vector<std::filesystem::path>& roots);

// The resource root of the running program (searched on each call; callers keep what they need).
// Thread-safe.
std::optional<std::filesystem::path> resourceRoot();

}  // namespace resources
}  // namespace tessaly
