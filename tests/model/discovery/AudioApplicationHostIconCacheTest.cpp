/*
 * Exercises a cache that finds the host application of audio processes in the background and
 * answers from memory meanwhile. A query returns what is already confirmed and starts the lookups
 * that are due; the lookup runs on one manual executor and its result is delivered on another. The
 * fixture scripts time, process starts and hosts, so each test decides exactly when a step
 * happens. Tests therefore follow a pattern of query, settle and query again, and most rules
 * concern what changes between those calls: time, the process behind an identifier, or the cache's
 * own lifetime.
 */
#include "model/discovery/AudioApplicationHostIconCache.h"

#include "platform/processes/ScriptedProcessInformation.h"
#include "platform/desktop/workspace/ScriptedWorkspace.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using Pids = std::vector<std::int32_t>;

// Owns everything the cache depends on. Each test gets a fresh fixture, so no entry, recorded
// lookup or clock reading carries over.
class HostIconCacheTest : public ::testing::Test {
protected:
    HostIconCacheTest() {
        // Identifiers 2 to 999 get a readable start, so tests can use them without setup.
        // Identifier 1 is left out, which the group test relies on.
        for (std::int32_t pid = 2; pid < 1000; ++pid) processes.setProcess(pid, {std::nullopt, 1, token(pid)});
    }

    // The generation stands for a new process under an old identifier: token(50) is 1050:0 and
    // token(50, 1) is 1050:1, so the cache can tell the two apart.
    static std::string token(std::int32_t pid, int generation = 0) {
        return std::to_string(1000 + pid) + ":" + std::to_string(generation);
    }

    // Runs the lookups that were started, then delivers their results on the "main thread".
    void settle() {
        // The order matters, because a lookup hands its result to mainThread only once it has run.
        // The other way round, fresh results would stay queued.
        background.runAll();
        mainThread.runAll();
    }

    ManualClock clock;
    ScriptedProcessInformation processes;
    ScriptedWorkspace workspace;
    ManualExecutor background;
    ManualExecutor mainThread;
    std::map<std::int32_t, std::string> hosts;  // what the lookup finds
    std::vector<std::int32_t> lookups;          // which processes it was asked about
    // Declared last, so it is built after the objects it uses and destroyed before them. The
    // lookup reads hosts when it runs, not when it is requested, so a test can still change the
    // answer in between.
    std::unique_ptr<AudioApplicationHostIconCache> cache = std::make_unique<AudioApplicationHostIconCache>(
        clock, processes, workspace, background, mainThread, [this](std::int32_t pid) -> std::optional<std::string> {
            lookups.push_back(pid);
            auto host = hosts.find(pid);
            if (host == hosts.end()) return std::nullopt;
            return host->second;
        });
};

// An empty group must not count as one whose processes all agree.
TEST_F(HostIconCacheTest, EmptyGroupsAnswerNothingAndStartNothing) {
    EXPECT_EQ(cache->icon({}), nullptr);
    EXPECT_EQ(cache->applicationURL({}), std::nullopt);
    EXPECT_TRUE(cache->confirmedHosts({}).empty());
    EXPECT_EQ(background.pendingCount(), 0u);
    EXPECT_EQ(cache->pendingCount(), 0);
}

TEST_F(HostIconCacheTest, AnswersOnceALookupCompletedAndKeepsTheIcon) {
    hosts[40] = "/Applications/Corvid.app";
    // The repeated identifier leads to one lookup, not two.
    EXPECT_EQ(cache->icon({40, 40}), nullptr);  // nothing has completed yet
    EXPECT_EQ(cache->pendingCount(), 1);
    settle();
    EXPECT_EQ(cache->pendingCount(), 0);

    auto icon = cache->icon({40});
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->path(), "/Applications/Corvid.app");
    // The same icon object comes back, so callers can compare pointers; the single icon load
    // checked at the end confirms that it was not loaded again.
    EXPECT_EQ(cache->icon({40}), icon);
    EXPECT_EQ(cache->applicationURL({40}), "/Applications/Corvid.app");
    EXPECT_EQ(cache->confirmedHosts({40, 41}), (std::map<std::int32_t, std::string>{{40, "/Applications/Corvid.app"}}));
    settle();
    EXPECT_EQ(lookups, (std::vector<std::int32_t>{40, 41}));  // confirmedHosts started the one for 41
    EXPECT_EQ(workspace.iconLoads(), 1);
}

