#include "telemetry/TelemetryCrashMarker.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaly {
namespace {

constexpr int kSignalSlots = 32;
constexpr int kSignals[] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGTRAP};

// Written only while arming on the main thread, before any handler can read them.
int marker_fd = -1;
int installed[kSignalSlots];
struct sigaction original[kSignalSlots];
struct sigaction previous[kSignalSlots];
volatile sig_atomic_t handling[kSignalSlots];

bool isMarkerHandler(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == &mark_crash;
}

void armHandlers() {
    for (int signal : kSignals) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) != 0 || isMarkerHandler(current)) continue;
        if (!installed[signal]) {
            original[signal] = current;
            installed[signal] = 1;
        }
        previous[signal] = current;
        struct sigaction marker {};
        sigemptyset(&marker.sa_mask);
        marker.sa_sigaction = &mark_crash;
        marker.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigaction(signal, &marker, nullptr);
    }
}

}  // namespace

int QZInstallCrashMarker(const char* path) {
    if (marker_fd >= 0) return 0;
    // Without blocking: a FIFO planted at the path must not stall the start. It is refused
    // (EINVAL), like anything else that is not a regular file.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        if (errno == ENXIO) errno = EINVAL;  // a FIFO without a reader, or a device
        return -1;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    marker_fd = fd;
    armHandlers();
    return 0;
}

void QZRefreshCrashMarker() {
    if (marker_fd < 0) return;
    armHandlers();
}

void mark_crash(int signal, siginfo_t* info, void* context) {
    if (signal <= 0 || signal >= kSignalSlots) return;
    const bool first = handling[signal] == 0;
    if (first && marker_fd >= 0) {
        static const char kCrashed = '1';
        [[maybe_unused]] ssize_t written = write(marker_fd, &kCrashed, 1);
    }
    // Entered again for the same signal (the handed-on handler re-raised it): go straight to
    // what was there before the marker ever ran, so the chain cannot loop.
    struct sigaction chosen = first ? previous[signal] : original[signal];
    handling[signal] = 1;
    sigaction(signal, &chosen, nullptr);
    if (chosen.sa_handler != SIG_DFL && chosen.sa_handler != SIG_IGN) {
        if (chosen.sa_flags & SA_SIGINFO)
            chosen.sa_sigaction(signal, info, context);
        else
            chosen.sa_handler(signal);
    }
    ::signal(signal, SIG_DFL);
    raise(signal);
}

}  // namespace tessaly
