#pragma once

// What every shard of the fault matrix shares, whatever sound system its processes run over: the
// cases of the quit and restart roads, and a fixture that starts the real app and its helpers in
// folders of their own, kills them at named points or random instants, lists and reaps every
// descendant (it is a child subreaper) and lets an app recover whatever is left.
//
// Every wait is for a state, with a generous limit; the only delays are the random instants of
// the seeded cases.

#include "support/TestSupport.h"

#include "foundation/text/Json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tessaly::faults {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr auto limit = 60s;
// Long enough for a restart service that waits 20 s for a return before it fades on its own.
inline constexpr auto survivorLimit = 45s;

// How a case drives the processes before the recovery.
enum class Scenario {
    // The menu's quit.
    quit,
    // A quit whose routed output is unplugged right after the commit, while the app is held
    // there: the service hands the audio to a guardian and the app takes it back from it.
    removedOutput,
    // The same up to the guardian being armed; then the app is killed and the next app launched
    // takes the audio back from the guardian.
    resume,
    // The same guardian killed as well: the next app finds it dead and cleans up after it.
    deadGuardian,
    // The same guardian holding, no app: an installer's requester gets no answer and gives every
    // protection up.
    requesterAlone,
    // The app restarting itself through its relauncher; the relaunched app takes the audio back.
    restart,
    // An installer's requester asks the running app to protect its audio; answered, the installer
    // kills the app and starts a new one, which adopts the audio.
    requester,
    // The same guardian holding for an app still running, then SIGTERM to the app (a logout): the
    // app preserves the guardian's folder for the system termination, and the session's end kills
    // the guardian. The next launch turns the folder back into ordinary protection and gives the
    // outputs their native volumes back.
    systemTermination,
};

// A process of a case, by what it runs as.
enum class Role { app, service, guardian, requester, watcher, other };

struct FaultCase {
    const char* name;
    Scenario scenario;
    // Kill points, separated by commas; a point marked "?" is reached only when a race goes its
    // way (a hand-over beating its deadline); "" kills nothing at a point.
    const char* points = "";
    // The seeded cases: the role killed at a random instant after the quit or restart was asked.
    std::optional<Role> randomVictim = std::nullopt;
};

void PrintTo(const FaultCase& run, std::ostream* out);
// A case's name as a test's.
std::string caseName(const ::testing::TestParamInfo<FaultCase>& info);

// The points of `points`, each with whether it is marked as reached only by a won race.
std::vector<std::pair<std::string, bool>> pointsOf(const std::string& points);

// The quit and the restart through the relauncher, killed at each of their points, and the
// seeded random kills of both roads: the cases every sound system's shard runs.
extern const std::vector<FaultCase> quitCases;
extern const std::vector<FaultCase> restartCases;
extern const std::vector<FaultCase> randomCases;

std::string readAll(const fs::path& file);
std::string commandLine(pid_t pid);
// When `pid` started, in clock ticks since boot; 0 when it is gone.
std::uint64_t startTimeOf(pid_t pid);
Role roleOf(pid_t pid);
const char* roleName(Role role);

// The seed of the random instants: $TESSALY_FAULT_SEED replays a run, else a fresh one.
std::uint64_t baseSeed();

class FaultRun : public ::testing::TestWithParam<FaultCase> {
protected:
    // Makes this process a subreaper and the case's folders; the settings are the derived
    // fixture's to write.
    void SetUp() override;
    // Tells what was left when the case failed, and kills every process of the case.
    void TearDown() override;

    // Variables the sound system's shard adds to every process of the case.
    virtual void addWorldEnvironment(std::vector<std::string>& variables) const = 0;
    // What the sound system looks like, for a failed case's report.
    virtual std::string describeWorld() = 0;

    static bool waitFor(const std::function<bool()>& holds, std::chrono::milliseconds within = limit);

    fs::path markFile() const { return folders.path() / "killed"; }
    fs::path releaseFile() const { return folders.path() / "go-on"; }
    fs::path helperLogFile() const { return folders.path() / "helpers.log"; }
    fs::path settingsFile() const { return folders.path() / "config" / "tessaly" / "settings.json"; }
    fs::path protectionRoot() const { return folders.path() / "data" / "tessaly" / "RestartAudioSafety"; }

    // What the processes of the case are started with; `faults` adds the case's kill points and
    // `pauseAt` a point to stop at.
    std::vector<std::string> environment(bool faults, const std::string& pauseAt) const;
    // Starts `program` with its output in `log`; its pid.
    pid_t spawn(const std::string& program, const std::vector<std::string>& arguments, const fs::path& log,
                bool faults = false, const std::string& pauseAt = {}, bool withErrors = true);

