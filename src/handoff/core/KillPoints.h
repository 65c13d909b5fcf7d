#pragma once

#include <string_view>

// Named points where a test can end the process abruptly: the protection cleanup, to prove that
// the next pass picks up where a killed one stopped, and the quit transition, to prove that the
// other side gives up within its bound. Compiled out of production builds.
namespace tessaly::killpoint {

inline constexpr std::string_view cleanupAfterPending = "cleanup.after-pending";
inline constexpr std::string_view cleanupAfterKill = "cleanup.after-kill";
inline constexpr std::string_view cleanupBetweenControls = "cleanup.between-controls";

// The start of a quit transition by its host, and the quit-transition service's life.
inline constexpr std::string_view hostAfterActive = "host.after-active";
inline constexpr std::string_view hostAfterLaunch = "host.after-launch";
inline constexpr std::string_view serviceBeforeOwner = "service.before-owner";
inline constexpr std::string_view serviceAfterBridgeStart = "service.after-bridge-start";
inline constexpr std::string_view serviceStandby = "service.standby";
inline constexpr std::string_view serviceAfterCommit = "service.after-commit";
inline constexpr std::string_view serviceMidFade = "service.mid-fade";
inline constexpr std::string_view serviceAfterGuardianLaunch = "service.after-guardian-launch";
inline constexpr std::string_view serviceAfterIncomingReady = "service.after-incoming-ready";

// The environment variable that names the point to die at.
inline constexpr const char* environmentVariable = "TESSALY_KILL_AT";

#if TESSALY_KILL_POINTS
// SIGKILLs this process when $TESSALY_KILL_AT equals `name`. Any thread.
void reach(std::string_view name);
#else
inline void reach(std::string_view) {}
#endif

}  // namespace tessaly::killpoint
