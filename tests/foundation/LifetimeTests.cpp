#include "foundation/concurrency/Executor.h"
#include "foundation/Lifetime.h"
#include "foundation/PendingOperation.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace tessaly;

namespace {

// ---- Lifetime: a guarded callback runs only while its owner lives.

struct GuardCase {
    std::string name;
    bool ownerGoneFirst;
    bool withOrphaned;
    bool expectRan;
    bool expectOrphaned;
};

class LifetimeGuard : public testing::TestWithParam<GuardCase> {};

TEST_P(LifetimeGuard, RunsOnlyWhileTheOwnerLives) {
    const GuardCase& row = GetParam();
    std::optional<int> ranWith;
    bool orphaned = false;
    std::function<void(int)> callback;
    {
        auto owner = std::make_unique<Lifetime>();
        auto work = [&](int value) { ranWith = value; };
        // Stored as std::function, as schedulers and executors keep it, and copied once more.
        callback = row.withOrphaned ? std::function<void(int)>(owner->guard(work, [&] { orphaned = true; }))
                                    : std::function<void(int)>(owner->guard(work));
        auto copy = callback;
        callback = copy;
        if (row.ownerGoneFirst) owner.reset();
        callback(7);
    }
    EXPECT_EQ(ranWith.has_value(), row.expectRan);
    if (row.expectRan) {
        EXPECT_EQ(*ranWith, 7);
    }
    EXPECT_EQ(orphaned, row.expectOrphaned);
}

// The orphaned path that takes the callback's arguments gets them: what was made for an owner
// that is gone can be let go of.
TEST(LifetimeGuard, TheOrphanedPathGetsTheArgumentsWhenItTakesThem) {
    std::optional<int> orphanedWith;
    std::function<void(int)> callback;
    {
        Lifetime owner;
        callback = owner.guard([](int) { ADD_FAILURE() << "ran after its owner"; }, [&](int value) { orphanedWith = value; });
    }
    callback(7);
    EXPECT_EQ(orphanedWith, 7);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LifetimeGuard,
    testing::Values(GuardCase{"OwnerAliveRunsWithItsArguments", false, false, true, false},
                    GuardCase{"OwnerGoneSkips", true, false, false, false},
                    GuardCase{"OwnerAliveSkipsTheOrphanedPath", false, true, true, false},
                    GuardCase{"OwnerGoneRunsTheOrphanedPathInstead", true, true, false, true}),
    [](const testing::TestParamInfo<GuardCase>& info) { return info.param.name; });

// The shape the guard exists for: an object posts work to a later turn and is destroyed before it.
TEST(Lifetime, WorkQueuedByADestroyedOwnerNeverTouchesIt) {
    struct Owner {
        explicit Owner(Executor& executor) { executor.post(lifetime.guard([this] { ++*ran; })); }
        std::shared_ptr<int> ran = std::make_shared<int>(0);
        Lifetime lifetime;
    };
    ManualExecutor later;
    auto kept = std::make_unique<Owner>(later);
    auto dropped = std::make_unique<Owner>(later);
    const std::shared_ptr<int> droppedRan = dropped->ran;
    dropped.reset();
    EXPECT_EQ(later.runAll(), 2u);
    EXPECT_EQ(*kept->ran, 1);
    EXPECT_EQ(*droppedRan, 0);
}

// A job still queued when its executor goes may post again from its destructor (a bridge's
// deleter handing the bridge back): that work is released, not pushed into the dying queue.
TEST(ManualExecutorTest, DestroyingReleasesWorkPostedByDroppedJobs) {
    auto resource = std::make_shared<int>(7);
    const std::weak_ptr<int> watched = resource;
    {
        ManualExecutor executor;
        struct PostsOnDestruction {
            ManualExecutor* executor;
            std::shared_ptr<int> resource;
            PostsOnDestruction(ManualExecutor* e, std::shared_ptr<int> r) : executor(e), resource(std::move(r)) {}
            PostsOnDestruction(PostsOnDestruction&& other) noexcept
                : executor(std::exchange(other.executor, nullptr)), resource(std::move(other.resource)) {}
            PostsOnDestruction(const PostsOnDestruction& other) = default;
            ~PostsOnDestruction() {
                if (executor != nullptr && resource) executor->post([kept = std::move(resource)] {});
            }
        };
        executor.post([job = std::make_shared<PostsOnDestruction>(&executor, std::move(resource))] {});
        EXPECT_EQ(executor.pendingCount(), 1u);
    }
    EXPECT_TRUE(watched.expired()) << "the work posted while closing was released";
}

// ---- PendingOperation: waiters run once, each on its own executor, after the end.

struct BarrierCase {
    std::string name;
    int waitersBefore;  // registered before finish()
    int waitersAfter;   // registered after finish()
    int finishCalls;
};

class PendingOperationBarrier : public testing::TestWithParam<BarrierCase> {};

TEST_P(PendingOperationBarrier, PostsEveryWaiterOnceToItsExecutorAfterTheEnd) {
    const BarrierCase& row = GetParam();
    PendingOperation operation;
    std::vector<std::unique_ptr<ManualExecutor>> executors;
    std::vector<int> runs;
    auto addWaiter = [&] {
        executors.push_back(std::make_unique<ManualExecutor>());
        runs.push_back(0);
        const std::size_t index = runs.size() - 1;
        operation.whenFinished(*executors.back(), [&runs, index] { ++runs[index]; });
    };

    for (int i = 0; i < row.waitersBefore; ++i) addWaiter();
    for (auto& executor : executors) EXPECT_EQ(executor->pendingCount(), 0u) << "nothing runs before the end";
    EXPECT_EQ(operation.isFinished(), false);
    for (int i = 0; i < row.finishCalls; ++i) operation.finish();
    for (int i = 0; i < row.waitersAfter; ++i) addWaiter();

    EXPECT_EQ(operation.isFinished(), row.finishCalls > 0);
    for (std::size_t i = 0; i < executors.size(); ++i) {
        const bool due = row.finishCalls > 0;
        EXPECT_EQ(executors[i]->runAll(), due ? 1u : 0u) << "waiter " << i;
        EXPECT_EQ(runs[i], due ? 1 : 0) << "waiter " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PendingOperationBarrier,
    testing::Values(BarrierCase{"UnfinishedHoldsItsWaiters", 2, 0, 0},
                    BarrierCase{"FinishReleasesEveryWaiter", 3, 0, 1},
                    BarrierCase{"WaiterAfterTheEndIsPostedAtOnce", 0, 2, 1},
                    BarrierCase{"SecondFinishRunsNothingAgain", 2, 1, 2}),
    [](const testing::TestParamInfo<BarrierCase>& info) { return info.param.name; });

}  // namespace
