// The layer's lock rule as types: only a held loop lock or the loop thread hands out the proof
// that state of the loop needs, and a proof asked for anywhere else ends the program.

#include "platform/audio/pipewire/PipeWireAudioHardwareDetail.h"
#include "platform/audio/pipewire/PipeWireLoopLock.h"

#include <pipewire/pipewire.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <type_traits>

namespace tessaly::pipewire {
namespace {

// What does not compile: making or copying a proof, and reaching loop state without one.
static_assert(!std::is_default_constructible_v<Locked>);
static_assert(!std::is_copy_constructible_v<Locked>);
static_assert(!std::is_invocable_v<LoopOwned<int>&>);
static_assert(std::is_invocable_r_v<int&, LoopOwned<int>&, const Locked&>);

// The layer's loop state is reached only through its groups, each asking for the proof: the
// registry mirror, the connection and its counters, the metadata's binding, the taps with the
// holding node, and the aggregates.
using Impl = PipeWireAudioHardware::Impl;
template <typename Group>
constexpr bool needsProof = !std::is_invocable_v<Group&> && std::is_invocable_v<Group&, const Locked&>;
static_assert(needsProof<decltype(Impl::mirror)> && needsProof<decltype(Impl::connection)> &&
              needsProof<decltype(Impl::metadata)> && needsProof<decltype(Impl::tapping)> &&
              needsProof<decltype(Impl::aggregating)> && needsProof<decltype(Impl::targets)> &&
              needsProof<decltype(Impl::echoes)>);
template <typename T>
concept reachesStateUnlocked = requires(T& impl) { impl.nodes; } || requires(T& impl) { impl.taps; } ||
                               requires(T& impl) { impl.aggregates; } || requires(T& impl) { impl.holding; } ||
                               requires(T& impl) { impl.connected; } || requires(T& impl) { impl.core; };
static_assert(!reachesStateUnlocked<Impl>);

class PipeWireLoopLock : public ::testing::Test {
public:
    static void SetUpTestSuite() { pw_init(nullptr, nullptr); }
    void SetUp() override {
        loop = pw_thread_loop_new("tessaly-test-loop", nullptr);
        ASSERT_NE(loop, nullptr);
    }
    void TearDown() override {
        pw_thread_loop_stop(loop);
        pw_thread_loop_destroy(loop);
    }

    pw_thread_loop* loop = nullptr;
};

TEST_F(PipeWireLoopLock, TheHeldLockAndTheLoopThreadHandOutTheProof) {
    LoopOwned<int> state;
    {
        LoopLock first(loop);
        state(first.locked()) = 7;
    }
    // The loop thread names itself from an event of its own, as the layer's loop does.
    LoopThread thread;
    ASSERT_EQ(pw_thread_loop_start(loop), 0);
    struct Call {
        pw_thread_loop* loop;
        LoopThread* thread;
        LoopOwned<int>* state;
        std::atomic<int> seen{0};
    } call{loop, &thread, &state};
    LoopLock held(loop);
    spa_source* started = pw_loop_add_event(pw_thread_loop_get_loop(loop), [](void* data, std::uint64_t) {
        auto* c = static_cast<Call*>(data);
        c->thread->record();
        c->seen.store((*c->state)(c->thread->locked()));
        pw_thread_loop_signal(c->loop, false);
    }, &call);
    pw_loop_signal_event(pw_thread_loop_get_loop(loop), started);
    while (call.seen.load() == 0) pw_thread_loop_wait(loop);
    pw_loop_destroy_source(pw_thread_loop_get_loop(loop), started);
    held.unlock();
    const int seen = call.seen.load();
    EXPECT_EQ(seen, 7);
    EXPECT_FALSE(thread.current()) << "this thread is not the loop's";
}

using PipeWireLoopLockDeathTest = PipeWireLoopLock;

TEST_F(PipeWireLoopLockDeathTest, AProofAfterUnlockOrOffTheLoopThreadEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            LoopLock held(loop);
            held.unlock();
            (void)held.locked();
        },
        "");
    EXPECT_DEATH(
        {
            LoopThread thread;
            std::thread([&] { thread.record(); }).join();
            (void)thread.locked();
        },
        "");
}

}  // namespace
}  // namespace tessaly::pipewire