TEST_F(HostIconCacheTest, AtMostFourLookupsRunAndTheLowestIdentifiersGoFirst) {
    cache->icon({15, 14, 13, 12, 11});
    EXPECT_EQ(cache->pendingCount(), 4);
    // All four slots are taken, so this request is dropped and not queued. Process 15 is looked up
    // only because it is asked for again after settling.
    cache->icon({15});
    EXPECT_EQ(cache->pendingCount(), 4);
    settle();
    EXPECT_EQ(lookups, (std::vector<std::int32_t>{11, 12, 13, 14}));

    cache->icon({15});
    settle();
    EXPECT_EQ(lookups.back(), 15);
    EXPECT_EQ(cache->pendingCount(), 0);
}

TEST_F(HostIconCacheTest, EachProcessIsLookedUpAtMostOnceAMinute) {
    cache->applicationURL({20});
    settle();
    EXPECT_EQ(cache->applicationURL({20}), std::nullopt);  // no host found: remembered as such
    // The limit is exclusive: at exactly 60 s the entry still counts as fresh, and one nanosecond
    // later a new lookup starts. Failed lookups obey it too, otherwise a process without a host
    // would be looked up on every query.
    clock.advance(60s);
    cache->icon({20});
    EXPECT_EQ(background.pendingCount(), 0u);

    hosts[20] = "/Applications/Corvid.app";
    clock.advance(1ns);
    cache->icon({20});
    EXPECT_EQ(background.pendingCount(), 1u);
    settle();
    EXPECT_EQ(cache->applicationURL({20}), "/Applications/Corvid.app");
    EXPECT_EQ(lookups, (std::vector<std::int32_t>{20, 20}));
}

TEST_F(HostIconCacheTest, ARefreshKeepsTheIconUnlessTheHostChanged) {
    hosts[30] = "/Applications/Corvid.app";
    cache->icon({30});
    settle();
    auto first = cache->icon({30});

    clock.advance(61s);
    EXPECT_EQ(cache->icon({30}), first);  // refreshing: the previous answer is served meanwhile
    settle();
    // The refresh found the same host, so the same icon object stays. Over the whole test only two
    // icons are loaded, one for each distinct host.
    EXPECT_EQ(cache->icon({30}), first);

    hosts[30] = "/Applications/Other.app";
    clock.advance(61s);
    cache->icon({30});
    settle();
    auto second = cache->icon({30});
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->path(), "/Applications/Other.app");
    EXPECT_EQ(workspace.iconLoads(), 2);
}

TEST_F(HostIconCacheTest, AReusedIdentifierDropsTheOldAnswerAndTheOldLookup) {
    hosts[50] = "/Applications/Corvid.app";
    cache->icon({50});
    settle();
    ASSERT_NE(cache->icon({50}), nullptr);

    // Another process gets identifier 50 while a refresh for the old one runs.
    clock.advance(61s);
    cache->icon({50});
    processes.setProcess(50, {std::nullopt, 1, token(50, 1)});
    hosts[50] = "/Applications/Newer.app";
    // The start token no longer matches, so the old answer is withheld at once. A second lookup
    // starts beside the outdated refresh, which still holds its slot, hence two pending.
    EXPECT_EQ(cache->icon({50}), nullptr);
    EXPECT_EQ(cache->pendingCount(), 2);
    settle();
    // The outdated lookup must release its slot as well, or the limit of four would gradually be
    // used up.
    EXPECT_EQ(cache->pendingCount(), 0);
    EXPECT_EQ(cache->applicationURL({50}), "/Applications/Newer.app");
}

