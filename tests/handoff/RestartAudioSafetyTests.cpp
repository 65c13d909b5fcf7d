/*
 * Steps the app-side poll that guards audio across a restart and checks what it decides from
 * files, a simulated clock and a recording controller. A test lays out request.json, active.json
 * or a guardian folder, then run() keeps heartbeats fresh and advances the scheduler. The poll
 * answers in reply.json, adopts a guardian, asks the controller to resume, or gives the guardian
 * up. Callbacks held by the fake let a test run past a deadline. The files outlive a safety
 * object, whereas its memory of served requests and reported failures ends with makeSafety().
 */
#include "FakeProcessProbe.h"
#include "RestartWorldFixture.h"

#include "foundation/Log.h"
#include "handoff/core/restart/RestartAudioSafety.h"
#include "handoff/core/terminal/TerminalAudioProtection.h"
#include "platform/audio/AudioStatusError.h"

#include <gtest/gtest.h>

#include <map>

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using Done = RestartAudioControl::Done;

constexpr const char* firstToken = "F0000000-0000-4000-8000-000000000001";
constexpr const char* secondToken = "A0000000-0000-4000-8000-000000000002";
constexpr const char* pendingToken = "B0000000-0000-4000-8000-000000000003";
constexpr const char* outgoing = "C0000000-0000-4000-8000-000000000004";
// Has to be a UUID: a request with any other kind of id gets no reply, as the test on old and
// malformed requests shows.
constexpr const char* requestID = "D0000000-0000-4000-8000-000000000005";

// The controller as the safety sees it: each operation recorded, answered as the test says.
class FakeRestartAudio final : public RestartAudioControl {
public:
    struct Resume {
        RestartAudioSnapshot snapshot;
        std::string token;
        bool rollback;
    };

    // Keeps the callback without calling it, so a completion lasts until the test calls
    // pendingCompletion.
    void completeRestartPlayback(std::shared_ptr<const RestartPlaybackSession>, std::function<void()> done) override {
        ++completions;
        pendingCompletion = std::move(done);
    }
    // A null prepareError means success, as does a null resumeError below. With holdPreparation
    // set, the test decides when the preparation ends, even after its deadline.
    void prepareRestartPlayback(bool, RestartRelaunch, Done done) override {
        ++prepares;
        if (holdPreparation) {
            pendingPreparation = std::move(done);
        } else {
            done(prepareError);
        }
    }
    void cancelRestartPlayback(const std::string& token, std::function<void()> done) override {
        cancelledPlaybacks.push_back(token);
        done();
    }
    // The reader looks at current when it is called, so a test may change the controller's state
    // after attach(). An empty reader stands for a controller that has none.
    SnapshotReader restartAudioSnapshotReader() override {
        if (!hasReader) return {};
        return [this] { return current; };
    }
    // An empty list means ready to take over. Entries make the poll wait, and it copies them to
    // waiting.json.
    std::vector<std::string> restartAudioReadinessIssues(const RestartAudioSnapshot&) override { return issues; }
    // onResume runs after the call is recorded and before the result is given, so a test can end
    // the guardian or write its commit as if the handoff had done so.
    void resumeProtectedAudio(const RestartAudioSnapshot& snapshot, const std::string& token, bool rollback,
                              Done done) override {
        resumes.push_back({snapshot, token, rollback});
        if (onResume) onResume();
        if (holdResume) {
            pendingResume = std::move(done);
        } else {
            done(resumeError);
        }
    }
    void restoreMasterAfterAbandonedResume() override { ++masterRestorations; }
    void rereadNativeMaster() override { ++nativeRereads; }

    int completions = 0;
    std::function<void()> pendingCompletion;
    int prepares = 0;
    bool holdPreparation = false;
    std::exception_ptr prepareError;
    Done pendingPreparation;
    std::vector<std::string> cancelledPlaybacks;
    bool hasReader = true;
    std::optional<RestartAudioSnapshot> current;
    std::vector<std::string> issues;
    std::vector<Resume> resumes;
    std::function<void()> onResume;
    bool holdResume = false;
    std::exception_ptr resumeError;
    Done pendingResume;
    int masterRestorations = 0;
    int nativeRereads = 0;
};

