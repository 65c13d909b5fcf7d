#include "controller/bluetooth/BluetoothRefreshLoop.h"

namespace tessaly {

BluetoothRefreshLoop::BluetoothRefreshLoop(Scheduler& scheduler, Refresh refresh)
    : scheduler_(scheduler), refresh_(std::move(refresh)) {}

BluetoothRefreshLoop::~BluetoothRefreshLoop() {
    wait_.cancel();
}

void BluetoothRefreshLoop::start() {
    if (running_) return;
    running_ = true;
    runOnce(++generation_);
}

void BluetoothRefreshLoop::stop() {
    running_ = false;
    ++generation_;
    wait_.cancel();
}

void BluetoothRefreshLoop::runOnce(std::uint64_t generation) {
    std::weak_ptr<bool> alive = alive_;
    refresh_([this, alive, generation] {
        if (alive.expired() || generation != generation_) return;
        wait_ = scheduler_.after(interval, [this, alive, generation] {
            if (!alive.expired() && generation == generation_) runOnce(generation);
        });
    });
}

}  // namespace tessaly
