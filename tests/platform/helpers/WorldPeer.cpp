// A second process on a shared audio world, driven line by line by the platform tests:
//
//   tessaly_world_peer <world file>
//
// Each command answers one line once it is done: "ok ..." or "failed ...".
//   tap <bundleID>                      a muting process tap of that application: "ok <tap id> <uuid>"
//   aggregate <device uid> <tap uuid>   a private aggregate device on it: "ok <device id>"
//   play <device id> <mode> [frames]    an IO proc, started: mode silence | copy | ramp-up | ramp-down
//                                       (the tap input scaled from 0 to 1, or 1 to 0, over `frames`
//                                       frames of sample time): "ok <proc id>"
//   stamps                              sample and host time of every cycle its IO proc saw
//   set-volume <device uid> <value>     the device's main volume
//   listen-volume <device uid>          counts notices of the main volume; "count" prints them
//   hold-lock                           takes the world lock and keeps it: "locked"

#include "foundation/concurrency/Clock.h"
#include "foundation/text/Uuid.h"
#include "platform/audio/SharedAudioWorld.h"
#include "platform/audio/SimulatedAudioHardware.h"

#include <atomic>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace tessaly;

namespace {

struct Stamp {
    double sampleTime;
    std::uint64_t hostTime;
};

constexpr std::size_t maxStamps = 4096;
Stamp stamps[maxStamps];
std::atomic<std::size_t> stampCount{0};

AudioIOBlock blockFor(const std::string& mode, double frames) {
    return [mode, frames](const AudioBufferList& input, AudioBufferList& output, const AudioTimeStamp& time) {
        std::size_t index = stampCount.load();
        if (index < maxStamps) {
            stamps[index] = {time.sampleTime, time.hostTime};
            stampCount.store(index + 1);
        }
        if (mode == "silence" || input.count == 0 || output.count == 0) return;
        const AudioBuffer& in = input[0];
        AudioBuffer& out = output[0];
        std::uint32_t count = std::min(in.frameCount(), out.frameCount());
        std::uint32_t channels = std::min(in.channels, out.channels);
        for (std::uint32_t f = 0; f < count; ++f) {
            double position = std::clamp((time.sampleTime + f) / frames, 0.0, 1.0);
            float gain = mode == "ramp-up" ? static_cast<float>(position)
                         : mode == "ramp-down" ? static_cast<float>(1.0 - position)
                                               : 1.0f;
            for (std::uint32_t c = 0; c < channels; ++c) {
                out.data[f * out.channels + c] = in.data[f * in.channels + c] * gain;
            }
        }
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tessaly_world_peer <world file>\n";
        return 1;
    }
    std::unique_ptr<SharedAudioWorld> world;
    try {
        world = SharedAudioWorld::open(argv[1], worldFile::defaultWorld());
    } catch (const std::exception& error) {
        std::cout << "failed " << error.what() << std::endl;
        return 2;
    }
    ManualClock clock;
    std::unique_ptr<SimulatedAudioHardware> hardware = SimulatedAudioHardware::attach(*world, clock, "peer");
    std::atomic<int> volumeNotices{0};
    std::cout << "ready " << ::getpid() << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "tap") {
            std::string bundleID;
            words >> bundleID;
            TapDescription tap;
            tap.uuid = uuid::makeV4();
            tap.processes = hardware->processObjects(bundleID);
            tap.muteBehavior = TapMuteBehavior::muted;
            AudioResult<AudioObjectID> created = hardware->createProcessTap(tap);
            std::cout << (created.ok() ? "ok " + std::to_string(created.value) + " " + tap.uuid : "failed") << std::endl;
        } else if (command == "aggregate") {
            std::string device, tapUUID;
            words >> device >> tapUUID;
            AudioDictionary description{{"name", "Peer"},
                                        {"uid", "peer.aggregate." + uuid::makeV4()},
                                        {"master", device},
                                        {"private", true},
                                        {"subdevices", AudioDictionary::array({AudioDictionary{{"uid", device}}})},
                                        {"taps", AudioDictionary::array({AudioDictionary{{"uid", tapUUID}}})}};
            AudioResult<AudioObjectID> created = hardware->createAggregateDevice(description);
            std::cout << (created.ok() ? "ok " + std::to_string(created.value) : "failed") << std::endl;
        } else if (command == "play") {
            AudioObjectID device = 0;
            std::string mode;
            double frames = 2048;
            words >> device >> mode >> frames;
            AudioResult<AudioIOProcID> proc = hardware->createIOProc(device, blockFor(mode, frames));
            bool started = proc.ok() && hardware->startDevice(device, proc.value) == status::ok;
            std::cout << (started ? "ok " + std::to_string(proc.value) : "failed") << std::endl;
        } else if (command == "stamps") {
            std::ostringstream text;
            text << "ok";
            for (std::size_t i = 0; i < stampCount.load(); ++i) {
                text << " " << static_cast<std::uint64_t>(stamps[i].sampleTime) << ":" << stamps[i].hostTime;
            }
            std::cout << text.str() << std::endl;
        } else if (command == "set-volume") {
            std::string uid;
            float value = 0;
            words >> uid >> value;
            AudioStatus result =
                hardware->setPropertyData(hardware->deviceID(uid), {selector::volumeScalar, scope::output}, value);
            std::cout << (result == status::ok ? "ok" : "failed") << std::endl;
        } else if (command == "listen-volume") {
            std::string uid;
            words >> uid;
            AudioResult<AudioListenerID> added = hardware->addPropertyListener(
                hardware->deviceID(uid), {selector::volumeScalar, scope::output}, nullptr,
                [&](AudioObjectID, std::span<const PropertyAddress>) { ++volumeNotices; });
            std::cout << (added.ok() ? "ok" : "failed") << std::endl;
        } else if (command == "count") {
            std::cout << "ok " << volumeNotices.load() << std::endl;
        } else if (command == "hold-lock") {
            world->lock();
            std::cout << "locked" << std::endl;
            for (;;) ::pause();
        } else {
            std::cout << "failed unknown command" << std::endl;
        }
    }
    return 0;
}
