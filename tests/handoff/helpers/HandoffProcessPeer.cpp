// A second process for the handoff tests that need real processes:
//   watchdog <seconds>...     arms the shared exit watchdog with each value in turn, then waits
//   watchdog-cancel <seconds> arms it, cancels it, waits three times as long, exits 7
//   installer <seconds>       arms the installer handshake watchdog, then waits
//   cleanup                   waits for a line on standard input, runs one protection cleanup
//                             pass, prints "ran" or "skipped" and exits 0; restored controls are
//                             appended as "<uid> <element>" lines to $TESSALY_RESTORE_LOG
#include "foundation/concurrency/Clock.h"
#include "foundation/concurrency/Executor.h"
#include "handoff/core/terminal/TerminalAudioProtection.h"
#include "handoff/core/terminal/TerminalExitWatchdog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace {

[[noreturn]] void waitForever() {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

int runCleanup() {
    using namespace tessaly;
    std::string line;
    std::getline(std::cin, line);
    SerialExecutor queue("local.tessaly.protection-cleanup");
    const char* logPath = std::getenv("TESSALY_RESTORE_LOG");
    const SystemClock clock;
    TerminalAudioProtection::Services services{clock, ProcessIdentityProbe::system(), queue,
                                               TerminalAudioProtection::threadSleep};
    services.restoreControl = [logPath](const RestartNativeVolumeBackup& backup) {
        if (logPath == nullptr) return false;
        std::ofstream log(logPath, std::ios::app);
        log << backup.uid << ' ' << backup.controls.front().element << '\n';
        return static_cast<bool>(log.flush());
    };
    TerminalAudioProtection protection(std::move(services));
    auto gate = protection.makeGate();
    const bool ran = protection.abandonBlocking(*gate, false);
    std::cout << (ran ? "ran" : "skipped") << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    const std::string mode = argv[1];
    if (mode == "watchdog") {
        for (int i = 2; i < argc; ++i) tessaly::TerminalExitWatchdog::shared().arm(std::atof(argv[i]));
        waitForever();
    }
    if (mode == "watchdog-cancel" && argc == 3) {
        const double seconds = std::atof(argv[2]);
        tessaly::TerminalExitWatchdog::shared().arm(seconds);
        tessaly::TerminalExitWatchdog::shared().cancel();
        std::this_thread::sleep_for(std::chrono::duration<double>(3 * seconds));
        return 7;
    }
    if (mode == "installer" && argc == 3) {
        tessaly::TerminalExitWatchdog::installerHandshake().arm(std::atof(argv[2]));
        waitForever();
    }
    if (mode == "cleanup") return runCleanup();
    return 64;
}
