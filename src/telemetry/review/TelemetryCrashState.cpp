/*
 * Reads the first byte of the marker an earlier run left, turns the file's modification time into
 * a stored crash date, and arms the marker for the present run. prepare() creates the folder, lets
 * recordPreviousCrash() evaluate the old marker and installs the new one last. A crash date
 * already found is still returned when arming fails.
 */
#include "telemetry/review/TelemetryCrashState.h"
#include "foundation/Identity.h"

#include "foundation/Files.h"
#include "foundation/Log.h"
#include "telemetry/SettingsKeys.h"
#include "telemetry/review/TelemetryCrashMarker.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaly::TelemetryCrashState {
namespace {

const Logger& log() {
    static const Logger logger("TelemetryCrashState");
    return logger;
}

}  // namespace

std::filesystem::path markerPath(const std::filesystem::path& applicationSupport, const std::string& bundleIdentifier) {
    return applicationSupport / identity::crashMarkerFolder / bundleIdentifier / "fatal-signal";
}

std::optional<WallTime> prepare(SettingsStore& defaults, const Clock& clock) {
    return prepare(RunEnvironment::current(), paths::applicationSupport(), defaults, clock.wallNow());
}

std::optional<WallTime> prepare(const RunEnvironment& environment, const std::filesystem::path& applicationSupport,
                                SettingsStore& defaults, WallTime now) {
    // An empty base would make the marker path relative to the working directory.
    if (!environment.keepsCrashMarker() || applicationSupport.empty()) return std::nullopt;
    const auto marker = markerPath(applicationSupport, environment.bundle.identifier);
    std::error_code error;
    if (!files::ensureDirectory(marker.parent_path(), error)) {
        log().error("Crash marker not armed: cannot create " + marker.parent_path().string() + ": " + error.message());
        return std::nullopt;
    }
    // Read before arming: arming truncates the file.
    auto crash = recordPreviousCrash(marker, defaults, now);
    if (QZInstallCrashMarker(marker.c_str()) != 0) {
        // errno is turned into `reason` before the message is put together, because later calls
        // may overwrite it.
        const std::error_code reason = errno == EINVAL ? std::error_code(files::FileError::notRegularFile)
                                                       : std::error_code(errno, std::generic_category());
        log().error("Crash marker not armed: " + marker.string() + ": " + reason.message());
    }
    return crash;
}

std::optional<WallTime> recordPreviousCrash(const std::filesystem::path& marker, SettingsStore& defaults, WallTime now) {
    std::error_code error;
    int fd = files::openForReading(marker, error);
    if (fd < 0) {
        // A missing marker, as on a first start, is no error and is not logged.
        if (error != std::errc::no_such_file_or_directory)
            log().error("Crash marker " + marker.string() + " cannot be read: " + error.message());
        return std::nullopt;
    }
    files::narrowPermissions(fd, marker, 0600);
    char first = 0;
    // An empty file yields zero bytes and counts as no crash, as does a first byte other than '1'.
    const bool crashed = ::read(fd, &first, 1) == 1 && first == '1';
    struct stat status {};
    // Asks the open descriptor, not the path, so the date belongs to the very file that was read.
    const bool dated = crashed && fstat(fd, &status) == 0;
    close(fd);
    if (!crashed) return std::nullopt;

    WallTime crashTime = now;
    if (dated) {
        crashTime = WallTime(std::chrono::duration_cast<WallTime::duration>(
            std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
    }
    auto stored = readOptional(defaults, keys::lastCrashAt);
    // The store keeps the later date while the caller gets the one found: with day 12 stored and a
    // marker from day 10, day 12 stays and day 10 is returned.
    write(defaults, keys::lastCrashAt, stored && *stored > crashTime ? *stored : crashTime);
    return crashTime;
}

}  // namespace tessaly::TelemetryCrashState
