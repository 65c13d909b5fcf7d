#pragma once

#include "foundation/Lifetime.h"
#include "foundation/concurrency/Scheduler.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace tessaly {

// Keeps the paired Bluetooth devices current while a view that lists them is on screen (the
// settings window's Devices tab, the quick panel's expanded output list): while it runs, one
// refresh at once and the next 2 s after each refresh has finished (not at a fixed rate).
// Stopping abandons the refresh under way (its completion is ignored) and the pending wait;
// starting again refreshes at once. Main thread.
class BluetoothRefreshLoop {
public:
    static constexpr Duration interval = std::chrono::seconds(2);
    // Starts one refresh; the callback runs when it has finished.
    using Refresh = std::function<void(std::function<void()> done)>;

    BluetoothRefreshLoop(Scheduler& scheduler, Refresh refresh);
    BluetoothRefreshLoop(const BluetoothRefreshLoop&) = delete;
    BluetoothRefreshLoop& operator=(const BluetoothRefreshLoop&) = delete;

    // Does nothing while running.
    void start();
    void stop();
    bool isRunning() const { return running_; }

private:
    void runOnce(std::uint64_t generation);

    Scheduler& scheduler_;
    Refresh refresh_;
    bool running_ = false;
    // Completions and waits of an earlier run carry an older generation and end there.
    std::uint64_t generation_ = 0;
    OwnedTimer wait_;
    // Last: a completion that arrives after destruction does nothing.
    Lifetime lifetime_;
};

}  // namespace tessaly