// Work handed to the cleanup queue runs at once; each run is counted with its time.
class CountingExecutor final : public Executor {
public:
    explicit CountingExecutor(const Clock& clock) : clock_(clock) {}
    // Notes the time before doing the work. The work runs inside post() and takes no simulated
    // time, so the gaps between entries are the retry delays themselves.
    void post(std::function<void()> work) override {
        runs.push_back(clock_.now());
        work();
    }
    std::vector<MonotonicTime> runs;

private:
    const Clock& clock_;
};

class RestartAudioSafetyTest : public test::RestartWorldTest {
public:
    // The controller's own state has U1 at 0.2 and a guardian's snapshot has it at 0.6, so the
    // volume in a resume shows which of the two was used. Pid 4000 is this app; guardians protect
    // pid 777 unless a test says otherwise.
    RestartAudioSafetyTest() {
        probe.own = 4000;
        audio.current.emplace();
        audio.current->outputUID = "U1";
        audio.current->volume = 0.2f;
        makeSafety();
    }

    fs::path guardianFolder(const char* token) const { return RestartAudioFiles::root() / token; }

    // A guardian whose heartbeat the test keeps fresh while its pid runs and its folder stands.
    void liveGuardian(const char* token, pid_t pid, std::int32_t sourcePID = 777) {
        const fs::path folder = guardianFolder(token);
        RestartAudioSnapshot snapshot;
        snapshot.sourcePID = sourcePID;
        snapshot.outputUID = "U1";
        snapshot.volume = 0.6f;
        RestartAudioFiles::write(snapshot, folder / "snapshot.json");
        // Both numbers match what a guardian writes at its start. The protocol number matters to
        // the rollback test, where a guardian with protocol 2 is left alone.
        RestartAudioFiles::write(2, folder / "cleanup-version.json");
        RestartAudioFiles::write(3, folder / "protocol.json");
        RestartAudioFiles::write(static_cast<std::int32_t>(pid), folder / "armed.json");
        // The pid has to be known to the probe before beat() runs, which writes no heartbeat for a
        // process that does not answer.
        probe.set(pid, {});
        guardians[token] = pid;
        beat();
    }
    void beat() {
        for (const auto& [token, pid] : guardians) {
            // A guardian that has ended or been abandoned gets no new heartbeat, so its last one
            // grows old as it would in real use.
            if (probe.signalZero(pid) != 0 || fs::exists(guardianFolder(token.c_str()) / "abandoned.json")) continue;
            RestartAudioFiles::write(RestartAudioFiles::Heartbeat{static_cast<std::int32_t>(pid), scheduler.wallNow(), 3},
                                     guardianFolder(token.c_str()) / "heartbeat.json");
        }
    }
    void activate(const char* token) { RestartAudioFiles::write(std::string(token), RestartAudioFiles::root() / "active.json"); }
    // Runs the polls of `duration`, one timer interval at a time, keeping live guardians beating.
    void run(Duration duration) {
        // One interval is a quarter second, so 750 ms makes three polls. A duration between steps
        // is rounded up: 300 ms would run two intervals, 500 ms in all. Beating before the step
        // means the poll meets a heartbeat one interval old at most.
        for (Duration passed{}; passed < duration; passed += RestartAudioSafety::pollInterval) {
            beat();
            scheduler.advance(RestartAudioSafety::pollInterval);
        }
    }
    // The stamp is the wall time minus age, so a negative age puts the request in the future.
    void request(const std::string& id, Duration age = Duration::zero()) {
        RestartAudioFiles::write(RestartAudioFiles::Request{id, scheduler.wallNow() - age},
                                 RestartAudioFiles::root() / "request.json");
    }
    std::optional<Json> reply() const { return RestartAudioFiles::readJson(RestartAudioFiles::root() / "reply.json"); }
    std::optional<Json> record(const char* token, const char* name) const {
        return RestartAudioFiles::readJson(guardianFolder(token) / name);
    }

