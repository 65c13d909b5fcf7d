// destroyAggregateDevice racing the reconnect a server crash starts, run many times: the IO block
// holds one cycle for 40 ms, so the destroyer's wait for that cycle (made without the loop lock) is
// open while the layer tears the dead connection down. Each run is a child of its own with a fresh
// private PipeWire; a crash shows as a signal. Prints how many runs ended well.
// TESSALY_RACE_RUNS sets the number of runs (100).
#include "PrivatePipeWire.h"

#include "foundation/concurrency/Executor.h"
#include "platform/audio/pipewire/PipeWireAudioHardware.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

using namespace tessaly;
using namespace std::chrono_literals;

namespace {

// One run in this (child) process: 0 when it ended well, 2 when it could not be set up.
int race(test::PrivatePipeWire& server) {
    SystemClock clock;
    SerialExecutor notifications{"local.tessaly.bench.race"};
    PipeWireAudioHardware::Options options;
    options.reconnectInterval = 50ms;
    PipeWireAudioHardware hw(clock, &notifications, options);
    if (!hw.waitUntilReady(10s)) return 2;
    AudioDictionary description;
    description[aggregateKey::uid] = "tessaly-race-bench";
    description[aggregateKey::mainSubDevice] = test::PrivatePipeWire::speakers;
    description[aggregateKey::subDevices] =
        AudioDictionary::array({AudioDictionary{{aggregateKey::subUID, test::PrivatePipeWire::speakers}}});
    description[aggregateKey::taps] = AudioDictionary::array();
    auto aggregate = hw.createAggregateDevice(description);
    if (!aggregate.ok()) return 2;
    std::atomic<int> cycles{0};
    std::atomic<bool> slow{false}, inSlowCycle{false};
    auto proc = hw.createIOProc(aggregate.value, [&](const AudioBufferList&, AudioBufferList&, const AudioTimeStamp&) {
        ++cycles;
        if (slow.exchange(false)) {
            inSlowCycle = true;
            std::this_thread::sleep_for(40ms);
            inSlowCycle = false;
        }
    });
    if (!proc.ok() || hw.startDevice(aggregate.value, proc.value) != status::ok) return 2;
    for (int i = 0; i < 300 && cycles < 20; ++i) std::this_thread::sleep_for(10ms);
    slow = true;
    for (int i = 0; i < 200 && !inSlowCycle; ++i) std::this_thread::sleep_for(1ms);
    std::thread destroyer([&] { hw.destroyAggregateDevice(aggregate.value); });
    std::this_thread::sleep_for(5ms);
    server.killServer();
    destroyer.join();
    return 0;
}

}  // namespace

int main() {
    const char* runsText = std::getenv("TESSALY_RACE_RUNS");
    const int runs = runsText != nullptr ? std::max(1, std::atoi(runsText)) : 100;
    int passed = 0, crashed = 0, unset = 0;
    for (int run = 0; run < runs; ++run) {
        test::PrivatePipeWire server;
        std::string error;
        if (!server.start(error)) {
            std::printf("no private PipeWire: %s\n", error.c_str());
            return 2;
        }
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child == 0) std::_Exit(race(server));
        int wstatus = 0;
        ::waitpid(child, &wstatus, 0);
        if (WIFSIGNALED(wstatus)) {
            ++crashed;
            std::printf("run %d: died of signal %d\n", run, WTERMSIG(wstatus));
        } else if (WEXITSTATUS(wstatus) != 0) {
            ++unset;
        } else {
            ++passed;
        }
    }
    std::printf("destroy racing a server crash: %d of %d runs passed, %d crashed, %d not set up\n", passed, runs, crashed, unset);
    return crashed == 0 ? 0 : 1;
}
