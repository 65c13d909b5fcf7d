#include "foundation/Files.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaly::files {
namespace fs = std::filesystem;

namespace {

std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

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

std::string randomSuffix() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix;
    for (int i = 0; i < 10; ++i) suffix += digits[generator() % 36];
    return suffix;
}

}  // namespace

bool atomicWrite(const fs::path& path, std::string_view bytes, std::error_code& error, unsigned mode) {
    error.clear();
    fs::path temporary = path;
    temporary += ".tmp-" + randomSuffix();
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        error = lastError();
        return false;
    }
    // The umask may have narrowed the mode; fchmod on our own fresh descriptor widens it back
    // before any byte is written, so the file never exists with the wrong bits and content.
    ::fchmod(fd, mode);
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    if (!ok) error = lastError();
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = lastError();
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        error = lastError();
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    // Make the rename itself durable.
    int directory = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
    return true;
}

bool atomicWriteOwnerOnly(const fs::path& path, std::string_view bytes, std::error_code& error) {
    if (!ensureDirectory(path.parent_path(), error, 0700)) return false;
    return atomicWrite(path, bytes, error, 0600);
}

bool ensureDirectory(const fs::path& path, std::error_code& error, unsigned mode) {
    error.clear();
    if (path.empty()) return true;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return true;
        error = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    if (path.has_parent_path() && path.parent_path() != path) {
        if (!ensureDirectory(path.parent_path(), error, 0700)) return false;
    }
    mode_t previous = ::umask(0);
    int result = ::mkdir(path.c_str(), mode);
    ::umask(previous);
    if (result != 0 && errno != EEXIST) {
        error = lastError();
        return false;
    }
    return true;
}

int openOwnerOnly(const fs::path& path, int extraFlags, std::error_code& error) {
    error.clear();
    mode_t previous = ::umask(0077);
    int fd = ::open(path.c_str(), O_CREAT | O_NOFOLLOW | O_CLOEXEC | extraFlags, 0600);
    ::umask(previous);
    if (fd < 0) error = lastError();
    return fd;
}

std::optional<std::string> readFile(const fs::path& path, std::error_code& error, std::size_t maxBytes) {
    error.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = lastError();
        return std::nullopt;
    }
    std::string content;
    char buffer[65536];
    while (true) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            error = lastError();
            ::close(fd);
            return std::nullopt;
        }
        if (count == 0) break;
        if (content.size() + static_cast<std::size_t>(count) > maxBytes) {
            error = std::make_error_code(std::errc::file_too_large);
            ::close(fd);
            return std::nullopt;
        }
        content.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return content;
}

std::optional<unsigned> permissions(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<unsigned>(info.st_mode & 07777);
}

}  // namespace tessaly::files

namespace tessaly::paths {
namespace fs = std::filesystem;
namespace {

fs::path fromEnvironment(const char* variable, const char* fallbackBelowHome) {
    const char* value = std::getenv(variable);
    if (value && *value && fs::path(value).is_absolute()) return fs::path(value) / "tessaly";
    return home() / fallbackBelowHome / "tessaly";
}

}  // namespace

fs::path home() {
    const char* value = std::getenv("HOME");
    if (value && *value) return value;
    return fs::temp_directory_path();
}

fs::path applicationSupport() { return fromEnvironment("XDG_DATA_HOME", ".local/share"); }
fs::path config() { return fromEnvironment("XDG_CONFIG_HOME", ".config"); }
fs::path cache() { return fromEnvironment("XDG_CACHE_HOME", ".cache"); }

fs::path runtime() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    if (value && *value && fs::path(value).is_absolute()) return fs::path(value) / "tessaly";
    return fs::temp_directory_path() / ("tessaly-" + std::to_string(::getuid()));
}

}  // namespace tessaly::paths
