/*
 * Reads, writes and prepares the app's files and folders through POSIX calls, and works out where
 * those folders lie. A save fills a temporary file beside its target and renames it over the
 * target, so a reader sees the old content or the new, not a mixture. Folder preparation checks
 * what already exists from the app folder downwards before it creates the rest. Checks on opened
 * files work on the descriptor, not the name, so they hold for the very file in use. Failures
 * travel as std::error_code, with FileError for the refusals errno has no fitting word for.
 */
#include "foundation/Files.h"

#include "foundation/Log.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaly::files {
namespace fs = std::filesystem;

namespace {

// Call it directly after the failing call: any system call in between may overwrite errno.
std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

const Logger& log() {
    static const Logger logger("Files");
    return logger;
}

// The mask drops the file type bits, so a regular file's 0100644 reads "0644"; four digits and the
// terminator fit the buffer.
std::string octal(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777);
    return text;
}

class FileErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "tessaly.files"; }
    std::string message(int code) const override {
        switch (static_cast<FileError>(code)) {
        case FileError::notRegularFile: return "not a regular file";
        case FileError::symbolicLink: return "a symbolic link";
        case FileError::foreignOwner: return "owned by another user";
        }
        return "unknown file error";
    }
};

// Takes an open descriptor that must be a regular file: clears O_NONBLOCK (only there so that
// opening a FIFO cannot stall) and answers it, or closes it and answers -1 with the reason.
int keepRegularFile(int fd, std::error_code& error) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = lastError();
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        error = FileError::notRegularFile;
        ::close(fd);
        return -1;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// Names a refused open for what was found: O_NOFOLLOW answers ELOOP for a link at the last
// component, and a FIFO without a reader answers ENXIO to a non-blocking writer.
std::error_code openError(const fs::path& path, bool refusedLinks) {
    // Taken before the lstat below, which sets errno itself. Where that lstat fails too, the
    // reason of the open stands.
    std::error_code error = lastError();
    struct stat info {};
    if (error == std::errc::no_such_file_or_directory || ::lstat(path.c_str(), &info) != 0) return error;
    if (refusedLinks && S_ISLNK(info.st_mode) && error == std::errc::too_many_symbolic_link_levels)
        return FileError::symbolicLink;
    if (!S_ISLNK(info.st_mode) && !S_ISREG(info.st_mode) && error == std::errc::no_such_device_or_address)
        return FileError::notRegularFile;
    return error;
}

// A write may take fewer bytes than offered: if 4 of 10 go out, the next round offers the other 6.
// On false, errno still holds the reason for the caller to pick up.
bool writeAll(int fd, std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

// The length of ten is also what removeLeftoverTemporaries looks for, so the two must change
// together. One generator per thread spares a lock.
std::string randomSuffix() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix;
    for (int i = 0; i < 10; ++i) suffix += digits[generator() % 36];
    return suffix;
}

}  // namespace

bool atomicWrite(const fs::path& path, std::string_view bytes, std::error_code& error, unsigned mode,
                 Durability durability) {
    const bool durable = durability == Durability::durable;
    error.clear();
    fs::path temporary = path;
    // In the same folder as the target, because rename cannot cross file systems.
    temporary += ".tmp-" + randomSuffix();
    // With O_EXCL a name already taken fails the save instead of overwriting somebody's file.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        error = lastError();
        return false;
    }
    // The umask may have narrowed the mode; fchmod on our own fresh descriptor widens it back
    // before any byte is written, so the file never exists with the wrong bits and content.
    ::fchmod(fd, mode);
    // The content must reach the disk before the rename does; otherwise a crash could leave the
    // final name on an empty or partial file.
    bool ok = writeAll(fd, bytes) && (!durable || ::fsync(fd) == 0);
    if (!ok) error = lastError();
    // Some file systems report a failed write only at close, so its result counts too, unless an
    // earlier error is already recorded.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = lastError();
    }
    // A link at `path` is itself replaced, not the file it leads to. To keep a link, resolve it
    // with followOwnLink first and save to the result.
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        error = lastError();
    }
    // The target is untouched on this path; only the temporary file has to go.
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    if (!durable) return true;
    // Make the rename itself durable.
    int directory = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
    return true;
}

bool atomicWriteOwnerOnly(const fs::path& path, std::string_view bytes, std::error_code& error) {
    // A bare file name has an empty parent, which ensureDirectory accepts as nothing to create.
    if (!ensureDirectory(path.parent_path(), error, 0700)) return false;
    return atomicWrite(path, bytes, error, 0600);
}

