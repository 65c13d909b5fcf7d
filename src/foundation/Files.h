#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tessaly::files {

// Writes `bytes` to `path` through a temporary file in the same folder that is written,
// fsync-ed and renamed over the target, so readers see the old file or the new one, never
// a half. The temporary file is created with `mode` from the start. The folder must exist.
bool atomicWrite(const std::filesystem::path& path, std::string_view bytes, std::error_code& error,
                 unsigned mode = 0644);
// Same with mode 0600 and the folder created 0700 when missing.
bool atomicWriteOwnerOnly(const std::filesystem::path& path, std::string_view bytes, std::error_code& error);

// Creates the folder and its missing parents. The last folder is created with `mode` from the
// start (mkdir with that mode and the umask cleared for it); parents get 0700 as well.
// An existing folder is left as it is.
bool ensureDirectory(const std::filesystem::path& path, std::error_code& error, unsigned mode = 0700);

// Opens (creating when absent) a file 0600 with no-follow and close-on-exec; -1 on failure.
int openOwnerOnly(const std::filesystem::path& path, int extraFlags, std::error_code& error);

// Reads a whole file; nullopt when it cannot be read or is larger than `maxBytes`.
std::optional<std::string> readFile(const std::filesystem::path& path, std::error_code& error,
                                    std::size_t maxBytes = 64 * 1024 * 1024);

// Permission bits of an existing path, or nullopt.
std::optional<unsigned> permissions(const std::filesystem::path& path);

}  // namespace tessaly::files

namespace tessaly::paths {

// The app's folders, resolved from the XDG variables each call (so tests can point them at a
// temporary folder):
// - applicationSupport: $XDG_DATA_HOME/tessaly (default ~/.local/share/tessaly)
// - config:             $XDG_CONFIG_HOME/tessaly (default ~/.config/tessaly)
// - cache:              $XDG_CACHE_HOME/tessaly (default ~/.cache/tessaly)
// - runtime:            $XDG_RUNTIME_DIR/tessaly (default the temp folder /tessaly-<uid>)
std::filesystem::path applicationSupport();
std::filesystem::path config();
std::filesystem::path cache();
std::filesystem::path runtime();
std::filesystem::path home();

}  // namespace tessaly::paths
