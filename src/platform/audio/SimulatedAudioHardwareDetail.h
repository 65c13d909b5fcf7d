#pragma once

// Internals shared by the sources of SimulatedAudioHardware; not for other code.

#include "platform/audio/AudioBufferStorage.h"
#include "platform/audio/WorldFile.h"
#include "platform/audio/WorldState.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <cmath>

namespace tessaly::simulated {

// The record an object ID names, of whichever kind.
struct Located {
    bool system = false;
    world::OutputDeviceRecord* output = nullptr;
    world::AggregateDeviceRecord* aggregate = nullptr;
    world::ProcessRecord* process = nullptr;
    world::TapRecord* tap = nullptr;

    bool exists() const { return system || output || aggregate || process || tap; }
    bool isDevice() const { return output || aggregate; }
};
Located locate(world::WorldState& world, AudioObjectID id);
// A device rate the renderers can run at.
inline bool usableRate(double rate) { return std::isfinite(rate) && rate >= 8000 && rate <= 384000; }

inline Located locate(const world::WorldState& world, AudioObjectID id) {
    return locate(const_cast<world::WorldState&>(world), id);
}

world::OutputDeviceRecord* outputByUID(world::WorldState& world, std::string_view uid);
bool uidInUse(const world::WorldState& world, std::string_view uid);
StreamConfiguration configurationOf(const world::OutputDeviceRecord& device);
// The output a process plays on now: its own device while that is alive, else the default
// output; 0 when neither is alive.
AudioObjectID playingDevice(const world::WorldState& world, const world::ProcessRecord& process);

// Fills an empty world with the devices and applications of a definition. Throws WorldFileError.
void seedWorld(world::WorldState& world, const WorldDefinition& definition);
// Adds one process record; status::illegalOperation for an invalid or repeated process.
AudioResult<AudioObjectID> addProcessRecord(world::WorldState& world, const ProcessDefinition& process,
                                            const std::string& name, const world::OwnerRecord& owner);
// Drops the records that break the world's invariants; answers how many went.
std::size_t repairWorld(world::WorldState& world);

// Scratch of one output device's render cycle, and its render thread. Everything but the thread
// fields is touched only while `cycleMutex` is held.
struct RenderContext {
    // Held for a whole cycle; stopping or destroying an IO proc takes it to wait out a running cycle.
    std::mutex cycleMutex;

    std::uint32_t capacityFrames = 0;
    std::uint32_t channels = 0;
    // The device's rate at the previous cycle: bounds the wait for the world lock to one cycle.
    double lastRate = 48000;
    bool interleaved = true;
    std::vector<float> lines;  // one mono signal line per process slot
    std::array<std::uint8_t, world::maxProcesses> lineState{};
    AudioBufferListStorage input;   // one stereo buffer per aggregate tap
    AudioBufferListStorage output;  // the device's layout
    std::vector<float> speaker;     // interleaved, device channels

    // Per cycle. The live lists keep the cycle's loops off the records that are not in use.
    std::array<std::uint16_t, world::maxProcesses> liveProcesses{};
    std::size_t liveProcessCount = 0;
    std::array<std::uint16_t, world::maxTaps> liveTaps{};
    std::size_t liveTapCount = 0;
    std::array<AudioObjectID, world::maxProcesses> playingDevice{};
    std::array<AudioObjectID, world::maxTaps> tapDevice{};
    std::array<bool, world::maxTaps> tapRead{};
    struct Proc {
        std::size_t index;
        AudioIOProcID id;
    };
    std::array<Proc, world::maxIOProcs> procs{};
    std::size_t procCount = 0;
    std::array<float, world::maxChannels> gains{};  // the cycle's native gain per channel
    double clockRemainderNanoseconds = 0;

    std::thread thread;
    std::atomic<std::thread::id> threadID{};
    std::mutex wakeMutex;
    std::condition_variable wake;
    bool stopRequested = false;  // under wakeMutex

    // Sizes the scratch for `frames` frames of a device layout; allocates only when it grows or
    // the layout changes.
    void prepare(std::uint32_t frames, std::uint32_t deviceChannels, bool deviceInterleaved);
};

}  // namespace tessaly::simulated