namespace {

// Why an existing folder of the app is not one it may use, or nothing.
std::error_code ownFolderProblem(const struct stat& info) {
    if (S_ISLNK(info.st_mode)) return FileError::symbolicLink;
    if (!S_ISDIR(info.st_mode)) return std::make_error_code(std::errc::not_a_directory);
    if (info.st_uid != ::geteuid()) return FileError::foreignOwner;
    return {};
}

// The app folder `path` lies in (itself included), or nothing when it lies in none of them.
std::optional<fs::path> appFolderOf(const fs::path& path) {
    const fs::path normal = path.lexically_normal();
    for (const fs::path& root : {paths::config(), paths::applicationSupport(), paths::cache(), paths::runtime()}) {
        // Compares the text of the paths only and follows no link. Below /h/.config/tessaly,
        // "/h/.config/tessaly/a" gives "a" and matches, the folder itself gives "." and matches,
        // while "/h/.config/other" gives "../other" and does not.
        const fs::path relative = normal.lexically_relative(root.lexically_normal());
        if (!relative.empty() && *relative.begin() != "..") return root;
    }
    return std::nullopt;
}

bool refuseFolder(const fs::path& path, std::error_code problem, std::error_code& error) {
    error = problem;
    log().error("Refused the folder " + path.string() + ": " + problem.message() + "; nothing in it is used");
    return false;
}

// `asked`: the folder ensureDirectory was asked for, which must be the app's own; otherwise one
// of its parents, which may be the user's layout (a link, a folder of root's such as /tmp).
bool createDirectories(const fs::path& path, std::error_code& error, unsigned mode, bool asked) {
    struct stat info {};
    // stat follows links, so a parent that is a link to a folder passes; the asked folder goes
    // through lstat instead.
    if (!asked && ::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return true;
        error = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    if (asked && ::lstat(path.c_str(), &info) == 0) {
        if (auto problem = ownFolderProblem(info)) return refuseFolder(path, problem, error);
        // Narrows only when the requested mode gives group and others nothing. For 0700 a folder
        // with 0755 has 055 too much; a request for 0755 leaves an existing folder's bits alone.
        if ((mode & 077) == 0 && (info.st_mode & ~mode & 077) != 0) {
            int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) {
                narrowPermissions(fd, path, mode);
                ::close(fd);
            }
        }
        return true;
    }
    // Climbs until a parent exists, then creates downwards on the way back. Missing parents get
    // 0700 whatever mode was asked for; the comparison ends the climb at the root, which is its
    // own parent.
    if (path.has_parent_path() && path.parent_path() != path) {
        if (!createDirectories(path.parent_path(), error, 0700, false)) return false;
    }
    // With the umask at 0 the folder gets exactly `mode`. The umask belongs to the whole process,
    // so it is put back at once; that call cannot fail and leaves mkdir's errno intact.
    mode_t previous = ::umask(0);
    int result = ::mkdir(path.c_str(), mode);
    ::umask(previous);
    // EEXIST means somebody else created the name in the meantime, which is fine for a parent and
    // checked again below for the asked folder.
    if (result != 0 && errno != EEXIST) {
        error = lastError();
        return false;
    }
    if (!asked) return true;
    // Whatever won a race to the name must pass the same test.
    if (::lstat(path.c_str(), &info) != 0) {
        error = lastError();
        return false;
    }
    if (auto problem = ownFolderProblem(info)) return refuseFolder(path, problem, error);
    return true;
}

}  // namespace