    // Declaration order matters: cleanupQueue takes the scheduler's clock, and protection takes
    // probe and cleanupQueue, so these must be built first. safety comes last and is therefore
    // destroyed before the objects it was given.
    ManualScheduler scheduler;
    InlineExecutor mainThread;
    InlineExecutor fileQueue;
    CountingExecutor cleanupQueue{scheduler.clock()};
    test::FakeProcessProbe probe;
    TerminalAudioProtection protection{TerminalAudioProtection::Services{
        scheduler.clock(), probe, cleanupQueue, [](Duration) {}, &hardware}};
    RestartPlaybackSession::State sessions;
    std::optional<std::string> outgoingToken;
    std::map<std::string, pid_t> guardians;
    FakeRestartAudio audio;
    std::optional<RestartAudioSafety> safety;

    // A new safety object (no requests handled, no failure reported) over the same world.
    void makeSafety() {
        // emplace ends the previous object before building the new one. The lambda reads
        // outgoingToken when it is called, so a test may set the token after this point.
        safety.emplace(RestartAudioSafety::Services{scheduler, mainThread, fileQueue, protection, probe, sessions,
                                                    [this] { return outgoingToken; }});
        safety->attach(audio);
    }
};

TEST_F(RestartAudioSafetyTest, AnswersAProtectedRestartRequestByThePreparation) {
    struct Case {
        const char* name;
        std::function<void(RestartAudioSafetyTest&)> arrange;
        Json reply;
    };
    // A successful preparation answers passthrough when there is no outgoing token and playback
    // with the token when there is one; a failed preparation answers unprotected.
    const std::vector<Case> cases = {
        {"prepared without a service", [](auto&) {}, {{"request", requestID}, {"passthrough", "true"}}},
        {"prepared with a service", [](auto& t) { t.outgoingToken = outgoing; }, {{"request", requestID}, {"playback", outgoing}}},
        {"the preparation fails",
         [](auto& t) { t.audio.prepareError = std::make_exception_ptr(AudioStatusError(-50)); },
         {{"request", requestID}, {"unprotected", "true"}}},
    };
    for (const Case& c : cases) {
        // Clears the error file as well, so the preparation-error.json read after the loop stems
        // from the last case.
        fs::remove_all(RestartAudioFiles::root());
        audio.prepareError = nullptr;
        outgoingToken.reset();
        c.arrange(*this);
        request(requestID);
        run(RestartAudioSafety::pollInterval);
        EXPECT_EQ(reply(), c.reply) << c.name;
        EXPECT_FALSE(fs::exists(RestartAudioFiles::root() / "request.json")) << c.name;
        // The next request must be new: the same id again is not served twice.
        request(requestID);
        // With the old reply gone, a second answer to the same id would show up as a new file.
        fs::remove(RestartAudioFiles::root() / "reply.json");
        run(RestartAudioSafety::pollInterval);
        EXPECT_EQ(reply(), std::nullopt) << c.name;
        // A new safety has no memory of requestID, so the next case can send it again.
        makeSafety();
    }
    // The code is stored as text here, whereas recovery-error.json holds it as a number.
    EXPECT_EQ(RestartAudioFiles::readJson(RestartAudioFiles::root() / "preparation-error.json"),
              (Json{{"stage", "playback_prepare"}, {"code", "-50"}}));
}

TEST_F(RestartAudioSafetyTest, RequestsTooOldFromTheFutureOrWithoutAUUIDGetNoReply) {
    struct Case {
        const char* name;
        std::string id;
        Duration age;
        bool answered;
        // Whether request.json is still there afterwards. A request that is too old or from the
        // future is removed without an answer, but one whose id is not a UUID stays in place.
        bool kept;
    };
    for (const Case& c : {
             Case{"14.9 s old", "D0000000-0000-4000-8000-000000000006", std::chrono::milliseconds(14900), true, false},
             Case{"15 s old", "D0000000-0000-4000-8000-000000000007", std::chrono::seconds(15), false, false},
             Case{"from the future", "D0000000-0000-4000-8000-000000000008", -std::chrono::seconds(1), false, false},
             Case{"not a UUID", "request-1", Duration::zero(), false, true},
         }) {
        fs::remove(RestartAudioFiles::root() / "reply.json");
        // The poll reads the request a quarter second after it was written.
        request(c.id, c.age - RestartAudioSafety::pollInterval);
        // In the first case the stamp is 14.65 s old when written and 14.9 s old when this poll
        // reads it, just inside the limit. In the second it reaches exactly 15 s, which is already
        // too old.
        run(RestartAudioSafety::pollInterval);
        EXPECT_EQ(reply().has_value(), c.answered) << c.name;
        EXPECT_EQ(fs::exists(RestartAudioFiles::root() / "request.json"), c.kept) << c.name;
    }
}

