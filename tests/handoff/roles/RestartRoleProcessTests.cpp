// The restart guardian and the protected-restart requester as real processes of tessaly-handoff
// over a shared world, driven through their files as the app drives them.
#include "../RestartWorldFixture.h"

#include "foundation/concurrency/Executor.h"
#include "foundation/concurrency/Scheduler.h"
#include "foundation/text/Uuid.h"
#include "handoff/core/KillPoints.h"
#include "handoff/core/restart/RestartAudioFiles.h"
#include "handoff/core/restart/RestartAudioSafety.h"
#include "handoff/core/restart/RestartAudioSnapshot.h"
#include "handoff/core/restart/RestartNativeVolumeBackup.h"
#include "handoff/core/terminal/TerminalAudioProtection.h"
#include "platform/audio/SharedAudioWorld.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using Command = RestartAudioFiles::Command;

// Generous: CI runs the suite on a slow, loaded machine.
constexpr int eventLimit = 30000;

// Opens the shared world in the test process and attaches hardware to it, so volumes can be read
// and set here while real children work on the same devices. Tests steer a child by writing files
// into folder() and follow it through the files it writes, its exit and the volumes.
class RestartRoleProcessTest : public ::testing::Test {
public:
    RestartRoleProcessTest() {
        // Copied before the variable is unset, since the pointer from getenv need not outlive
        // that. Children inherit this environment, so a world named by an outer run would
        // otherwise reach them too; the destructor puts the value back.
        if (const char* shared = std::getenv(SharedAudioWorld::environmentVariable)) savedWorld_ = shared;
        ::unsetenv(SharedAudioWorld::environmentVariable);
        world_ = SharedAudioWorld::open(SharedAudioWorld::defaultPath(), test::RestartWorldTest::world());
        hardware_ = SimulatedAudioHardware::attach(*world_, clock_, "restart-role-test");
    }
    ~RestartRoleProcessTest() override {
        // Children are ended in the body because the members, among them the shared world and the
        // home folder, are destroyed only after it.
        for (auto& process : processes_) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(eventLimit);
            }
        }
        if (savedWorld_) ::setenv(SharedAudioWorld::environmentVariable, savedWorld_->c_str(), 1);
    }

    // Follows token_, so after newToken() the helpers all work on a new guardian's folder.
    fs::path folder() const { return RestartAudioFiles::root() / token_; }

    void writeSnapshot() {
        RestartAudioSnapshot snapshot;
        snapshot.sourcePID = 1;
        snapshot.outputUID = "U1";
        snapshot.volume = 0.6f;
        snapshot.independentVolumes = {{"U2", 0.5f}};
        RestartAudioFiles::write(snapshot, folder() / "snapshot.json");
        // Written after the snapshot, so whoever follows active.json to the folder finds the
        // snapshot already there.
        RestartAudioFiles::write(token_, RestartAudioFiles::root() / "active.json");
    }

    QProcess& launch(const QStringList& arguments, const char* killAt = nullptr,
                     const QString& program = QStringLiteral(TESSALY_HANDOFF_HELPER)) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Only this child gets the kill point; the test process's own environment stays as it is.
        if (killAt != nullptr) environment.insert(killpoint::environmentVariable, killAt);
        process->setProcessEnvironment(environment);
        process->start(program, arguments);
        EXPECT_TRUE(process->waitForStarted(eventLimit));
        // The vector may move its pointers as it grows, but each process stays where it is on the
        // heap, so references returned earlier remain valid.
        processes_.push_back(std::move(process));
        return *processes_.back();
    }
    QProcess& launchGuardian(const char* killAt = nullptr) {
        return launch({"--audio-restart-guardian", QString::fromStdString(token_)}, killAt);
    }

    // Waits for `done`, keeping "host-pulse.json" fresh as an app taking the audio back does.
    bool waitFor(const std::function<bool()>& done, bool pulsing = false) {
        QElapsedTimer sincePulse;
        // Turns the event loop rather than sleeping: QProcess learns of a child's end through it,
        // and work posted to this thread gets its turn.
        return test::runEventLoopUntil(
            [&] {
                // An invalid timer means no pulse yet, so the first check writes one at once and
                // later checks do so after more than 100 ms. A pulse left to age makes the
                // guardian drop its preparation.
                if (pulsing && (!sincePulse.isValid() || sincePulse.elapsed() > 100)) {
                    RestartAudioFiles::write(std::chrono::system_clock::now(), folder() / "host-pulse.json");
                    sincePulse.start();
                }
                return done();
            },
            eventLimit);
    }
    // Once armed.json exists the outputs are silent and the guardian's other files are there, so
    // tests read both straight after this.
    bool waitForArmed() {
        return waitFor([&] { return fs::exists(folder() / "armed.json"); });
    }
    // For a process not yet seen to end: waitForFinished returns false for one that has already
    // finished. Tests that ran the event loop until the end look at state() instead.
    bool finished(QProcess& process) { return process.waitForFinished(eventLimit); }

    Command send(const std::string& action, std::set<std::string> outputs = {}) {
        Command command{uuid::makeV4(), action, static_cast<std::int32_t>(::getpid()), std::chrono::system_clock::now(),
                        std::move(outputs), false};
        // There is one command file, so a new command replaces the one before it, read or not. The
        // fresh id is what ties an acknowledgement to this sending.
        RestartAudioFiles::write(command, folder() / "command.json");
        return command;
    }
    std::optional<std::string> ack() const { return RestartAudioFiles::read<std::string>(folder() / "ack.json"); }
    // Sends `action` until `done` holds for the ids sent, keeping the pulse fresh, and sends it
    // again whenever the last one is about to go stale: a command older than the guardian's lifetime
    // for one (5 s) is none to it, as to an app long gone, and a loaded machine can keep the guardian
    // from reading one for that long. The ids sent, oldest first; none when `done` never held.
    using SentIDs = std::vector<std::string>;
    // An empty result can only mean failure, since a successful one holds at least the first id.
    SentIDs sendUntil(const std::string& action, const std::set<std::string>& outputs, const std::function<bool(const SentIDs&)>& done) {
        SentIDs sent{send(action, outputs).id};
        QElapsedTimer since;
        since.start();
        const bool held = waitFor([&] {
            if (done(sent)) return true;
            // Leaves about a second before the 5 s lifetime runs out. A command sent at 0 s is
            // replaced at the first check past 4 s, and the timer starts again for the new one.
            if (since.elapsed() > 4000) {
                sent.push_back(send(action, outputs).id);
                since.restart();
            }
            return false;
        }, true);
        return held ? sent : SentIDs{};
    }
    // Any of the ids will do, because the guardian may answer an older sending just as a newer one
    // is written. Matching ids also keeps the prepare's acknowledgement, still in ack.json, from
    // passing for the commit's.
    bool acknowledged(const SentIDs& sent) const {
        const std::optional<std::string> id = ack();
        return id && std::find(sent.begin(), sent.end(), *id) != sent.end();
    }
    SentIDs sendUntilAcknowledged(const std::string& action, const std::set<std::string>& outputs = {}) {
        return sendUntil(action, outputs, [&](const SentIDs& sent) { return acknowledged(sent); });
    }

    float volume(const std::string& uid, AudioElement element = element::main) {
        return hardware_->property<float>(hardware_->deviceID(uid), {selector::volumeScalar, scope::output, element}).value;
    }
    // U1 has its level on the main element and U2 on channels 1 and 2, so two expected levels take
    // three reads.
    void expectVolumes(float u1, float u2, const std::string& when) {
        EXPECT_FLOAT_EQ(volume("U1"), u1) << when;
        EXPECT_FLOAT_EQ(volume("U2", 1), u2) << when;
        EXPECT_FLOAT_EQ(volume("U2", 2), u2) << when;
    }
    void setVolumes(float u1, float u2) {
        hardware_->setPropertyData(hardware_->deviceID("U1"), test::RestartWorldTest::mainVolume, PropertyValue(u1));
        for (AudioElement channel : {1u, 2u}) {
            hardware_->setPropertyData(hardware_->deviceID("U2"), {selector::volumeScalar, scope::output, channel},
                                       PropertyValue(u2));
        }
    }

    // One protection cleanup pass of this process, as the app's takeover runs it for a dead guardian.
    void cleanupPass() {
        // Real time and the real process probe, because the guardian being cleaned up after was a
        // real process. The inline queue and the blocking call let the caller check the volumes as
        // soon as this returns.
        const SystemClock clock;
        InlineExecutor queue;
        TerminalAudioProtection protection({clock, ProcessIdentityProbe::system(), queue,
                                            TerminalAudioProtection::threadSleep, hardware_.get()});
        auto gate = protection.makeGate();
        EXPECT_TRUE(protection.abandonBlocking(*gate, false));
    }

    void newToken() { token_ = uuid::makeV4(); }

    // The guardian folder and the process's log, for a failure's message.
    std::string describe(QProcess& process) {
        std::string text = "state " + std::to_string(process.state()) + "\n";
        std::error_code error;
        // The error code keeps a missing folder from throwing: the text then has just the state
        // and the log.
        for (fs::directory_iterator it(folder(), error), end; !error && it != end; it.increment(error)) {
            text += it->path().filename().string();
            if (it->is_regular_file()) text += ": " + test::readText(it->path());
            text += "\n";
        }
        // Reading the log empties it, so a second call shows only what the process has written
        // since.
        return text + process.readAllStandardError().toStdString();
    }

    // Declared first and so destroyed last, after the world and the processes that use it.
    test::ScopedXdgHome home_;
    ManualClock clock_;
    std::optional<std::string> savedWorld_;
    std::unique_ptr<SharedAudioWorld> world_;
    // Declared after world_ so that it goes first: it is attached to that world.
    std::unique_ptr<SimulatedAudioHardware> hardware_;
    std::string token_ = uuid::makeV4();
    std::vector<std::unique_ptr<QProcess>> processes_;
};