bool ensureDirectory(const fs::path& path, std::error_code& error, unsigned mode) {
    error.clear();
    // An empty path means the current folder.
    if (path.empty()) return true;
    fs::path asked = path;
    // The folders between the app folder and this one are the app's too: a link among them
    // would lead every write and every cleanup somewhere else.
    if (const auto appFolder = appFolderOf(path)) {
        fs::path existing = appFolder->lexically_normal();
        // A trailing slash would make lstat look through a link instead of at it, so it is
        // dropped.
        if (!existing.has_filename()) existing = existing.parent_path();
        const fs::path below = path.lexically_normal().lexically_relative(existing);
        // The configuration folder alone may be the user's own link to a folder of theirs (their
        // dotfiles): what it leads to is used as they keep it.
        struct stat link {};
        if (*appFolder == paths::config() && ::lstat(existing.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            std::error_code problem;
            const std::optional<fs::path> target = followOwnLink(existing, problem);
            if (!target) return refuseFolder(existing, problem, error);
            // The linked folder itself was asked for and is known to exist, so its permissions
            // stay as the user set them.
            if (below == ".") return true;
            // From here the walk and the creation both work on the link's target, so the link is
            // not met again and refused.
            existing = *target;
            asked = *target / below;
        }
        // Checks the app folder, then each folder on the way, the last included: for "a/b" below
        // it that is the app folder, a and a/b. The end test follows the check for that reason;
        // "." means the app folder itself was asked for.
        for (auto part = below.begin();; ++part) {
            struct stat info {};
            if (::lstat(existing.c_str(), &info) != 0) break;  // created below, as the app's own
            if (auto problem = ownFolderProblem(info)) return refuseFolder(existing, problem, error);
            if (part == below.end() || *part == ".") break;
            existing /= *part;
        }
    }
    return createDirectories(asked, error, mode, true);
}

std::optional<fs::path> followOwnLink(const fs::path& path, std::error_code& error) {
    error.clear();
    struct stat link {};
    // A plain file or a missing path comes back unchanged and unchecked, so a first save can still
    // create it.
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
    if (link.st_uid != ::geteuid()) {
        error = FileError::foreignOwner;
        return std::nullopt;
    }
    // Resolves the whole chain of links, not just the first; a dangling link fails here.
    fs::path target = fs::canonical(path, error);
    if (error) return std::nullopt;
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0) {
        error = lastError();
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        error = FileError::notRegularFile;
        return std::nullopt;
    }
    // Saves go through a temporary file beside the target: its folder must be the user's too.
    const fs::path folder = S_ISDIR(info.st_mode) ? target : target.parent_path();
    struct stat folderInfo {};
    if (::stat(folder.c_str(), &folderInfo) != 0) {
        error = lastError();
        return std::nullopt;
    }
    // The link's owner was checked above; the target and its folder need the same check, as a
    // user's own link can lead to anybody's file.
    if (info.st_uid != ::geteuid() || folderInfo.st_uid != ::geteuid()) {
        error = FileError::foreignOwner;
        return std::nullopt;
    }
    // AT_EACCESS tests the effective user, like the geteuid comparisons. Creating and renaming a
    // file needs W and X on the folder; a read-only target is refused as well, although a rename
    // could replace it.
    if ((S_ISREG(info.st_mode) && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) ||
        ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        error = std::make_error_code(std::errc::permission_denied);
        return std::nullopt;
    }
    return target;
}

int openOwnDirectory(const fs::path& path, std::error_code& error) {
    error.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = openError(path, true);
        // With O_DIRECTORY, a link can be refused as ENOTDIR rather than ELOOP, which openError
        // does not translate, so a second look tells a link from a plain file.
        if (error == std::errc::not_a_directory) {
            struct stat info {};
            if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) error = FileError::symbolicLink;
        }
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid()) {
        error = info.st_uid != ::geteuid() ? std::error_code(FileError::foreignOwner) : lastError();
        ::close(fd);
        return -1;
    }
    return fd;
}

int openOwnerOnly(const fs::path& path, int extraFlags, std::error_code& error) {
    error.clear();
    // Replacing the user's umask lets 0600 arrive whole, even where theirs would strip owner bits.
    mode_t previous = ::umask(0077);
    int fd = ::open(path.c_str(), O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | extraFlags, 0600);
    ::umask(previous);
    if (fd < 0) {
        error = openError(path, true);
        return -1;
    }
    fd = keepRegularFile(fd, error);
    // The mode given to open counts only for a new file; an existing one keeps its old bits until
    // this call.
    if (fd >= 0) narrowPermissions(fd, path, 0600);
    return fd;
}

std::error_code make_error_code(FileError error) {
    // Error categories are compared by address, so all these codes must share this single
    // instance.
    static const FileErrorCategory category;
    return {static_cast<int>(error), category};
}

int openForReading(const fs::path& path, std::error_code& error, Links links) {
    error.clear();
    // O_NOCTTY keeps a terminal device from becoming the controlling terminal before it is turned
    // away as not regular.
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // Covers the last component only; folders on the way may still be links.
    if (links == Links::refuse) flags |= O_NOFOLLOW;
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        error = openError(path, links == Links::refuse);
        return -1;
    }
    return keepRegularFile(fd, error);
}