TEST_F(RestartAudioSafetyTest, OverlappingPollsWaitForTheArmingPreparation) {
    audio.holdPreparation = true;
    request(requestID);
    // Three polls: the first starts the preparation, and the other two find it running and return
    // before any cleanup.
    run(std::chrono::milliseconds(750));
    EXPECT_EQ(audio.prepares, 1);
    EXPECT_TRUE(safety->isArming());
    EXPECT_EQ(cleanupQueue.runs.size(), 0u) << "polls during the preparation stop at once";
    // Ending the held step writes the reply from within this call, without another poll. It is
    // passthrough because no outgoing token is set.
    audio.pendingPreparation(nullptr);
    EXPECT_FALSE(safety->isArming());
    EXPECT_EQ(reply(), (Json{{"request", requestID}, {"passthrough", "true"}}));
    run(std::chrono::seconds(1));
    EXPECT_EQ(audio.prepares, 1);
}

TEST_F(RestartAudioSafetyTest, PreparationsThatCannotRunAreGivenUpAtOnce) {
    std::optional<bool> first, second;
    audio.holdPreparation = true;
    // The fake keeps the callback, so first stays empty until the deadline, while the second call
    // below is refused on the spot.
    safety->prepareForRestart(false, RestartRelaunch::byApp, [&](Outcome<bool> prepared) { first = prepared.value(); });
    safety->prepareForRestart(false, RestartRelaunch::byApp, [&](Outcome<bool> prepared) { second = prepared.value(); });
    EXPECT_EQ(second, false) << "another preparation runs";
    EXPECT_FALSE(first);
    // The caller gets its false at the deadline, but the controller may still be at work.
    // isArming() therefore stays true until the callback comes, which keeps another preparation
    // from starting on top of it.
    scheduler.advance(std::chrono::milliseconds(1500));
    EXPECT_EQ(first, false) << "1.5 s passed";
    EXPECT_TRUE(safety->isArming()) << "until the controller's step ends";
    // The error arrives after the caller has had its answer, so it ends the arming state but is
    // not written to a file.
    audio.pendingPreparation(std::make_exception_ptr(AudioStatusError(-50)));
    EXPECT_FALSE(safety->isArming());
    EXPECT_FALSE(fs::exists(RestartAudioFiles::root() / "preparation-error.json")) << "its deadline was over";

    std::optional<bool> detached;
    safety->detach();
    safety->prepareForRestart(false, RestartRelaunch::byApp, [&](Outcome<bool> prepared) { detached = prepared.value(); });
    EXPECT_EQ(detached, false);
}

TEST_F(RestartAudioSafetyTest, APendingCleanupIsRetriedWithGrowingDelaysAndBlocksTheTakeover) {
    // A folder whose owner runs but cannot be told apart from a newer process: it stays pending.
    RestartAudioFiles::write(true, guardianFolder(pendingToken) / "cleanup-pending.json");
    RestartAudioFiles::write(2, guardianFolder(pendingToken) / "cleanup-version.json");
    RestartAudioFiles::write(QuitAudioProcessIdentity{60}, guardianFolder(pendingToken) / "owner.json");
    probe.set(60, {});
    // This guardian is live and the controller is ready, so the pending folder alone holds the
    // takeover back.
    liveGuardian(firstToken, 50);
    activate(firstToken);

    // The delay doubles from 4 s to 16 s and is then held at 30 s instead of 32 s. The gaps add up
    // to 88 s, so six runs fit in 100 s; a seventh would start 118 s after the first.
    run(std::chrono::seconds(100));
    std::vector<double> gaps;
    for (std::size_t index = 1; index < cleanupQueue.runs.size(); ++index) {
        gaps.push_back(toSeconds(cleanupQueue.runs[index] - cleanupQueue.runs[index - 1]));
    }
    EXPECT_EQ(gaps, (std::vector<double>{4, 8, 16, 30, 30})) << "runs end at once, so they start 4, 8, 16, 30, 30 s apart";
    EXPECT_TRUE(safety->hasPendingCleanup());
    EXPECT_TRUE(audio.resumes.empty());
    EXPECT_EQ(audio.nativeRereads, 0) << "nothing was given back yet";

    // Once the owner is gone the next run finishes the folder and the takeover follows.
    probe.end(60);
    audio.onResume = [this] { probe.end(50); };  // the guardian hands back and ends
    // Longer than the largest gap of 30 s, so the next retry is sure to fall within it.
    run(std::chrono::seconds(31));
    EXPECT_FALSE(safety->hasPendingCleanup());
    ASSERT_EQ(audio.resumes.size(), 1u);
    EXPECT_EQ(audio.nativeRereads, 1) << "the master is read again once the cleanup is done";
}

