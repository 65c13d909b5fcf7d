#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tessaly::files {

// Whether a finished write must also survive a power loss (fsync of the file and its folder), or
// only never be seen half-written. Files rewritten many times a second that only other processes
// read at once (the browser tabs' commands, one per slider value) need the second alone.
enum class Durability { durable, atomicOnly };

// Writes `bytes` to `path` through a temporary file in the same folder that is written,
// fsync-ed (unless atomicOnly) and renamed over the target, so readers see the old file or the
// new one, never a half. The temporary file is created with `mode` from the start. The folder
// must exist. Unless told otherwise the file is the user's alone: a wider mode is the caller's
// stated choice.
bool atomicWrite(const std::filesystem::path& path, std::string_view bytes, std::error_code& error,
                 unsigned mode = 0600, Durability durability = Durability::durable);
// Same with mode 0600 and the folder created 0700 when missing.
bool atomicWriteOwnerOnly(const std::filesystem::path& path, std::string_view bytes, std::error_code& error);

// Creates the folder and its missing parents. The last folder is created with `mode` from the
// start (mkdir with that mode and the umask cleared for it); parents get 0700 as well.
// The folder, and every folder between it and the app folder it lies in (paths::config() and the
// others below), must be a folder of this user's own, not a link: anything else is refused with a
// log line (FileError::symbolicLink, FileError::foreignOwner, not_a_directory), and nothing in it
// or behind it is touched. Folders above those are the user's layout and may be links, and so
// may the configuration folder itself when followOwnLink follows it: the folder it leads to is
// then used as the user keeps it (never narrowed).
// An existing last folder open to group or others beyond an owner-only `mode` is narrowed to it,
// with a log line; existing parents are left as they are.
bool ensureDirectory(const std::filesystem::path& path, std::error_code& error, unsigned mode = 0700);

// A link the user made in place of a file or folder of the app (dotfile managers such as GNU Stow
// make the configuration folder or the settings file one): followed when the link, what it leads
// to and the folder that holds it are this user's own, and the app may write there. Answers the
// path it leads to, or `path` itself when that is no link (or absent). Otherwise nothing:
// FileError::foreignOwner (the link or its target is another user's), permission_denied (the
// target cannot be written), FileError::notRegularFile (neither a file nor a folder), or the
// system's error (a link that leads nowhere). Nothing is changed either way.
std::optional<std::filesystem::path> followOwnLink(const std::filesystem::path& path, std::error_code& error);

// Opens an existing folder for reading its entries without following a link there; a folder of
// another user is refused (FileError::foreignOwner). -1 on failure.
int openOwnDirectory(const std::filesystem::path& path, std::error_code& error);

// Opens (creating when absent) a file 0600 with no-follow and close-on-exec, without blocking;
// anything but a regular file is refused, and an existing file open to group or others is
// narrowed to 0600 with a log line. -1 on failure.
int openOwnerOnly(const std::filesystem::path& path, int extraFlags, std::error_code& error);

// Why a file was refused, besides the system's own errors.
enum class FileError { notRegularFile = 1, symbolicLink, foreignOwner };
std::error_code make_error_code(FileError error);

enum class Links { refuse, follow };

// The one way to open a file the app reads: without blocking (a FIFO or a device never stalls
// the caller) and, unless `links` is follow, without following a link at the last component
// (FileError::symbolicLink). Anything but a regular file is refused (FileError::notRegularFile).
// The descriptor is blocking again and closed on exec; -1 on failure.
int openForReading(const std::filesystem::path& path, std::error_code& error, Links links = Links::refuse);

// Reads an open file to its end; nullopt when it cannot be read or is larger than `maxBytes`.
// Never reads more than `maxBytes` + 1 bytes, however large the file.
std::optional<std::string> readAll(int fd, std::error_code& error, std::size_t maxBytes = 64 * 1024 * 1024);

// Reads a whole file opened with openForReading.
std::optional<std::string> readFile(const std::filesystem::path& path, std::error_code& error,
                                    std::size_t maxBytes = 64 * 1024 * 1024, Links links = Links::refuse);

// When the open file or folder `fd` (named `path` in the log) grants group or others more than
// `mode` does, narrows it to `mode` and logs that; logs the failure when it cannot.
void narrowPermissions(int fd, const std::filesystem::path& path, unsigned mode);

// Removes the temporary files of atomicWrite(`path`) that an interrupted save left behind (older
// than a minute, so that a save in progress elsewhere keeps its own). Answers how many went.
std::size_t removeLeftoverTemporaries(const std::filesystem::path& path);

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

template <> struct std::is_error_code_enum<tessaly::files::FileError> : std::true_type {};
