#pragma once

#include "foundation/Identity.h"
#include "foundation/concurrency/Executor.h"

namespace tessaly {

// Every executor a program runs work on, built once by its entry point and passed down, so no
// thread is started out of sight and the order in which they stop is the entry point's. Tests
// pass their own (manual and inline ones where the type allows). The serial ones carry the
// labels of Identity.h.
struct Executors {
    // The main thread's event loop.
    Executor& main;
    // Bridge switches, one at a time (identity::processTapLifecycleQueue).
    SerialExecutor& lifecycle;
    // Property listeners of the audio layer (identity::hardwareNotificationsQueue).
    SerialExecutor& notifications;
    // Slow reads that must not hold up the main thread (identity::audioBackgroundQueue).
    SerialExecutor& background;
    // Small file writes, in the order they were asked for (identity::fileWritingQueue).
    SerialExecutor& files;
    // Cleanup of retired bridges (identity::processTapRetirementQueue).
    SerialExecutor& retirement;
};

// A program's own serial queues, one thread each under its label, and the Executors over them and
// the given main thread. The queues are declared first so that they outlive the view of them.
struct OwnedExecutors {
    explicit OwnedExecutors(Executor& mainThread)
        : executors{mainThread, lifecycle, notifications, background, files, retirement} {}
    OwnedExecutors(const OwnedExecutors&) = delete;
    OwnedExecutors& operator=(const OwnedExecutors&) = delete;

    SerialExecutor lifecycle{identity::processTapLifecycleQueue};
    SerialExecutor notifications{identity::hardwareNotificationsQueue};
    SerialExecutor background{identity::audioBackgroundQueue};
    SerialExecutor files{identity::fileWritingQueue};
    SerialExecutor retirement{identity::processTapRetirementQueue};
    Executors executors;
};

}  // namespace tessaly