// A finisher that ended between completing a folder and letting go of its name left the name
// with nothing pending: the launch lets go of it rather than wait on protection that is over, but
// not of a folder a system termination keeps.
TEST_F(RestartAudioSafetyTest, AnActiveNameLeftOnAFinishedFolderIsLetGoWithNothingPending) {
    struct Case {
        fs::path root;
        bool systemTermination;
    };
    // The rows cover the restart root and the quit root. The last adds system-termination.json,
    // and there the active name must stay.
    for (const Case& row : {Case{RestartAudioFiles::root(), false}, Case{RestartAudioFiles::quitRoot(), false},
                            Case{RestartAudioFiles::quitRoot(), true}}) {
        const fs::path folder = row.root / secondToken;
        RestartAudioFiles::write(2, folder / "cleanup-version.json");
        RestartAudioFiles::write(true, folder / "cleanup-pending.json");
        RestartAudioFiles::write(true, folder / "cleanup-completed.json");
        if (row.systemTermination) RestartAudioFiles::write(true, folder / "system-termination.json");
        RestartAudioFiles::write(std::string(secondToken), row.root / "active.json");
        // Built after the files are in place, so that this safety meets the finished folder as a
        // newly launched app would.
        makeSafety();

        run(std::chrono::seconds(1));
        EXPECT_EQ(fs::exists(row.root / "active.json"), row.systemTermination) << row.root << " " << row.systemTermination;
        EXPECT_FALSE(safety->hasPendingCleanup());
        EXPECT_TRUE(cleanupQueue.runs.empty()) << "a finished folder needs no pass";
        fs::remove_all(folder);
        fs::remove(row.root / "active.json");
    }
}

TEST_F(RestartAudioSafetyTest, AGuardianNotReadyInTimeIsGivenUpAndTheNextOneGetsItsOwnWait) {
    LogCapture log;
    liveGuardian(firstToken, 50);
    activate(firstToken);
    audio.issues = {"tap_not_ready_for_handoff"};
    run(std::chrono::milliseconds(250));
    EXPECT_EQ(record(firstToken, "waiting.json"), (Json{"tap_not_ready_for_handoff"}));
    // The wait starts with the poll at 0.25 s. At 2.25 s it has lasted exactly 2.0 s, which is
    // still allowed; the poll at 2.5 s finds it exceeded and gives the guardian up.
    run(std::chrono::seconds(2));
    EXPECT_EQ(record(firstToken, "recovery-error.json"), std::nullopt) << "2.0 s are not over yet";
    run(std::chrono::milliseconds(250));
    // Code 1 is the safety's own failure rather than an audio status, since nothing was thrown
    // here.
    EXPECT_EQ(record(firstToken, "recovery-error.json"), (Json{{"stage", "waiting"}, {"code", 1}}));
    EXPECT_TRUE(RestartAudioFiles::readTrue(guardianFolder(firstToken) / "abandoned.json"));
    EXPECT_EQ(RestartAudioFiles::active(), std::nullopt);
    EXPECT_TRUE(log.contains("Auxiliary audio recovery will retry (waiting, code 1)"));
    EXPECT_EQ(audio.masterRestorations, 0) << "no resume wrote the master";
    EXPECT_EQ(audio.nativeRereads, 1) << "the abandonment gave the outputs back";
    probe.end(50);  // it gives the outputs back and ends

    // There is no activate() for this one: the poll finds the folder by itself and writes its name
    // to active.json.
    liveGuardian(secondToken, 51);
    run(std::chrono::milliseconds(1500));
    EXPECT_EQ(RestartAudioFiles::active(), secondToken);
    EXPECT_EQ(record(secondToken, "waiting.json"), (Json{"tap_not_ready_for_handoff"}));
    EXPECT_FALSE(fs::exists(guardianFolder(secondToken) / "abandoned.json")) << "a new guardian gets its own 2 s";
    // Together with the 1.5 s before, this is 4.5 s, well past the 2 s the second guardian is
    // given.
    run(std::chrono::seconds(3));
    EXPECT_TRUE(fs::exists(guardianFolder(secondToken) / "abandoned.json"));
    EXPECT_FALSE(fs::exists(guardianFolder(secondToken) / "recovery-error.json")) << "only the first failure is recorded";
}

