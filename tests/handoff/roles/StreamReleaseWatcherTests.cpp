#include "handoff/roles/StreamReleaseWatcher.h"

#include "FakeHelperLauncher.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unistd.h>

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using Keeper = StreamReleaseWatcher::Keeper;

class ReleaseWatcherKeeper : public testing::Test {
protected:
    ManualScheduler scheduler;
    test::FakeHelperLauncher launcher;
};

TEST_F(ReleaseWatcherKeeper, StartsTheWatcherAtOnceInASessionOfItsOwnWatchingThisProcess) {
    Keeper keeper(launcher, scheduler);
    ASSERT_EQ(launcher.launches.size(), 1u);
    EXPECT_TRUE(launcher.ownSession.front());
    const std::vector<std::string>& arguments = launcher.launches.front();
    EXPECT_EQ(arguments.back(), std::to_string(::getpid()));
    EXPECT_NE(arguments.at(1).find(StreamReleaseWatcher::roleArgument), std::string::npos) << arguments.at(1);
    scheduler.advance(60s);
    EXPECT_EQ(launcher.launches.size(), 1u) << "started again while it runs";
}

TEST_F(ReleaseWatcherKeeper, StartsItAgainWithinALookOnceItEnded) {
    Keeper keeper(launcher, scheduler);
    scheduler.advance(30s);
    launcher.running.clear();
    scheduler.advance(Keeper::lookEvery);
    ASSERT_EQ(launcher.launches.size(), 2u);
    EXPECT_TRUE(launcher.ownSession.back());
    // One that ends again after a long life is started again as promptly.
    scheduler.advance(30s);
    launcher.running.clear();
    scheduler.advance(Keeper::lookEvery);
    EXPECT_EQ(launcher.launches.size(), 3u);
}

// A watcher that stands still would give nothing back: another takes its place at once.
TEST_F(ReleaseWatcherKeeper, StartsAnotherBesideOneThatStandsStill) {
    Keeper keeper(launcher, scheduler);
    scheduler.advance(30s);
    const pid_t first = launcher.nextPid - 1;
    launcher.stopped.insert(first);
    scheduler.advance(Keeper::lookEvery);
    EXPECT_EQ(launcher.launches.size(), 1u) << "a single look is no stop (a debugger's step)";
    scheduler.advance(Keeper::lookEvery);
    ASSERT_EQ(launcher.launches.size(), 2u);
    // The new one is kept; the stopped one is not looked after any more.
    scheduler.advance(60s);
    EXPECT_EQ(launcher.launches.size(), 2u);
}

// A watcher that cannot run (a broken installation) is not started every half second for good.
TEST_F(ReleaseWatcherKeeper, WaitsLongerEachTimeOneEndsSoonAfterItsStartUpToALimit) {
    launcher.startsRunning = false;
    Keeper keeper(launcher, scheduler);
    std::vector<Duration> waits;
    MonotonicTime last = scheduler.now();
    while (waits.size() < 10 && scheduler.runNext()) {
        if (launcher.launches.size() == waits.size() + 2) {
            waits.push_back(scheduler.now() - last);
            last = scheduler.now();
        }
    }
    ASSERT_EQ(waits.size(), 10u);
    for (std::size_t i = 1; i < waits.size(); ++i) {
        EXPECT_GE(waits[i], std::min<Duration>(waits[i - 1], Keeper::longestWait)) << i;
        EXPECT_LE(waits[i], Keeper::longestWait) << i;
    }
    EXPECT_EQ(waits.back(), Keeper::longestWait);
    // Launches that fail outright are tried again the same way.
    launcher.failLaunch = true;
    const std::size_t before = launcher.launches.size();
    scheduler.advance(Keeper::longestWait);
    EXPECT_EQ(launcher.launches.size(), before + 1);
}

// What the watcher keeps silent while the app stands still: the app's own reading of its mutes.
TEST(StreamReleaseWatcherSettings, NamesTheApplicationsMutedAsTheAppReadsThem) {
    struct Case {
        const char* text;
        std::set<std::string> muted;
    };
    const Case cases[] = {
        {R"({"applicationMuted": {"org.example.Chatter": true, "org.example.Melody": false}})", {"org.example.Chatter"}},
        {R"({"applicationMuted": {"a": 1, "b": 0, "c": 0.5, "d": "true"}})", {"a", "c"}},
        {R"({"applicationVolumes": {"a": 0.5}})", {}},
        {R"({"applicationMuted": [true]})", {}},
        {R"({"applicationMuted": {"a": true})", {}},  // cut short
        {R"([{"applicationMuted": {"a": true}}])", {}},
        {"", {}},
    };
    for (const Case& row : cases) EXPECT_EQ(StreamReleaseWatcher::mutedApplications(row.text), row.muted) << row.text;
}

}  // namespace
}  // namespace tessaly
