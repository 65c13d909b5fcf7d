/*
 * Exchanges snapshots and commands between processes as files in one folder. The folder is derived
 * from the bundle identifier and the environment, and created on demand. A synchronize call checks
 * its snapshot, publishes it under the session's name, then lists the folder once, clearing out
 * aged files and collecting the commands that fit the snapshot. File names carry the session and
 * the tab, so writers of different sessions do not overwrite each other.
 */
#include "browser/core/BrowserTabExchange.h"

#include "foundation/Files.h"
#include "foundation/Identity.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaly::BrowserTabExchange {
namespace fs = std::filesystem;
namespace {

class ErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "tessaly.browser-tabs"; }
    std::string message(int code) const override {
        switch (static_cast<Error>(code)) {
        case Error::invalidSnapshot: return "the snapshot is not valid";
        }
        return "unknown browser-tab exchange error";
    }
};

std::optional<fs::path> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    // An empty or relative value counts as unset, so a relative XDG_DATA_HOME falls through to
    // HOME.
    if (!value || !*value) return std::nullopt;
    fs::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

WallTime modificationTime(const struct stat& info) {
    const auto since1970 = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
    return WallTime(std::chrono::duration_cast<WallTime::duration>(since1970));
}

}  // namespace

const std::error_category& errorCategory() {
    // Error categories compare by address, so every code has to share this one instance.
    static const ErrorCategory category;
    return category;
}

std::error_code make_error_code(Error error) { return {static_cast<int>(error), errorCategory()}; }

std::string groupID(const std::optional<std::string>& bundleIdentifier) {
    std::string group = identity::browserTabGroupStem;
    // ".dev" counts anywhere in the identifier, not just at its end: "a.dev" and "a.dev.helper"
    // get the same group and so the same folder.
    if (bundleIdentifier && bundleIdentifier->find(".dev") != std::string::npos) group += ".dev";
    return group + ".browser";
}

std::optional<fs::path> containerDirectory(const std::string& groupID) {
    if (auto data = absoluteVariable("XDG_DATA_HOME")) return *data / groupID;
    if (auto home = absoluteVariable("HOME")) return *home / ".local" / "share" / groupID;
    return std::nullopt;
}

fs::path directory(const std::optional<std::string>& bundleIdentifier) {
    const auto container = containerDirectory(groupID(bundleIdentifier));
    if (!container) {
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), "no shared container");
    }
    const fs::path folder = *container / folderName;
    // The container is the app's too: a link there or at the folder is refused, never followed.
    std::error_code error;
    // The container comes first because the folder lies inside it.
    if (!files::ensureDirectory(*container, error, 0700)) throw std::system_error(error, container->string());
    if (!files::ensureDirectory(folder, error, 0700)) throw std::system_error(error, folder.string());
    return folder;
}

DirectoryProvider directoryProvider(std::optional<std::string> bundleIdentifier) {
    // The identifier is moved into the closure, which may outlive the caller's string. The folder
    // is looked up and created at each call of the provider, not here.
    return [bundleIdentifier = std::move(bundleIdentifier)] { return directory(bundleIdentifier); };
}

std::string snapshotFileName(const std::string& session) { return session + snapshotExtension; }

std::string commandFileName(const std::string& session, std::int64_t tabID) {
    // Session "s1" and tab 42 give "s1-42" and the extension; synchronize relies on the hyphen to
    // find a session's commands.
    return session + "-" + std::to_string(tabID) + commandExtension;
}

void writeFile(const fs::path& path, std::string_view bytes) {
    std::error_code error;
    if (!files::atomicWrite(path, bytes, error, 0600, files::Durability::atomicOnly)) {
        throw std::system_error(error, path.string());
    }
}

std::optional<std::string> readFile(const fs::path& path, std::size_t maximumBytes) {
    std::error_code error;
    return files::readFile(path, error, maximumBytes, files::Links::refuse);
}

