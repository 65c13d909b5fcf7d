/*
 * Runs the requester against a manual clock and a fake process probe, so whole give-up periods
 * pass without real waiting. The injected sleep drives everything: it moves the clock, counts
 * itself and then plays the other side by writing a reply or a guardian's files. A test sets up
 * fixture members, calls run() and checks the status, the number of sleeps and whether the request
 * was abandoned. Table cases share one fixture, so reset() has to come before a case is arranged.
 */
#include "FakeProcessProbe.h"

#include "handoff/core/restart/ProtectedRestartRequester.h"
#include "handoff/core/restart/RestartAudioFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace tessaly {
namespace {

namespace fs = std::filesystem;

constexpr const char* transition = "0C3B2A19-5D4E-4F60-8172-93A4B5C6D7E8";
constexpr const char* guardianToken = "A1B2C3D4-E5F6-4789-8ABC-DEF012345678";

// Members are public because the case tables hold lambdas that change the fixture through a plain
// reference.
class ProtectedRestartRequesterTest : public ::testing::Test {
public:
    fs::path requestFile() const { return RestartAudioFiles::root() / "request.json"; }

    // Answers the request on the requester's `attempt`-th sleep; "$id" stands for its id.
    void replyAt(int attempt, std::map<std::string, Json> members) {
        // A second reply for the same attempt replaces the first.
        replies[attempt] = std::move(members);
    }

    int run() {
        ProtectedRestartRequester requester({clock, probe,
                                             [this](Duration duration) {
                                                 // Time moves before onSleep() runs, so a heartbeat
                                                 // written there carries the time after the sleep and
                                                 // counts as fresh.
                                                 clock.advance(duration * overshoot);
                                                 ++sleeps;
                                                 onSleep();
                                             },
                                             [this](const std::string& token) { return readyTransitions.contains(token) || everyTransitionReady; },
                                             [this] { ++abandons; }, nullptr, startedAt});
        return requester.run();
    }

    void reset() {
        // Files from an earlier case would otherwise answer the next one. The clock is not set
        // back, so tests compare time differences, not absolute times.
        fs::remove_all(RestartAudioFiles::root());
        replies.clear();
        readyTransitions.clear();
        everyTransitionReady = false;
        guardianAliveAt = -1;
        overshoot = 1;
        startedAt.reset();
        sleeps = abandons = 0;
        // Undoes the probe.set(50, ...) of onSleep(), so a guardian from one case is dead in the
        // next.
        probe.end(50);
    }

    void onSleep() {
        // The count is at least 1 here, so the default of -1 never matches and no guardian
        // appears.
        if (sleeps == guardianAliveAt) {
            // Both files and the probe have to agree on pid 50; a heartbeat without the matching
            // armed pid or a running process does not count as a live guardian.
            RestartAudioFiles::write(50, RestartAudioFiles::root() / guardianToken / "armed.json");
            RestartAudioFiles::write(RestartAudioFiles::Heartbeat{50, clock.wallNow(), 3},
                                     RestartAudioFiles::root() / guardianToken / "heartbeat.json");
            probe.set(50, {});
        }
        auto found = replies.find(sleeps);
        if (found == replies.end()) return;
        // The id is known only once the requester has written its request, so it is read back from
        // disk at reply time.
        const auto request = RestartAudioFiles::read<RestartAudioFiles::Request>(requestFile());
        ASSERT_TRUE(request);
        Json reply = Json::object();
        // Values stay Json rather than strings, so that a case can send a real Boolean.
        for (const auto& [key, value] : found->second) reply[key] = value == Json("$id") ? Json(request->id) : value;
        RestartAudioFiles::writeJson(OrderedJson::parse(reply.dump()), RestartAudioFiles::root() / "reply.json");
    }

