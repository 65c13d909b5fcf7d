// A program that arms the crash marker and then really dies (or quits), so that tests can look
// at what the marker left behind. Test runners install handlers of their own, so the marker is
// never armed inside a test process.
//
//   crash_marker_helper install <marker>          arm, print the result, quit normally
//   crash_marker_helper install-twice <marker>    arm, overwrite the file, arm again, quit
//   crash_marker_helper segv <marker>             arm, then fault on a null pointer
//   crash_marker_helper reporter-abort <marker>   arm, install a reporter's SIGABRT handler,
//                                                 refresh the marker, abort
//   crash_marker_helper prepare <support> [segv]  the start-up step over an empty settings store;
//                                                 prints the stored last crash, then optionally faults

#include "telemetry/SettingsKeys.h"
#include "foundation/Identity.h"
#include "foundation/SettingsDate.h"
#include "foundation/SettingsStore.h"
#include "telemetry/TelemetryCrashMarker.h"
#include "telemetry/TelemetryCrashState.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

void say(const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

[[noreturn]] void faultOnNullPointer() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    std::abort();
}

const char* markerPath = nullptr;

// Stands in for a crash reporter's handler: reports what it was called with and whether the
// marker had already been written when it ran.
void reporterHandler(int signal, siginfo_t* info, void* context) {
    // Signal context: build the line by hand.
    char line[] = "reporter s=00 info=0 context=0 marker=0\n";
    line[11] = static_cast<char>('0' + signal / 10);
    line[12] = static_cast<char>('0' + signal % 10);
    line[19] = info != nullptr && info->si_signo == signal ? '1' : '0';
    line[29] = context != nullptr ? '1' : '0';
    int fd = open(markerPath, O_RDONLY | O_CLOEXEC);
    char first = 0;
    if (fd >= 0 && read(fd, &first, 1) == 1) line[38] = first;
    if (fd >= 0) close(fd);
    [[maybe_unused]] ssize_t written = write(STDOUT_FILENO, line, sizeof line - 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string mode = argv[1];
    const char* path = argv[2];

    if (mode == "install") {
        say("install " + std::to_string(tessaly::QZInstallCrashMarker(path)));
        return 0;
    }
    if (mode == "install-twice") {
        int first = tessaly::QZInstallCrashMarker(path);
        int fd = open(path, O_WRONLY | O_CLOEXEC);
        [[maybe_unused]] ssize_t written = pwrite(fd, "Z", 1, 0);
        close(fd);
        int second = tessaly::QZInstallCrashMarker(path);
        say("install " + std::to_string(first) + " " + std::to_string(second));
        return 0;
    }
    if (mode == "segv") {
        say("install " + std::to_string(tessaly::QZInstallCrashMarker(path)));
        faultOnNullPointer();
    }
    if (mode == "reporter-abort") {
        markerPath = path;
        say("install " + std::to_string(tessaly::QZInstallCrashMarker(path)));
        struct sigaction reporter {};
        sigemptyset(&reporter.sa_mask);
        reporter.sa_sigaction = &reporterHandler;
        reporter.sa_flags = SA_SIGINFO;
        sigaction(SIGABRT, &reporter, nullptr);
        tessaly::QZRefreshCrashMarker();
        std::abort();
    }
    if (mode == "prepare") {
        tessaly::SettingsStore defaults;
        tessaly::RunEnvironment environment{tessaly::BundleInfo{.identifier = tessaly::identity::developmentBundleID}, false};
        auto now = tessaly::wallTimeFromSecondsSince1970(1'800'000'000);
        tessaly::TelemetryCrashState::prepare(environment, path, defaults, now);
        auto stored = tessaly::dateValue(defaults, tessaly::keys::lastCrashAt.name);
        say("lastCrashAt " + (stored ? std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                          stored->time_since_epoch()).count())
                                     : std::string("none")));
        if (argc > 3 && std::strcmp(argv[3], "segv") == 0) faultOnNullPointer();
        return 0;
    }
    return 2;
}