    // Collects every ended child (descendants become children when their parent ends).
    void reap();
    bool hasEnded(pid_t pid);
    // Every process below this one, from /proc, but those of the sound system itself. Not one
    // instant's picture: a process that forks and ends while /proc is read can leave its child
    // unseen (see living()).
    std::vector<pid_t> descendants() const;
    // The descendants that still run, from a listing during which no child of this process ended:
    // a chain that forks and ends as it is read (the relauncher's `setsid -f`) ends with a child
    // of this one (a subreaper), so such a listing has seen the process it forked. A helper that
    // ended and waits for the app that started it to collect it (at its next launch or check)
    // counts as ended; a child on its way out (dying()) still runs.
    std::vector<pid_t> living();
    std::vector<pid_t> running(Role role);
    // Children that have ended and cannot be collected yet: a process whose first thread has
    // ended shows as a zombie while its other threads are still on their way out, and until the
    // last of them is gone it keeps what it held (the app's one-instance lock).
    std::vector<pid_t> dying();
    static std::string describe(const std::vector<pid_t>& pids);
    // Who holds the case's one-instance lock, and every process of this user's whose environment
    // names the case's folders, wherever it stands in the process tree: what a launch that found
    // another instance running met.
    std::string instanceHolders() const;

    // Whether a launch may meet another app of the case starting at the same moment (a relaunch
    // the case scheduled): one of the two finds the other running and ends.
    enum class Meeting { alone, mayMeetAnother };
    // The app, started and with its audio running (unless it died on the way). It starts only
    // once no process of the case is on its way out, which could still hold the one-instance lock.
    // With `mayMeetAnother`, a launch that found another app running and ended answers that app.
    pid_t launchApp(bool faults = false, const std::string& pauseAt = {}, Meeting meeting = Meeting::alone);
    // The menu's quit through the test control; true once the app has ended.
    bool quitApp(pid_t app);
    // Waits until no process of the case's own is left (helpers included).
    bool allEnded();

    // The settings the app keeps of what the user set.
    Json userSettings() const;
    // A protection folder whose cleanup was asked for and has not completed.
    static bool protectionPending();
    // The protection folders marked preserved for a system termination, one a line; with
    // `inUse`, only the active and pending ones (no one looks at the others again).
    std::string preservedFolders(bool inUse = false) const;
    // No protection is active or pending and no quit transition runs.
    bool nothingProtected() const;
    // The restart safety of `app` has nothing to do: no guardian or other helper runs, none is
    // active, nothing is pending.
    bool restartSafetyIdle(pid_t app);
    bool restartSafetyIdleNow(pid_t app);
    // Launches an app of the case's own (with its kill points) that takes over whatever is left;
    // waits until it has died or has taken it (and every point of a case whose points are certain
    // has been reached). `heldDeadlines` are held until every point of the
    // case has been reached (or the app has ended) and then let go.
    void launchTakingOver(const std::string& heldDeadlines = {});
    std::string rootFiles() const;
    std::set<std::string> reachedPoints() const;
    // The case names points and every one of them has been reached.
    bool reachedEveryPoint() const;
    // The case names points, none of them reached only when a race goes its way (here or over
    // every sound system), and kills nothing at random: its deadlines can be held until they are
    // reached.
    bool pointsCertain() const;
    // A guardian armed for the outputs (its folder says so) and running.
    bool guardianArmed();

    // Asks the app to quit (SIGUSR1) or restart (SIGUSR2); in a seeded case, kills the chosen role
    // at a random instant; waits for the app to end.
    void askAndWait(pid_t app, int signal);
    // Runs a case of the quit or the restart through the relauncher: an app with the case's kill
    // points, asked to quit or restart. A quit whose points are certain has the deadlines of its
    // preparation and its exit held until they are reached, so that a slow machine cannot send
    // it down the branch of a lost race.
    void driveRoad();

    // The case's kill points and seed.
    void beginCase();
    // After the case's run: waits for the survivors that end by themselves, then checks that
    // every point named was reached (a process may die at each), and nothing else. `driven` is
    // false when the scenario lost a race before its points.
    void checkReachedPoints(bool driven);
    // An app takes over whatever is left, becomes idle and quits normally; nothing of the case
    // is left running. Whether the app's quit ended.
    bool recover();
    // The checks every shard makes after the recovery, of the app's own files.
    void expectNothingProtected();

    test::TemporaryDirectory folders;
    std::map<pid_t, int> ended;
    // How many children reap() has collected: a listing is whole when it did not change meanwhile.
    std::uint64_t collected = 0;
    int launches = 0;
    fs::path lastLog;
    std::string killPoints;  // the case's points without their marks
    std::uint64_t seed = 0;
    // Points that a race decides over this shard's sound system though not over every one, as if
    // marked "?" in the cases.
    std::set<std::string> racedHere;
    // The sound system's own processes (daemons, players), children of this one too: never
    // counted, killed or waited for as the case's. Each by its pid and start time: a pid is
    // used again once its process has ended, and a case's process given it is the case's.
    std::map<pid_t, std::uint64_t> worldProcesses;
};

}  // namespace tessaly::faults
