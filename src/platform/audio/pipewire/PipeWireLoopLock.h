#pragma once

// The layer's lock rule as types: state that belongs to the loop is reached only through
// accessors that take a pipewire::Locked, and only a held LoopLock or the loop thread itself can
// hand one out, so a new path that forgets the lock does not compile. Internal to the layer.

#include <pipewire/thread-loop.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace tessaly::pipewire {

// Proof that the caller holds the loop lock. Neither made nor copied by anyone else.
class Locked {
public:
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    Locked() = default;
    friend class LoopLock;
    friend class LoopThread;
};

// The loop lock, taken for the life of the object (or until unlock()), as std::unique_lock takes
// a mutex. Never on the loop thread, which holds the lock whenever it runs the layer's code.
class LoopLock {
public:
    explicit LoopLock(pw_thread_loop* loop) : loop_(loop) { lock(); }
    ~LoopLock() {
        if (held_) unlock();
    }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

    void lock() {
        pw_thread_loop_lock(loop_);
        held_ = true;
    }
    void unlock() {
        held_ = false;
        pw_thread_loop_unlock(loop_);
    }
    // A proof used after unlock() is a fault of this layer's own: it ends the program rather
    // than let the state be touched unlocked.
    const Locked& locked() const {
        if (!held_) std::abort();
        return proof_;
    }

private:
    pw_thread_loop* loop_;
    bool held_ = false;
    Locked proof_;
};

// Which thread runs the loop, recorded by that thread itself as it first runs (PipeWire 1.4's
// pw_thread_loop_in_thread does not say so reliably for a loop started a moment ago), and handed
// to the thread that stops the loop for good.
class LoopThread {
public:
    // On the loop thread, before any of the layer's callbacks; and on the thread that owns the loop
    // once it has stopped.
    void record() { id_.store(std::this_thread::get_id(), std::memory_order_release); }
    bool recorded() const { return id_.load(std::memory_order_acquire) != std::thread::id(); }
    bool current() const { return id_.load(std::memory_order_acquire) == std::this_thread::get_id(); }
    // For the layer's callbacks, which the loop runs with its lock held; anywhere else a fault of
    // this layer's own, which ends the program.
    const Locked& locked() const {
        if (!current()) std::abort();
        return proof_;
    }

private:
    std::atomic<std::thread::id> id_{};
    Locked proof_;
};

// One concern's state, reached only with the loop lock held.
template <typename State>
class LoopOwned {
public:
    State& operator()(const Locked&) { return state_; }
    const State& operator()(const Locked&) const { return state_; }

private:
    State state_;
};

}  // namespace tessaly::pipewire
