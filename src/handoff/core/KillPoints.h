#pragma once

#include <string_view>

// Named points of the protection cleanup where a test can end the process abruptly, to prove that
// the next pass picks up where a killed one stopped. Compiled out of production builds.
namespace tessaly::killpoint {

inline constexpr std::string_view cleanupAfterPending = "cleanup.after-pending";
inline constexpr std::string_view cleanupAfterKill = "cleanup.after-kill";
inline constexpr std::string_view cleanupBetweenControls = "cleanup.between-controls";

// The environment variable that names the point to die at.
inline constexpr const char* environmentVariable = "TESSALY_KILL_AT";

#if TESSALY_KILL_POINTS
// SIGKILLs this process when $TESSALY_KILL_AT equals `name`. Any thread.
void reach(std::string_view name);
#else
inline void reach(std::string_view) {}
#endif

}  // namespace tessaly::killpoint