TEST_F(HostIconCacheTest, GroupsAnswerOnlyWhenEveryProcessAgrees) {
    hosts[60] = "/Applications/Corvid.app";
    hosts[61] = "/Applications/Corvid.app";
    hosts[62] = "/Applications/Other.app";
    processes.setProcess(63, {std::nullopt, 1, std::nullopt});  // its start cannot be read
    cache->confirmedHosts({60, 61, 62, 63});
    settle();

    EXPECT_NE(cache->icon({60, 61}), nullptr);
    EXPECT_EQ(cache->applicationURL({61, 60}), "/Applications/Corvid.app");
    // Each group pairs the confirmed 60 with one process that spoils it: another host, an
    // identifier without process information, an unreadable start, and one not looked up before.
    for (const Pids& group : {Pids{60, 62}, Pids{60, 1}, Pids{60, 63}, Pids{60, 64}}) {
        EXPECT_EQ(cache->icon(group), nullptr);
        EXPECT_EQ(cache->applicationURL(group), std::nullopt);
    }
    // Unlike the group queries, this one judges each process by itself: differing hosts are both
    // reported, and unconfirmed processes are simply left out.
    EXPECT_EQ(cache->confirmedHosts({60, 62, 63, 1}),
              (std::map<std::int32_t, std::string>{{60, "/Applications/Corvid.app"}, {62, "/Applications/Other.app"}}));

    processes.removeProcess(60);  // ended: its entry no longer answers
    EXPECT_EQ(cache->applicationURL({60}), std::nullopt);
}

TEST_F(HostIconCacheTest, AnAnswerIsKeptOnlyWhenTheProcessIsConfirmedAfterTheLookup) {
    hosts[71] = "/Applications/Corvid.app";
    cache->icon({71});
    processes.removeProcess(71);  // unreadable while the lookup finishes
    settle();
    // The same start token returns, so the missing answer below shows that the result was
    // discarded on delivery and not merely hidden by a mismatch.
    processes.setProcess(71, {std::nullopt, 1, token(71)});
    EXPECT_EQ(cache->applicationURL({71}), std::nullopt);
    clock.advance(61s);
    cache->icon({71});
    settle();
    EXPECT_EQ(cache->applicationURL({71}), "/Applications/Corvid.app");
}

TEST_F(HostIconCacheTest, ALargeTableIsPrunedOfOldSettledEntries) {
    // Settling after each request keeps the limit of four from dropping any and leaves every entry
    // settled, as pruning requires.
    auto lookUpEach = [&](std::int32_t from, std::int32_t to) {
        for (std::int32_t pid = from; pid < to; ++pid) {
            cache->icon({pid});
            settle();
        }
    };
    lookUpEach(100, 200);  // 100 entries
    clock.advance(100s);
    lookUpEach(200, 240);  // 40 more, 140 in all
    clock.advance(30s);
    EXPECT_EQ(cache->entryCount(), 140u);

    // The first hundred entries are 100 + 30 = 130 s old, the other forty only 30 s. So 140 - 100
    // + 1 new entry leaves 41.
    cache->icon({900});  // above the threshold: the first hundred are 130 s old and go
    EXPECT_EQ(cache->entryCount(), 41u);
    cache->icon({901});  // below it now: nothing is pruned
    EXPECT_EQ(cache->entryCount(), 42u);
}

TEST_F(HostIconCacheTest, ALookupCompletingAfterTheCacheIsGoneIsDropped) {
    hosts[80] = "/Applications/Corvid.app";
    cache->icon({80});
    // The background task is still queued here, so it runs after the cache is destroyed and must
    // not touch it.
    cache.reset();
    settle();
    EXPECT_EQ(lookups, (std::vector<std::int32_t>{80}));  // the lookup already started still ran
    EXPECT_EQ(workspace.iconLoads(), 0);                 // but its answer reached no cache
    EXPECT_EQ(mainThread.pendingCount(), 0u);
}

}  // namespace
}  // namespace tessaly