TEST_F(RestartRoleProcessTest, AGuardianSilencesTheWorldAndHandsBackOnCommit) {
    writeSnapshot();
    QProcess& guardian = launchGuardian();
    ASSERT_TRUE(waitForArmed());
    const auto pid = static_cast<std::int32_t>(guardian.processId());
    EXPECT_EQ(RestartAudioFiles::read<QuitAudioProcessIdentity>(folder() / "owner.json")->pid, pid);
    EXPECT_EQ(test::readText(folder() / "cleanup-version.json"), "2");
    EXPECT_EQ(test::readText(folder() / "protocol.json"), "3");
    const auto heartbeat = RestartAudioFiles::read<RestartAudioFiles::Heartbeat>(folder() / "heartbeat.json");
    ASSERT_TRUE(heartbeat);
    EXPECT_EQ(heartbeat->pid, pid);
    EXPECT_EQ(heartbeat->protectionVersion, 3);
    EXPECT_EQ(RestartAudioFiles::read<std::int32_t>(folder() / "armed.json"), pid);
    // The mask keeps the permission bits alone, and 0600 means that only the user can read or
    // write these files.
    for (const char* name : {"owner.json", "cleanup-version.json", "protocol.json", "heartbeat.json", "armed.json"}) {
        struct stat info {};
        ASSERT_EQ(::stat((folder() / name).c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    }
    expectVolumes(0.0f, 0.0f, "while guarded");
    EXPECT_EQ(RestartNativeVolumeBackup::backups(folder()).size(), 2u);

    // Names U1 as the output the app will raise itself, which decides what the commit gives back:
    // U2 returns to 0.5, while U1 stays at 0.0 for the app to bring up.
    ASSERT_FALSE(sendUntilAcknowledged("prepare", {"U1"}).empty()) << describe(guardian);
    // Waits for the process to end rather than for the acknowledgement; ack.json outlives the
    // guardian and is checked afterwards.
    const SentIDs commit = sendUntil("commit", {}, [&](const SentIDs&) { return guardian.state() == QProcess::NotRunning; });
    ASSERT_FALSE(commit.empty()) << describe(guardian);
    EXPECT_EQ(guardian.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(guardian.exitCode(), 0);
    EXPECT_TRUE(acknowledged(commit));
    expectVolumes(0.0f, 0.5f, "after the commit: U1 is the app's");
}

TEST_F(RestartRoleProcessTest, AStalePulseDropsThePreparationAndAbandonmentGivesTheVolumesBack) {
    writeSnapshot();
    QProcess& guardian = launchGuardian();
    ASSERT_TRUE(waitForArmed());
    ASSERT_FALSE(sendUntilAcknowledged("prepare", {"U1"}).empty());
    // Two seconds old, and the wait below does not pulse, so nothing freshens it. The guardian
    // withdraws its acknowledgement but keeps running.
    RestartAudioFiles::write(std::chrono::system_clock::now() - std::chrono::seconds(2), folder() / "host-pulse.json");
    EXPECT_TRUE(waitFor([&] { return !fs::exists(folder() / "ack.json"); }));

    RestartAudioFiles::write(true, folder() / "abandoned.json");
    ASSERT_TRUE(finished(guardian));
    EXPECT_EQ(guardian.exitCode(), 0);
    // Unlike after a commit, U1 comes back to 0.6 as well, although a prepare had named it: no app
    // has taken it over.
    expectVolumes(0.6f, 0.5f, "after the abandonment");
}

TEST_F(RestartRoleProcessTest, AGuardianWithoutSnapshotEndsWithTwoAndABadTokenIsNoRole) {
    QProcess& guardian = launchGuardian();
    ASSERT_TRUE(finished(guardian));
    EXPECT_EQ(guardian.exitCode(), 2);
    // It gives up before it claims the folder, so no owner is left for a later cleanup to find.
    EXPECT_FALSE(fs::exists(folder() / "owner.json"));

    // The app's own executable answers the role the same way, before anything of the app exists.
    QProcess& app = launch({"--audio-restart-guardian", QString::fromStdString(token_)}, nullptr, QStringLiteral(TESSALY_APP));
    ASSERT_TRUE(finished(app));
    EXPECT_EQ(app.exitCode(), 2);

    QProcess& usage = launch({"--audio-restart-guardian", "not-a-token"});
    ASSERT_TRUE(finished(usage));
    // Only a failure is asked for here, not a particular code. What matters more is that the bad
    // token never became a folder name.
    EXPECT_NE(usage.exitCode(), 0);
    EXPECT_FALSE(fs::exists(RestartAudioFiles::root() / "not-a-token"));
}

TEST_F(RestartRoleProcessTest, ARequesterWithoutAnAppAnswersThreeAfterItsWait) {
    // A guardian that died holding the outputs silent: the requester's give-up puts them back.
    writeSnapshot();
    // The temporary string lives until launchGuardian returns, by which time its text has been
    // copied into the child's environment.
    QProcess& dead = launchGuardian(std::string(killpoint::guardianAfterArmed).c_str());
    ASSERT_TRUE(finished(dead));
    expectVolumes(0.0f, 0.0f, "left by the dead guardian");

    QElapsedTimer elapsed;
    elapsed.start();
    QProcess& requester = launch({"--request-protected-restart"});
    ASSERT_TRUE(finished(requester));
    const double seconds = static_cast<double>(elapsed.elapsed()) / 1000;
    EXPECT_EQ(requester.exitCode(), 3);
    // It asked for 2.5 s; the 3 that ends it is its watchdog's (finished() is the wait's bound).
    EXPECT_GE(seconds, 2.5);
    // A requester that answers takes its request back; the killed one further down leaves it in
    // place.
    EXPECT_FALSE(fs::exists(RestartAudioFiles::root() / "request.json"));
    // Its give-up has what is left of the 3 s watchdog after 2.5 s of asking: on a loaded machine
    // the watchdog may end it before it reached the outputs. Whatever it left is then the app's
    // next cleanup's, which must still restore them.
    if (volume("U1") != 0.6f) cleanupPass();
    expectVolumes(0.6f, 0.5f, "after the requester gave every protection up");

    // Killed right after its request, it leaves the request for the app, which drops it after 15 s.
    QProcess& killed = launch({"--request-protected-restart"}, std::string(killpoint::requesterAfterRequest).c_str());
    ASSERT_TRUE(finished(killed));
    EXPECT_EQ(killed.exitStatus(), QProcess::CrashExit);
    EXPECT_TRUE(RestartAudioFiles::read<RestartAudioFiles::Request>(RestartAudioFiles::root() / "request.json"));

    fs::remove_all(RestartAudioFiles::root());
    // A plain file in place of the folder makes the request impossible to write, even for a user
    // whom permissions would not stop. It comes last because it destroys the root the earlier
    // steps use.
    test::writeText(RestartAudioFiles::root(), "a file where the root belongs");
    QProcess& unwritable = launch({"--request-protected-restart"});
    ASSERT_TRUE(finished(unwritable));
    EXPECT_EQ(unwritable.exitCode(), 2);
}


// An app whose controller never becomes ready: the answers a takeover needs, and no more.
class UnreadyAudio final : public RestartAudioControl {
public:
    void completeRestartPlayback(std::shared_ptr<const RestartPlaybackSession>, std::function<void()> done) override { done(); }
    void prepareRestartPlayback(bool, RestartRelaunch, Done done) override { done(nullptr); }
    void cancelRestartPlayback(const std::string&, std::function<void()> done) override { done(); }
    SnapshotReader restartAudioSnapshotReader() override {
        return [] { return std::optional<RestartAudioSnapshot>(RestartAudioSnapshot{1, "U1"}); };
    }
    // The same issue on each call, so the controller never counts as ready and the takeover has to
    // run out of time.
    std::vector<std::string> restartAudioReadinessIssues(const RestartAudioSnapshot&) override {
        return {"tap_not_ready_for_handoff"};
    }
    void resumeProtectedAudio(const RestartAudioSnapshot&, const std::string&, bool, Done done) override {
        // Still calls done after recording the failure, so that a wrong resume fails the test
        // without leaving its caller waiting.
        ADD_FAILURE() << "never ready, never resumed";
        done(nullptr);
    }
};

TEST_F(RestartRoleProcessTest, AnAppThatIsNotReadyInTimeGivesTheLiveGuardianUp) {
    writeSnapshot();
    QProcess& guardian = launchGuardian();
    ASSERT_TRUE(waitForArmed());

    const SystemClock clock;
    QtScheduler scheduler(clock);
    QObject context;
    QtContextExecutor mainThread(&context);
    SerialExecutor files("restart-safety-files");
    SerialExecutor cleanups("restart-safety-cleanup");
    TerminalAudioProtection protection(
        {clock, ProcessIdentityProbe::system(), cleanups, TerminalAudioProtection::threadSleep, hardware_.get()});
    RestartPlaybackSession::State sessions;
    UnreadyAudio audio;
    // Declared after all that it is given, so it is destroyed before any of them.
    RestartAudioSafety safety({scheduler, mainThread, files, protection, ProcessIdentityProbe::system(), sessions,
                               [] { return std::optional<std::string>(); }});
    // The test sends no command of its own. From here the takeover in this process does the work,
    // and it moves on only while waitFor turns the event loop.
    safety.attach(audio);

    ASSERT_TRUE(waitFor([&] { return guardian.state() == QProcess::NotRunning; })) << describe(guardian);
    // The cleanup ends a guardian that takes over 0.5 s to let go, which a loaded machine may see.
    if (guardian.exitStatus() == QProcess::NormalExit) {
        EXPECT_EQ(guardian.exitCode(), 0);
    }
    // The braces make an array with one string, not a bare string: the file holds the list that
    // restartAudioReadinessIssues returned.
    EXPECT_EQ(RestartAudioFiles::readJson(folder() / "waiting.json"), (Json{"tap_not_ready_for_handoff"}));
    EXPECT_EQ(RestartAudioFiles::readJson(folder() / "recovery-error.json"), (Json{{"stage", "waiting"}, {"code", 1}}));
    expectVolumes(0.6f, 0.5f, "after the guardian was given up");
    // Waited for separately, since the guardian's end may be seen before the cleanup has removed
    // the active token.
    EXPECT_TRUE(waitFor([] { return RestartAudioFiles::active() == std::nullopt; }));
    safety.detach();
    // Lets queued cleanups finish while the protection and the hardware they work on still exist.
    cleanups.drain();
}

TEST_F(RestartRoleProcessTest, AGuardianKilledAnywhereLeavesVolumesTheCleanupPutsBack) {
    struct Case {
        std::string_view point;
        // What the app does until the guardian reaches the point.
        std::function<void(RestartRoleProcessTest&, QProcess& guardian)> drive;
    };
    // A case without a drive is a point the guardian reaches by itself while starting; the others
    // need commands or an abandonment to get there.
    const std::vector<Case> cases = {
        {killpoint::guardianAfterOwner, {}},
        {killpoint::guardianAfterBackup, {}},
        {killpoint::guardianBetweenOutputs, {}},
        {killpoint::guardianAfterArmed, {}},
        {killpoint::guardianAfterPrepareAck,
         [](RestartRoleProcessTest& t, QProcess& guardian) {
             // A failed ASSERT leaves only this lambda. The loop below still goes on to wait for
             // the guardian's end and reports the point with its folder.
             ASSERT_TRUE(t.waitForArmed());
             // The result is not checked, because the loop's own checks tell whether the guardian
             // died at its point.
             t.sendUntilAcknowledged("prepare", {"U1"});
         }},
        {killpoint::guardianBetweenRestoredOutputs,
         [](RestartRoleProcessTest& t, QProcess& guardian) {
             ASSERT_TRUE(t.waitForArmed());
             ASSERT_FALSE(t.sendUntilAcknowledged("prepare", {"U1"}).empty());
             // Until it dies at its point, between the outputs it gives back.
             t.sendUntil("commit", {}, [&](const SentIDs&) { return guardian.state() == QProcess::NotRunning; });
         }},
        {killpoint::guardianDuringAbandon,
         [](RestartRoleProcessTest& t, QProcess& guardian) {
             ASSERT_TRUE(t.waitForArmed());
             RestartAudioFiles::write(true, t.folder() / "abandoned.json");
         }},
    };
    for (const Case& c : cases) {
        // A string_view need not end in a null character, and launchGuardian takes a C string.
        const std::string point(c.point);
        newToken();
        // Sets the levels afresh, so a case that failed to restore them does not spoil the next
        // one.
        setVolumes(0.6f, 0.5f);
        writeSnapshot();
        QProcess& guardian = launchGuardian(point.c_str());
        if (c.drive) c.drive(*this, guardian);
        // Pulses while waiting, so a prepared guardian is not turned from its path by a stale
        // pulse before it reaches the point.
        ASSERT_TRUE(waitFor([&] { return guardian.state() == QProcess::NotRunning; }, true)) << point << "\n" << describe(guardian);
        // Also shows that the point was reached: a guardian that ran past it and ended normally
        // fails here.
        EXPECT_EQ(guardian.exitStatus(), QProcess::CrashExit) << point;
        cleanupPass();
        // The same levels for each point, whether the guardian died before silencing anything,
        // with one output silent, or with one already given back. The cleanup must therefore leave
        // an output that is already right as it is.
        expectVolumes(0.6f, 0.5f, point);
        EXPECT_TRUE(RestartAudioFiles::readTrue(folder() / "cleanup-completed.json")) << point;
    }
}

}  // namespace
}  // namespace tessaly
