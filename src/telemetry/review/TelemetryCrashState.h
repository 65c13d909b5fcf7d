#pragma once

#include "foundation/concurrency/Clock.h"
#include "foundation/settings/SettingsStore.h"
#include "telemetry/BundleInfo.h"

#include <filesystem>
#include <optional>

// Turns the crash marker left by the previous run into keys::lastCrashAt, then arms a
// fresh marker for this run.
namespace tessaly::TelemetryCrashState {

// <applicationSupport>/<identity::crashMarkerFolder>/<bundle identifier>/fatal-signal
std::filesystem::path markerPath(const std::filesystem::path& applicationSupport, const std::string& bundleIdentifier);

// Called once by the entry point, before the user interface starts, for the app role only.
// Production and development identities keep a marker; a test run does not. A marker that cannot
// be read or armed is logged, and the run then has no marker. Answers the time of the crash the
// previous run left, noted in `defaults` at `clock`'s time.
std::optional<WallTime> prepare(SettingsStore& defaults, const Clock& clock);
std::optional<WallTime> prepare(const RunEnvironment& environment, const std::filesystem::path& applicationSupport,
                                SettingsStore& defaults, WallTime now);

// When the marker holds "1", stores its modification time (or `now` when that cannot be read)
// as the last crash, unless a later crash is already stored. Never follows a symbolic link.
// Answers the crash time found.
std::optional<WallTime> recordPreviousCrash(const std::filesystem::path& marker, SettingsStore& defaults, WallTime now);

}  // namespace tessaly::TelemetryCrashState
