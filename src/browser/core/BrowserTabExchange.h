#pragma once

#include "browser/core/BrowserTabProtocol.h"
#include "foundation/concurrency/Clock.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

// The folder "BrowserTabs" that the app and the Safari extension handler share: snapshots of the
// browser sessions arrive there, and the app leaves commands for them. Each reporting side calls
// synchronize() once per report. Both programs use the folder at once without a lock: every file
// is written whole through a rename, and a removal that fails because the other side was first is
// ignored.
//
// Synchronous, on the caller's thread; keeps no state of its own.
namespace tessaly::BrowserTabExchange {

inline constexpr const char* folderName = "BrowserTabs";
inline constexpr const char* snapshotExtension = ".snapshot";
inline constexpr const char* commandExtension = ".command";
// What a reader reads at most of one file; one byte more and the file is skipped.
inline constexpr std::size_t commandMaximumBytes = 4095;
inline constexpr std::size_t snapshotMaximumBytes = 512000;
// Entries older than this are removed by whichever side reads the folder first.
inline constexpr Duration entryLifetime = std::chrono::seconds(30);

// Why an exchange failed, besides the file system's own errors.
enum class Error {
    invalidSnapshot = 1,  // the snapshot failed its validity test; nothing was touched
};
const std::error_category& errorCategory();
std::error_code make_error_code(Error error);

// Answers the folder, created when missing, or throws std::system_error.
using DirectoryProvider = std::function<std::filesystem::path()>;

// The shared container's name: the product's group, ".dev" when the program's own bundle
// identifier contains ".dev" (none counts as not containing it), then ".browser".
std::string groupID(const std::optional<std::string>& bundleIdentifier);

// The group's container: $XDG_DATA_HOME/<groupID>, or ~/.local/share/<groupID> when that is unset
// or not absolute; none without an absolute home either.
std::optional<std::filesystem::path> containerDirectory(const std::string& groupID);

// The folder "BrowserTabs" of the container of `bundleIdentifier`'s group, created owner-only
// (0700, missing parents too): snapshots carry tab titles. The container and the folder must be
// folders of the user's own, not links. Throws std::system_error: "no such file" without a
// container, or the error that stopped the creation or refused a folder.
std::filesystem::path directory(const std::optional<std::string>& bundleIdentifier);
DirectoryProvider directoryProvider(std::optional<std::string> bundleIdentifier);

// "<session>.snapshot" and "<session>-<tabID>.command". Only for sessions that passed the UUID
// test: nothing else may name a file of the folder.
std::string snapshotFileName(const std::string& session);
std::string commandFileName(const std::string& session, std::int64_t tabID);

// Writes a whole file into the folder through a rename, owner-only. Not flushed to the disk: the
// readers need atomicity, not durability, and a slider drag writes one per value.
void writeFile(const std::filesystem::path& path, std::string_view bytes);

// Reads a regular file of the folder, without following a link or blocking, and at most
// `maximumBytes` + 1 bytes of it; none when it cannot be read or holds more than `maximumBytes`.
std::optional<std::string> readFile(const std::filesystem::path& path, std::size_t maximumBytes);

// One entry of the folder with its modification time, when it could be read, and what tells a
// rewritten file from the same one (a rename brings a new inode).
struct Entry {
    std::filesystem::path path;
    std::optional<WallTime> modified;
    std::uint64_t inode = 0;
    std::int64_t size = -1;
    bool regularFile = false;
};

// The folder's direct entries, hidden ones included, in the order the system lists them. Throws
// std::system_error when the folder cannot be listed, or is a link or another user's.
std::vector<Entry> list(const std::filesystem::path& directory);

// Whether an entry modified at `modified` is past its lifetime at `now` (strictly more than 30 s).
bool isAged(WallTime modified, WallTime now);

// Whether a file of the folder is one the exchange writes: a snapshot, a command, or the temporary
// file of one being written.
bool isWrittenByExchange(const std::filesystem::path& path);

// Answers whether the entry is older than 30 s at `now`, and then removes it when it is a regular
// file the exchange writes; anything else (a folder, a link, another file) stays, never entered.
// An entry without a modification time stays, and a failed removal is ignored.
bool removeIfAged(const Entry& entry, WallTime now);

// The reporting side's step for one snapshot: taking `now` once from `clock`, tests the snapshot
// (Error::invalidSnapshot), finds the folder, writes the snapshot as "<session>.snapshot", sweeps
// aged entries, and answers the commands waiting for this session that match it now, in listing
// order. Delivered command files stay until they age out. Throws std::system_error when the
// folder cannot be found, created or listed or the snapshot cannot be written, and JsonWriteError
// when it cannot be encoded.
std::vector<BrowserTabCommand> synchronize(const BrowserTabSnapshot& snapshot, const DirectoryProvider& directory,
                                           const Clock& clock);

}  // namespace tessaly::BrowserTabExchange

template <> struct std::is_error_code_enum<tessaly::BrowserTabExchange::Error> : std::true_type {};
