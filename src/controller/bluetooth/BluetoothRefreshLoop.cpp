/*
 * Repeats a refresh by chaining: each completion sets a timer and the timer starts the next
 * refresh, as long as their generation is still current.
 */
#include "controller/bluetooth/BluetoothRefreshLoop.h"

namespace tessaly {

BluetoothRefreshLoop::BluetoothRefreshLoop(Scheduler& scheduler, Refresh refresh)
    : scheduler_(scheduler), refresh_(std::move(refresh)) {}

void BluetoothRefreshLoop::start() {
    if (running_) return;
    running_ = true;
    runOnce(++generation_);
}

void BluetoothRefreshLoop::stop() {
    running_ = false;
    // Outdates a refresh still under way, which cancelling the timer cannot reach.
    ++generation_;
    wait_.cancel();
}

void BluetoothRefreshLoop::runOnce(std::uint64_t generation) {
    refresh_(lifetime_.guard([this, generation] {
        if (generation != generation_) return;
        wait_ = scheduler_.after(interval, [this, generation] {
            if (generation == generation_) runOnce(generation);
        });
    }));
}

}  // namespace tessaly