// Reads from the descriptor's current position to the end and leaves it open for the caller to
// close.
std::optional<std::string> readAll(int fd, std::error_code& error, std::size_t maxBytes) {
    error.clear();
    std::string content;
    char buffer[65536];
    while (true) {
        // One byte beyond the limit tells a file that is too large from one that fits exactly.
        const std::size_t left = maxBytes - content.size();
        // With a limit of 10 and 8 bytes read, 2 are left and 3 are asked for; if all 3 arrive, 11
        // exceeds 10 and the file is too large. `left` cannot wrap, since the content is kept
        // within the limit.
        ssize_t count = ::read(fd, buffer, left < sizeof buffer ? left + 1 : sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            error = lastError();
            return std::nullopt;
        }
        if (count == 0) break;
        if (content.size() + static_cast<std::size_t>(count) > maxBytes) {
            error = std::make_error_code(std::errc::file_too_large);
            return std::nullopt;
        }
        content.append(buffer, static_cast<std::size_t>(count));
    }
    return content;
}

std::optional<std::string> readFile(const fs::path& path, std::error_code& error, std::size_t maxBytes, Links links) {
    int fd = openForReading(path, error, links);
    if (fd < 0) return std::nullopt;
    auto content = readAll(fd, error, maxBytes);
    ::close(fd);
    return content;
}

void narrowPermissions(int fd, const fs::path& path, unsigned mode) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || (info.st_mode & ~mode & 077) == 0) return;
    // Takes group and other bits away and adds none: 0664 with mode 0600 becomes 0600, with 0640
    // it becomes 0640, and 0444 with 0600 becomes 0400. Owner bits stay as they are.
    const unsigned wanted = info.st_mode & 07777 & ~(077u & ~mode);
    // A failure is logged and not returned, so callers carry on with the wider permissions.
    if (::fchmod(fd, wanted) != 0) {
        log().error("Cannot narrow the permissions of " + path.string() + " (" + octal(info.st_mode) + "): " +
                    lastError().message());
        return;
    }
    log().notice("Permissions of " + path.string() + " narrowed from " + octal(info.st_mode) + " to " + octal(wanted));
}

std::size_t removeLeftoverTemporaries(const fs::path& path) {
    const std::string prefix = path.filename().string() + ".tmp-";
    // Younger files may belong to a save still under way, perhaps in another process, whose rename
    // would then fail.
    const auto oldest = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    std::size_t removed = 0;
    std::error_code error;
    for (fs::directory_iterator it(path.parent_path().empty() ? fs::path(".") : path.parent_path(), error), end;
         !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // The exact length spares names that merely begin alike: for "a.json" the prefix has 11
        // characters, so only names of 21 qualify.
        if (name.size() != prefix.size() + 10 || name.compare(0, prefix.size(), prefix) != 0) continue;
        // Errors on a single entry skip that entry; only an error of the iteration itself ends the
        // loop.
        std::error_code ignored;
        if (fs::symlink_status(it->path(), ignored).type() != fs::file_type::regular) continue;
        const auto written = fs::last_write_time(it->path(), ignored);
        if (ignored || written > oldest) continue;
        if (fs::remove(it->path(), ignored)) ++removed;
    }
    if (removed > 0) {
        log().notice("Removed " + std::to_string(removed) + " temporary files of " + path.string() +
                     " left by interrupted saves");
    }
    return removed;
}

std::optional<unsigned> permissions(const fs::path& path) {
    struct stat info {};
    // For a link these are the link's own bits, not those of its target.
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<unsigned>(info.st_mode & 07777);
}

}  // namespace tessaly::files

namespace tessaly::paths {
namespace fs = std::filesystem;
namespace {

fs::path fromEnvironment(const char* variable, const char* fallbackBelowHome) {
    const char* value = std::getenv(variable);
    // An unset, empty or relative value falls back to the folder below home: "/x" gives
    // /x/tessaly, while "x" is ignored.
    if (value && *value && fs::path(value).is_absolute()) return fs::path(value) / "tessaly";
    return home() / fallbackBelowHome / "tessaly";
}

}  // namespace

fs::path home() {
    const char* value = std::getenv("HOME");
    if (value && *value) return value;
    // Without HOME the data, configuration and cache folders land below the temporary folder.
    return fs::temp_directory_path();
}

fs::path applicationSupport() { return fromEnvironment("XDG_DATA_HOME", ".local/share"); }
fs::path config() { return fromEnvironment("XDG_CONFIG_HOME", ".config"); }
fs::path cache() { return fromEnvironment("XDG_CACHE_HOME", ".cache"); }

fs::path runtime() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    if (value && *value && fs::path(value).is_absolute()) return fs::path(value) / "tessaly";
    // The temporary folder is shared between users, so the user id in the name keeps their folders
    // apart.
    return fs::temp_directory_path() / ("tessaly-" + std::to_string(::getuid()));
}

}  // namespace tessaly::paths
