// Starts a child with QProcess while a second thread runs, then hands a value from the main thread
// to that thread: "unlocked" with no synchronisation at all (the thread sanitizer must report it),
// "locked" under one mutex (it must not). Before programs of a thread sanitizer build started their
// children as forked copies, the first went unreported and the second's lock went unseen.

#include <QCoreApplication>
#include <QProcess>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <thread>

namespace {

std::mutex guard;
long handed = 0;
// Relaxed on purpose: the sanitizer sees no ordering in it, so only the mutex can order the hand-over.
std::atomic<bool> written{false};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode != "locked" && mode != "unlocked") {
        std::fprintf(stderr, "usage: %s locked|unlocked\n", argv[0]);
        return 2;
    }
    const bool locked = mode == "locked";

    std::thread reader([locked] {
        while (!written.load(std::memory_order_relaxed)) std::this_thread::yield();
        long seen = 0;
        if (locked) {
            std::lock_guard lock(guard);
            seen = handed;
        } else {
            seen = handed;
        }
        std::printf("read %ld\n", seen);
    });

    QProcess child;
    child.start(QStringLiteral("/bin/true"), {});
    if (!child.waitForFinished(30000) || child.exitStatus() != QProcess::NormalExit) {
        std::fprintf(stderr, "the child did not run\n");
        written.store(true, std::memory_order_relaxed);
        reader.join();
        return 3;
    }

    if (locked) {
        std::lock_guard lock(guard);
        handed = 42;
    } else {
        handed = 42;
    }
    written.store(true, std::memory_order_relaxed);
    reader.join();
    return 0;
}