    test::ScopedXdgHome home;
    ManualClock clock;
    test::FakeProcessProbe probe;
    std::map<int, std::map<std::string, Json>> replies;
    std::set<std::string> readyTransitions;
    bool everyTransitionReady = false;
    int guardianAliveAt = -1;
    int overshoot = 1;  // how many times longer each sleep lasts than asked (a loaded machine)
    std::optional<MonotonicTime> startedAt;
    int sleeps = 0;
    int abandons = 0;
};

TEST_F(ProtectedRestartRequesterTest, AnswersByTheReplyAndTheProtectionItNames) {
    // A status of 0 means protection was confirmed, 3 that the restart goes unprotected. The
    // sleeps show at which poll the answer was taken.
    struct Case {
        const char* name;
        std::function<void(ProtectedRestartRequesterTest&)> arrange;
        int status;
        int sleeps;
    };
    const std::vector<Case> cases = {
        {"unprotected wins over passthrough",
         [](auto& t) { t.replyAt(1, {{"request", "$id"}, {"unprotected", "true"}, {"passthrough", "true"}}); }, 3, 1},
        {"passthrough needs no check", [](auto& t) { t.replyAt(2, {{"request", "$id"}, {"passthrough", "true"}}); }, 0, 2},
        {"a ready quit-transition service",
         [](auto& t) {
             t.readyTransitions.insert(transition);
             t.replyAt(1, {{"request", "$id"}, {"playback", transition}});
         },
         0, 1},
        {"a guardian that comes alive while polling",
         [](auto& t) {
             t.replyAt(1, {{"request", "$id"}, {"token", guardianToken}});
             // The reply arrives on sleep 1 but the guardian lives from sleep 10, so a named token
             // that is still dead must keep the polling going.
             t.guardianAliveAt = 10;
         },
         0, 10},
    };
    for (const Case& c : cases) {
        reset();
        c.arrange(*this);
        EXPECT_EQ(run(), c.status) << c.name;
        EXPECT_EQ(sleeps, c.sleeps) << c.name;
        EXPECT_EQ(abandons, 0) << c.name;
        EXPECT_TRUE(fs::exists(requestFile())) << c.name << ": the app removes a served request itself";
    }
}

TEST_F(ProtectedRestartRequesterTest, GivesUpOnRepliesThatDoNotCount) {
    struct Case {
        const char* name;
        std::map<std::string, Json> reply;
    };
    const std::vector<Case> cases = {
        {"another request's reply", {{"request", "F0000000-0000-4000-8000-000000000001"}, {"passthrough", "true"}}},
        {"\"True\" is not \"true\"", {{"request", "$id"}, {"passthrough", "True"}}},
        {"a Boolean is not a string", {{"request", "$id"}, {"passthrough", true}}},
        {"a playback value that is not a UUID", {{"request", "$id"}, {"playback", "../quit"}}},
        {"a dead guardian", {{"request", "$id"}, {"token", guardianToken}}},
    };
    for (const Case& c : cases) {
        reset();
        // With every transition reported ready, the "../quit" case can fail only on the form of
        // its value.
        everyTransitionReady = true;
        replyAt(1, c.reply);
        EXPECT_EQ(run(), 3) << c.name;
        // A reply that does not count is no early refusal: the requester polls to the end, 25
        // sleeps of 100 ms for 2.5 s.
        EXPECT_EQ(sleeps, 25) << c.name;
        EXPECT_EQ(abandons, 1) << c.name;
        EXPECT_FALSE(fs::exists(requestFile())) << c.name;
    }

    // A newer request of someone else is left in place.
    reset();
    RestartAudioFiles::Request other{"F0000000-0000-4000-8000-000000000002", clock.wallNow()};
    ProtectedRestartRequester requester({clock, probe,
                                         [&](Duration) {
                                             // The foreign request lands during the last sleep,
                                             // just before the requester gives up and removes its
                                             // own file. It must compare ids first, or it would
                                             // delete this one.
                                             if (++sleeps == 25) RestartAudioFiles::write(other, requestFile());
                                         },
                                         [](const std::string&) { return false; }, [] {}});
    EXPECT_EQ(requester.run(), 3);
    EXPECT_EQ(RestartAudioFiles::read<RestartAudioFiles::Request>(requestFile())->id, other.id);
}

// The asking ends 2.5 s into the role's time on the clock, however long its sleeps last or its
// start took, so that its give-up comes before the 3 s watchdog ends the process.
TEST_F(ProtectedRestartRequesterTest, GivesUpByTheClockBeforeItsWatchdog) {
    // With 100 ms asked per sleep, 25 sleeps fill 2.5 s. At double length 12 sleeps reach 2.4 s,
    // so a 13th is needed and ends at 2.6 s. After a start of 1 s, 1.5 s remain, which is 15
    // sleeps.
    struct Case {
        const char* name;
        int overshoot;
        Duration startedBefore;
        int sleeps;
    };
    const std::vector<Case> cases = {
        {"sleeps as long as asked", 1, Duration::zero(), 25},
        {"every sleep twice as long", 2, Duration::zero(), 13},
        {"a start that took a second", 1, std::chrono::seconds(1), 15},
    };
    for (const Case& c : cases) {
        reset();
        overshoot = c.overshoot;
        // Set after reset(), which clears it.
        startedAt = clock.now() - c.startedBefore;
        const MonotonicTime before = clock.now();
        EXPECT_EQ(run(), 3) << c.name;
        EXPECT_EQ(sleeps, c.sleeps) << c.name;
        // The 100 ms above 2.5 s leave room for a last sleep that begins before the limit and
        // overshoots it.
        EXPECT_LE(clock.now() - before + c.startedBefore, std::chrono::milliseconds(2600)) << c.name;
        EXPECT_EQ(abandons, 1) << c.name;
        EXPECT_FALSE(fs::exists(requestFile())) << c.name;
    }
}

TEST_F(ProtectedRestartRequesterTest, ARequestThatCannotBeWrittenAnswersTwo) {
    fs::create_directories(RestartAudioFiles::root().parent_path());
    // A regular file where the root folder belongs makes writing the request fail, so run()
    // returns before its first sleep.
    test::writeText(RestartAudioFiles::root(), "not a folder");
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(sleeps, 0);
}

TEST(ProtectedRestartRequesterRole, IsTakenWhereverItsFlagStands) {
    // The flag may follow other arguments but has to match as a whole; "=1" makes it a different
    // argument.
    EXPECT_TRUE(ProtectedRestartRequester::isRequested({"--audio-restart-guardian", transition, "--request-protected-restart"}));
    EXPECT_FALSE(ProtectedRestartRequester::isRequested({"--request-protected-restart=1"}));
}

}  // namespace
}  // namespace tessaly
