#pragma once

#include <string_view>

// Named points of the protection cleanup, the restart guardian, the protected-restart requester
// and the app's restart safety where a test can end the process abruptly, to prove that the next
// pass picks up where a killed one stopped. Compiled out of production builds.
namespace tessaly::killpoint {

inline constexpr std::string_view cleanupAfterPending = "cleanup.after-pending";
inline constexpr std::string_view cleanupAfterKill = "cleanup.after-kill";
inline constexpr std::string_view cleanupBetweenControls = "cleanup.between-controls";

inline constexpr std::string_view guardianAfterOwner = "guardian.after-owner";
inline constexpr std::string_view guardianAfterBackup = "guardian.after-backup";
inline constexpr std::string_view guardianBetweenOutputs = "guardian.between-outputs";
inline constexpr std::string_view guardianAfterArmed = "guardian.after-armed";
inline constexpr std::string_view guardianAfterPrepareAck = "guardian.after-prepare-ack";
inline constexpr std::string_view guardianBetweenRestoredOutputs = "guardian.between-restored-outputs";
inline constexpr std::string_view guardianDuringAbandon = "guardian.during-abandon";
inline constexpr std::string_view requesterAfterRequest = "requester.after-request";
inline constexpr std::string_view safetyDuringRollback = "safety.during-rollback";
inline constexpr std::string_view safetyDuringDeadAbandon = "safety.during-dead-abandon";

// The environment variable that names the point to die at.
inline constexpr const char* environmentVariable = "TESSALY_KILL_AT";

#if TESSALY_KILL_POINTS
// SIGKILLs this process when $TESSALY_KILL_AT equals `name`. Any thread.
void reach(std::string_view name);
#else
inline void reach(std::string_view) {}
#endif

}  // namespace tessaly::killpoint
