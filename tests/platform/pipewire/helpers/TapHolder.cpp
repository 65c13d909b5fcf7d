// A program that holds what the engine holds over PipeWire, for the crash tests: a muted tap per
// given pid and an aggregate device over the given output with a started IO proc that plays the
// taps through. It writes READY_FILE once everything is in place, then waits to be killed.
//
// It writes READY_FILE.connected once connected with its holding node prepared, as the app does
// at start. With --stop-at=POINT it halts at that point of its set-up (connected, tap1, tap2, ...,
// aggregate, ioproc, ready) and writes READY_FILE.POINT, so that a test can kill it there on any
// machine, however fast the set-up runs.
//
//   tessaly_test_tap_holder [--stop-at=POINT] READY_FILE OUTPUT_UID PID...

#include "foundation/text/Uuid.h"
#include "platform/audio/pipewire/PipeWireAudioHardware.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

using namespace tessaly;
using namespace std::chrono_literals;

namespace {

[[noreturn]] void waitToBeKilled() {
    for (;;) pause();
}

}  // namespace

int main(int argc, char* argv[]) {
    std::string stopAt;
    if (argc > 1 && std::string(argv[1]).starts_with("--stop-at=")) {
        stopAt = std::string(argv[1]).substr(std::string("--stop-at=").size());
        --argc;
        ++argv;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: tessaly_test_tap_holder [--stop-at=POINT] READY_FILE OUTPUT_UID PID...\n");
        return 2;
    }
    const std::string readyFile = argv[1];
    auto reached = [&](const std::string& point) {
        if (point == "ready") {
            std::ofstream(readyFile) << "ready\n";
        } else if (point == "connected" || point == stopAt) {
            std::ofstream(readyFile + "." + point) << point << "\n";
        }
        if (point == stopAt) waitToBeKilled();
    };
    SystemClock clock;
    PipeWireAudioHardware hardware(clock, nullptr, PipeWireAudioHardware::Options{});
    if (!hardware.waitUntilReady(30s) || hardware.prepareProcessTaps() != status::ok) return 1;
    reached("connected");
    const std::string output = argv[2];

    AudioDictionary taps = AudioDictionary::array();
    for (int i = 3; i < argc; ++i) {
        AudioObjectID process = 0;
        for (int attempt = 0; attempt < 3000 && process == 0; ++attempt) {
            process = hardware.property<std::uint32_t>(systemObject, {selector::translatePIDToProcessObject},
                                                       static_cast<std::int32_t>(std::atoi(argv[i])))
                          .value;
            if (process == 0) std::this_thread::sleep_for(10ms);
        }
        TapDescription tap = TapDescription::stereoMixdownOf({process});
        tap.uuid = uuid::makeV4();
        tap.muteBehavior = TapMuteBehavior::muted;
        if (!hardware.createProcessTap(tap).ok()) return 1;
        taps.push_back(AudioDictionary{{aggregateKey::subUID, tap.uuid}});
        reached("tap" + std::to_string(i - 2));
    }
    AudioDictionary description;
    description[aggregateKey::uid] = "tessaly-test-holder-" + std::to_string(getpid());
    description[aggregateKey::mainSubDevice] = output;
    description[aggregateKey::subDevices] = AudioDictionary::array({AudioDictionary{{aggregateKey::subUID, output}}});
    description[aggregateKey::taps] = std::move(taps);
    AudioResult<AudioObjectID> aggregate = hardware.createAggregateDevice(description);
    if (!aggregate.ok()) return 1;
    reached("aggregate");
    // Every tap at unity onto the first two channels.
    AudioResult<AudioIOProcID> proc = hardware.createIOProc(
        aggregate.value, [](const AudioBufferList& input, AudioBufferList& out, const AudioTimeStamp&) {
            for (const AudioBuffer& tap : input) {
                for (std::uint32_t f = 0; f < tap.frameCount() && out.count >= 2; ++f) {
                    out[0].data[f] += tap.data[2 * f];
                    out[1].data[f] += tap.data[2 * f + 1];
                }
            }
        });
    if (!proc.ok()) return 1;
    reached("ioproc");
    if (hardware.startDevice(aggregate.value, proc.value) != status::ok) return 1;
    reached("ready");
    waitToBeKilled();
}
