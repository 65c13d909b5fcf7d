#pragma once

#include <array>
#include <string_view>

// Named points of the protection cleanup, the restart guardian, the protected-restart requester,
// the app's restart safety and the quit transition where a test can end the process abruptly, to
// prove that the next pass picks up where a killed one stopped, or that the other side gives up
// within its bound. Compiled in only with the test hooks (TESSALY_TEST_HOOKS).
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

// The quitting app: after committing the switch (before it lets go with "host-released.json"), and
// after telling the guardian its hand-over is cancelled (before taking the audio back).
inline constexpr std::string_view quitAfterCommit = "quit.after-commit";
inline constexpr std::string_view quitAfterCancelled = "quit.after-cancelled";

// The restarting app between scheduling its relaunch and terminating.
inline constexpr std::string_view relauncherAfterSchedule = "relauncher.after-schedule";

// The restarting app's hand-over to its quit-transition service, and the relaunched app taking
// the audio back from that service or from a restart guardian.
inline constexpr std::string_view restartAfterServiceReady = "restart.after-service-ready";
inline constexpr std::string_view restartAfterCommit = "restart.after-commit";
inline constexpr std::string_view relaunchAfterAdoption = "relaunch.after-adoption";
inline constexpr std::string_view relaunchAfterReturnTime = "relaunch.after-return-time";
inline constexpr std::string_view resumeAfterPrepareAck = "resume.after-prepare-ack";
inline constexpr std::string_view resumeAtRampStep20 = "resume.ramp-step-20";
inline constexpr std::string_view resumeAfterCommitCommand = "resume.after-commit-command";

// Every point above, for a test that makes sure each is reached by one of its runs.
inline constexpr std::array all{
    cleanupAfterPending, cleanupAfterKill, cleanupBetweenControls, hostAfterActive, hostAfterLaunch,
    serviceBeforeOwner, serviceAfterBridgeStart, serviceStandby, serviceAfterCommit, serviceMidFade,
    serviceAfterGuardianLaunch, serviceAfterIncomingReady, guardianAfterOwner, guardianAfterBackup,
    guardianBetweenOutputs, guardianAfterArmed, guardianAfterPrepareAck, guardianBetweenRestoredOutputs,
    guardianDuringAbandon, requesterAfterRequest, safetyDuringRollback, safetyDuringDeadAbandon, quitAfterCommit,
    quitAfterCancelled, relauncherAfterSchedule, restartAfterServiceReady, restartAfterCommit,
    relaunchAfterAdoption, relaunchAfterReturnTime, resumeAfterPrepareAck, resumeAtRampStep20,
    resumeAfterCommitCommand};

// Where the process-wide exit watchdog ends the process at its deadline. Not a point to die at
// (the watchdog ends the process there anyway): a test that holds a quitting app at one of the
// points above holds it here too, so that the quit's deadline cannot end the held app while the
// helpers it started get to where the test needs them.
inline constexpr std::string_view exitDeadline = "exit.deadline";
// The same for the deadlines of the quit's preparation (the hand-over's 1.5 s, the whole
// attempt's backstop, the host's wait for its service to become ready), of the restart's (its
// hand-over to the service that carries the audio to the relaunch) and of the resume from a
// restart guardian (its 1.5 s and its wait for the guardians' answer): held, they do not run out,
// so that a point behind them is reached however slow the machine.
inline constexpr std::string_view quitDeadline = "quit.deadline";
inline constexpr std::string_view resumeDeadline = "resume.deadline";

// The environment variable that names the point to die at, or several separated by commas (a
// service and the guardian it starts, each at its own point).
inline constexpr const char* environmentVariable = "TESSALY_KILL_AT";
// When set, the file a dying process appends the point's name to first (a line), so that a test
// knows the point was reached even when another process collects the dead one.
inline constexpr const char* markVariable = "TESSALY_KILL_MARK";

// Names points, like $TESSALY_KILL_AT, where the thread that reaches one is held instead of the
// process dying, after recording the point the same way, until the file $TESSALY_PAUSE_UNTIL
// exists: a test can change the world at that very moment, then let the process go on or end it.
// Only that thread waits, so no lock another thread holds (the shared audio world's) stays taken.
inline constexpr const char* pauseVariable = "TESSALY_PAUSE_AT";
inline constexpr const char* pauseReleaseVariable = "TESSALY_PAUSE_UNTIL";

// When set, the file that helpers and the relaunched app append their standard output and error
// to, instead of discarding them: a test keeps the log of every process it did not start itself.
inline constexpr const char* helperLogVariable = "TESSALY_HELPER_LOG";

#if TESSALY_KILL_POINTS
// Where a helper's or a relaunched app's output goes: $TESSALY_HELPER_LOG, else /dev/null.
const char* helperOutput();
// SIGKILLs this process when $TESSALY_KILL_AT names `name`, holds the calling thread when
// $TESSALY_PAUSE_AT does. Any thread.
void reach(std::string_view name);
// For a deadline on a thread that must not wait (a scheduler's, which the work it bounds runs
// on): whether $TESSALY_PAUSE_AT names `name` and the file $TESSALY_PAUSE_UNTIL does not exist
// yet, so that the caller looks again later instead of letting its deadline run out. Records the
// point like reach() the first time it holds. Any thread.
bool holding(std::string_view name);
#else
inline void reach(std::string_view) {}
inline bool holding(std::string_view) { return false; }
inline const char* helperOutput() { return "/dev/null"; }
#endif

}  // namespace tessaly::killpoint