std::vector<Entry> list(const fs::path& directory) {
    std::error_code error;
    const int folder = files::openOwnDirectory(directory, error);
    if (folder < 0) throw std::system_error(error, directory.string());
    DIR* stream = ::fdopendir(folder);
    if (!stream) {
        // Saved before close, which may change errno. The descriptor is closed by hand only here,
        // since a successful fdopendir hands it to the stream and closedir then closes it.
        error = std::error_code(errno, std::generic_category());
        ::close(folder);
        throw std::system_error(error, directory.string());
    }
    std::vector<Entry> entries;
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared before each call because fstatat in the loop may set it.
    errno = 0;
    while (const dirent* item = ::readdir(stream)) {
        const std::string_view name = item->d_name;
        if (name == "." || name == "..") continue;
        Entry entry;
        entry.path = directory / std::string(name);
        struct stat info {};
        // Links are described themselves, not their targets, so they never count as regular files.
        // An entry that vanished since readdir stays listed without a time.
        if (::fstatat(folder, item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.modified = modificationTime(info);
            entry.inode = info.st_ino;
            entry.size = info.st_size;
            entry.regularFile = S_ISREG(info.st_mode);
        }
        entries.push_back(std::move(entry));
        errno = 0;
    }
    // Read before closedir, which could overwrite errno. A listing broken off halfway throws
    // instead of passing for a complete one.
    if (errno != 0) error = std::error_code(errno, std::generic_category());
    ::closedir(stream);
    if (error) throw std::system_error(error, directory.string());
    return entries;
}

// A file aged exactly entryLifetime is still kept, as is one whose time lies ahead of now.
bool isAged(WallTime modified, WallTime now) { return now - modified > entryLifetime; }

bool isWrittenByExchange(const fs::path& path) {
    const std::string name = path.filename().string();
    // The ending of a temporary file is cut off before the extension is judged, so a leftover of
    // an interrupted write is recognised by the name it was meant to get.
    const auto temporary = name.rfind(".tmp-");
    const fs::path written = temporary == std::string::npos ? path : path.parent_path() / name.substr(0, temporary);
    return written.extension() == snapshotExtension || written.extension() == commandExtension;
}

bool removeIfAged(const Entry& entry, WallTime now) {
    // An entry without a time is not treated as aged.
    if (!entry.modified || !isAged(*entry.modified, now)) return false;
    // Only what the exchange itself writes goes: never a folder, a link or anyone else's file.
    if (entry.regularFile && isWrittenByExchange(entry.path)) ::unlink(entry.path.c_str());
    // True means aged, not deleted: an aged folder or foreign file stays on disk, yet the caller
    // skips it.
    return true;
}

std::vector<BrowserTabCommand> synchronize(const BrowserTabSnapshot& snapshot, const DirectoryProvider& directory,
                                           const Clock& clock) {
    const WallTime nowTime = clock.wallNow();
    const double now = secondsSince1970(nowTime);
    // Checked before the folder is touched, so an invalid snapshot creates and writes nothing.
    if (!snapshot.isValid(now)) throw std::system_error(Error::invalidSnapshot);

    const fs::path folder = directory();
    writeFile(folder / snapshotFileName(snapshot.session), snapshot.encode());

    // With the hyphen, session "s1" does not pick up "s10-4". The prefix only narrows the choice;
    // matches() decides below.
    const std::string prefix = snapshot.session + "-";
    std::vector<BrowserTabCommand> commands;
    for (const auto& entry : list(folder)) {
        // Runs ahead of the name tests, so aged files of other sessions are cleared too.
        if (removeIfAged(entry, nowTime)) continue;
        if (entry.path.extension() != commandExtension) continue;
        if (!entry.path.filename().string().starts_with(prefix)) continue;
        const auto text = readFile(entry.path, commandMaximumBytes);
        if (!text) continue;
        try {
            // One malformed file is skipped without losing the other commands. A file read here is
            // not deleted, so its command can be returned again by the next call.
            auto command = BrowserTabCommand::decode(*text);
            if (command.matches(snapshot, now)) commands.push_back(std::move(command));
        } catch (const JsonReadError&) {
        }
    }
    return commands;
}

}  // namespace tessaly::BrowserTabExchange