TEST_F(RestartAudioSafetyTest, AReadyControllerTakesTheAudioBack) {
    liveGuardian(firstToken, 50);
    activate(firstToken);
    // With this marker the resume mixes two states: processing comes from the controller, while
    // the level is still the 0.6 of the guardian's snapshot and not the controller's 0.2.
    RestartAudioFiles::write(true, guardianFolder(firstToken) / "full-reset.json");
    audio.current->processing.nightModeEnabled = true;
    run(std::chrono::milliseconds(250));
    // An empty array rather than a missing file: the controller was asked and named nothing to
    // wait for.
    EXPECT_EQ(record(firstToken, "waiting.json"), Json::array());
    ASSERT_EQ(audio.resumes.size(), 1u);
    EXPECT_EQ(audio.resumes[0].token, firstToken);
    EXPECT_FALSE(audio.resumes[0].rollback);
    EXPECT_FLOAT_EQ(audio.resumes[0].snapshot.volume, 0.6f) << "the user's level on the same output";
    EXPECT_TRUE(audio.resumes[0].snapshot.processing.nightModeEnabled) << "a full reset takes the current processing";
    EXPECT_FALSE(fs::exists(RestartAudioFiles::root() / "active.json"));
    EXPECT_FALSE(safety->isResuming());
}

TEST_F(RestartAudioSafetyTest, AGuardianThatAcknowledgedTheCommitIsNeverAdoptedOrResumedAgain) {
    // A slow guardian's pid and last heartbeat outlive its commit by up to 2 s: taken for live,
    // it was adopted again and sent a second prepare, and the master written silent for it.
    liveGuardian(firstToken, 50);
    activate(firstToken);
    const fs::path folder = guardianFolder(firstToken);
    // Plays the part of a finished handoff: the ack carries the id of the commit, which marks the
    // guardian as done even though its process still answers.
    audio.onResume = [&] {
        const RestartAudioFiles::Command commit{"E0000000-0000-4000-8000-000000000006", "commit", 4000,
                                                scheduler.wallNow(), {}, false};
        RestartAudioFiles::write(commit, folder / "command.json");
        RestartAudioFiles::write(commit.id, folder / "ack.json");
        // The callback runs inside scheduler.advance(), after beat() has ended its loop over this
        // map, so the erase disturbs no iteration.
        guardians.erase(firstToken);  // it beats no more, but its pid still answers
    };
    // Seven polls, all inside the 2 s in which the last heartbeat can still pass for a live one.
    run(std::chrono::milliseconds(1750));
    EXPECT_EQ(audio.resumes.size(), 1u);
    EXPECT_FALSE(fs::exists(RestartAudioFiles::root() / "active.json"));
    EXPECT_FALSE(fs::exists(folder / "abandoned.json"));
    EXPECT_FALSE(fs::exists(folder / "recovery-error.json"));
    EXPECT_EQ(audio.masterRestorations, 0);

    // A later instance of the app passes it over as well.
    makeSafety();
    // The new object knows nothing of the earlier resume, so it has to tell from the files in the
    // folder that this guardian is done.
    run(std::chrono::milliseconds(500));
    EXPECT_EQ(audio.resumes.size(), 1u);
    EXPECT_FALSE(fs::exists(RestartAudioFiles::root() / "active.json"));
}

