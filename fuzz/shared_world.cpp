// The shared audio world file: any process of the user can write any byte of it. The input is a
// list of patches to a freshly seeded world, each "<offset: 4 bytes, little-endian> <length: 1
// byte> <bytes>", applied to the header, the attached table, the journal and the records (the
// mutex's bytes excepted: a lock word that claims an owner is waited on, as the system does).
// A header the app would refuse ends the run; otherwise the world is listed, every device
// rendered for a cycle, dead owners reclaimed and, for odd first bytes, the records repaired
// first, as a locker that found the lock's holder dead does.

#include "FuzzSupport.h"

#include "foundation/concurrency/Clock.h"
#include "platform/audio/SharedAudioWorld.h"
#include "platform/audio/SimulatedAudioHardware.h"

#include <cstring>
#include <memory>
#include <vector>

using namespace tessaly;

namespace {

struct Fixture {
    std::unique_ptr<SharedAudioWorld> world;
    ManualClock clock;
    std::unique_ptr<SimulatedAudioHardware> hardware;
    std::vector<unsigned char> pristine;

    Fixture() {
        SharedAudioWorld::Options options;
        options.stepped = true;
        world = SharedAudioWorld::inMemory(worldFile::defaultWorld(), options);
        hardware = SimulatedAudioHardware::attach(*world, clock, "fuzz");
        hardware->setCallLogEnabled(false);  // it would grow with every run
        const auto* image = reinterpret_cast<const unsigned char*>(&world->image());
        pristine.assign(image, image + offsetof(sharedworld::Image, rings));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::initialize();
    static Fixture fixture;
    SharedAudioWorld& world = *fixture.world;
    auto* image = reinterpret_cast<unsigned char*>(&world.image());
    const std::size_t mutexBegin = offsetof(sharedworld::Image, mutex);
    const std::size_t mutexEnd = mutexBegin + sizeof(pthread_mutex_t);
    {
        std::lock_guard lock(world);
        std::memcpy(image, fixture.pristine.data(), mutexBegin);
        std::memcpy(image + mutexEnd, fixture.pristine.data() + mutexEnd, fixture.pristine.size() - mutexEnd);
        for (std::size_t at = 1; at + 5 <= size;) {
            std::uint32_t offset = 0;
            std::memcpy(&offset, data + at, 4);
            std::size_t length = data[at + 4];
            at += 5;
            length = std::min(length, size - at);
            for (std::size_t i = 0; i < length; ++i) {
                std::size_t target = (offset + i) % fixture.pristine.size();
                if (target < mutexBegin || target >= mutexEnd) image[target] = data[at + i];
            }
            at += length;
        }
        if (size > 0 && (data[0] & 1) != 0) world.repairLocked();
    }
    try {
        SharedAudioWorld::checkHeader(world.image());
    } catch (const SharedWorldRefused&) {
        return 0;
    }
    SimulatedAudioHardware& hardware = *fixture.hardware;
    const AudioObjectList devices = hardware.property<AudioObjectList>(systemObject, {selector::devices}).value;
    for (AudioObjectID device : devices) {
        for (AudioSelector s : {selector::deviceUID, selector::name, selector::nominalSampleRate, selector::deviceIsAlive,
                                selector::deviceIsRunning}) {
            hardware.propertyData(device, {s});
        }
        hardware.propertyData(device, {selector::streamConfiguration, scope::output});
        for (AudioElement e = 0; e < 10; ++e) {
            hardware.propertyData(device, {selector::volumeScalar, scope::output, e});
            hardware.propertyData(device, {selector::mute, scope::output, e});
        }
        if (world.framesPerCycle() == 512) hardware.renderCycle(device, 512);
        hardware.speakerOutput(device);
    }
    const AudioObjectList processes = hardware.property<AudioObjectList>(systemObject, {selector::processObjectList}).value;
    for (AudioObjectID process : processes) {
        hardware.propertyData(process, {selector::processBundleID});
        hardware.propertyData(process, {selector::processDevices, scope::output});
    }
    hardware.processes();
    hardware.objectCounts();
    for (const world::TapRecord& tap : world.state().taps) {
        if (tap.inUse) hardware.propertyData(tap.id, {selector::tapDescription});
    }
    hardware.reclaimDeadOwners();
    return 0;
}