TEST_F(RestartAudioSafetyTest, AFailedResumeIsRecordedAndGivenUp) {
    struct Case {
        const char* name;
        std::function<void(FakeRestartAudio&)> arrange;
        Duration wait;
        int code;
    };
    // In the first case the resume starts with the poll at 0.25 s and its 1.5 s are over at 1.75
    // s, hence that wait. A timeout is recorded as code 1, a thrown audio error with its own
    // status.
    const std::vector<Case> cases = {
        {"needs more than 1.5 s", [](FakeRestartAudio& audio) { audio.holdResume = true; }, std::chrono::milliseconds(1750), 1},
        {"throws", [](FakeRestartAudio& audio) { audio.resumeError = std::make_exception_ptr(AudioStatusError(-50)); },
         std::chrono::milliseconds(250), -50},
    };
    for (const Case& c : cases) {
        makeSafety();
        // Assigning resets the fake in place, so the object that makeSafety() attached is still
        // the one in use. A callback held from the case before is dropped without being called.
        audio = FakeRestartAudio{};
        audio.current.emplace();
        audio.current->outputUID = "U1";
        c.arrange(audio);
        fs::remove_all(RestartAudioFiles::root());
        liveGuardian(firstToken, 50);
        activate(firstToken);
        run(c.wait);
        EXPECT_EQ(record(firstToken, "recovery-error.json"), (Json{{"stage", "resume"}, {"code", c.code}})) << c.name;
        EXPECT_TRUE(fs::exists(guardianFolder(firstToken) / "abandoned.json")) << c.name;
        // A resume may have changed the master before it failed, so the master is restored once. A
        // guardian given up while still waiting leads to no such call.
        EXPECT_EQ(audio.masterRestorations, 1) << c.name << ": the master comes back once its protection is gone";
        EXPECT_FALSE(safety->isResuming()) << c.name;
    }
}

TEST_F(RestartAudioSafetyTest, ADeadGuardianIsGivenUpOnce) {
    // The heartbeat written here is just 0.25 s old at the first poll, so it is the ended process
    // that gives the guardian away.
    liveGuardian(firstToken, 50);
    probe.end(50);
    // Preserved for a system termination, the folder stays active after the cleanup skipped it.
    RestartAudioFiles::write(true, guardianFolder(firstToken) / "system-termination.json");
    activate(firstToken);
    // Eight polls but a single cleanup run: a folder that stays active must not be cleaned up
    // again at each poll.
    run(std::chrono::seconds(2));
    EXPECT_EQ(cleanupQueue.runs.size(), 1u);
    EXPECT_EQ(RestartAudioFiles::active(), firstToken);
    EXPECT_TRUE(audio.resumes.empty());
    EXPECT_EQ(audio.nativeRereads, 1) << "the master is read again once the cleanup gave the outputs back";
}

TEST_F(RestartAudioSafetyTest, TheOwnCancelledRestartIsRolledBack) {
    // Source pid 4000 is the app itself, so this guardian covers the app's own restart and is left
    // in charge until cancelled.json appears.
    liveGuardian(firstToken, 50, 4000);
    activate(firstToken);
    run(std::chrono::seconds(1));
    EXPECT_TRUE(audio.resumes.empty()) << "not cancelled";

    RestartAudioFiles::write(true, guardianFolder(firstToken) / "cancelled.json");
    audio.resumeError = std::make_exception_ptr(AudioStatusError(-50));
    run(std::chrono::milliseconds(250));
    ASSERT_EQ(audio.resumes.size(), 1u);
    EXPECT_TRUE(audio.resumes[0].rollback);
    EXPECT_EQ(record(firstToken, "recovery-error.json"), (Json{{"stage", "rollback"}, {"code", -50}}));
    // Unlike a failed takeover, a failed rollback keeps the guardian active, so the next poll can
    // try again; a quarter second later it succeeds.
    EXPECT_EQ(RestartAudioFiles::active(), firstToken);
    EXPECT_FALSE(safety->isResuming());

    audio.resumeError = nullptr;
    run(std::chrono::milliseconds(250));
    EXPECT_EQ(audio.resumes.size(), 2u);
    EXPECT_FALSE(fs::exists(RestartAudioFiles::root() / "active.json"));

    // A guardian of the older protocol is not rolled back.
    probe.end(50);
    liveGuardian(secondToken, 51, 4000);
    RestartAudioFiles::write(2, guardianFolder(secondToken) / "protocol.json");
    RestartAudioFiles::write(true, guardianFolder(secondToken) / "cancelled.json");
    activate(secondToken);
    run(std::chrono::milliseconds(500));
    EXPECT_EQ(audio.resumes.size(), 2u);
}

TEST_F(RestartAudioSafetyTest, AnOutgoingRestartNotFollowedWithin15SecondsIsCancelled) {
    outgoingToken = outgoing;
    std::optional<bool> prepared;
    // The executors are inline and the fake answers at once, so the result is there when this call
    // returns. The 15 s count from here.
    safety->prepareForRestart(false, RestartRelaunch::byApp, [&](Outcome<bool> result) { prepared = result.value(); });
    EXPECT_EQ(prepared, true);
    // These 59 polls reach 14.75 s, and the next one reaches the full 15 s, where the cancellation
    // comes. The 20 s after that show that it is not sent again.
    run(std::chrono::milliseconds(14750));
    EXPECT_TRUE(audio.cancelledPlaybacks.empty());
    run(std::chrono::milliseconds(250));
    EXPECT_EQ(audio.cancelledPlaybacks, std::vector<std::string>{outgoing});
    run(std::chrono::seconds(20));
    EXPECT_EQ(audio.cancelledPlaybacks.size(), 1u);
}

TEST_F(RestartAudioSafetyTest, AnAdoptedRelaunchIsFinishedBeforeAnythingElse) {
    sessions.store(std::make_shared<RestartPlaybackSession>(outgoing, QuitAudioSnapshot{}, nullptr, 0));
    request(requestID);
    // Four polls start one completion between them. The request stays unanswered meanwhile, but at
    // about 1 s old it is far from the 15 s limit.
    run(std::chrono::seconds(1));
    EXPECT_EQ(audio.completions, 1);
    EXPECT_EQ(reply(), std::nullopt);
    // The session is cleared before the callback, so the next poll finds none and turns to the
    // request.
    sessions.clear();
    audio.pendingCompletion();
    run(std::chrono::milliseconds(250));
    EXPECT_TRUE(reply());
}

TEST_F(RestartAudioSafetyTest, WithoutAControllerRequestsAreUnprotectedAndNothingIsTakenOver) {
    liveGuardian(firstToken, 50);
    activate(firstToken);
    // Without a controller no preparation can be tried, so the request is answered as unprotected
    // in the same poll. The guardian is live and active but is left alone.
    safety->detach();
    request(requestID);
    run(std::chrono::milliseconds(250));
    EXPECT_EQ(reply(), (Json{{"request", requestID}, {"unprotected", "true"}}));
    EXPECT_TRUE(audio.resumes.empty());
    EXPECT_FALSE(fs::exists(guardianFolder(firstToken) / "waiting.json"));
}

TEST(RestartAudioSafetyError, CarriesDomainCodeAndText) {
    // errorCode() takes the number out of a stored exception: 1 for the safety's own error, the
    // status itself for an audio error. These are the codes that recovery-error.json holds in the
    // tests above.
    const RestartAudioSafetyError error = RestartAudioSafety::failure();
    EXPECT_STREQ(RestartAudioSafetyError::domain, "Brivane.RestartAudioSafety");
    EXPECT_EQ(RestartAudioSafety::errorCode(std::make_exception_ptr(error)), 1);
    EXPECT_FALSE(std::string(error.what()).empty());
    EXPECT_EQ(RestartAudioSafety::errorCode(std::make_exception_ptr(AudioStatusError(-50))), -50);
}

}  // namespace
}  // namespace tessaly
