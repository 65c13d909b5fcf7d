// The world file named by $TESSALY_WORLD: read as the app reads it (a rejection falls back to the
// default world), then the simulated sound system built from an accepted world renders one cycle
// on every output device.

#include "FuzzSupport.h"

#include "foundation/Clock.h"
#include "platform/SimulatedAudioHardware.h"
#include "platform/WorldFile.h"

#include <optional>

using namespace tessaly;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::initialize();
    std::optional<WorldDefinition> world;
    try {
        world = worldFile::parseText(fuzz::text(data, size));
    } catch (const WorldFileError&) {
        return 0;
    }
    ManualClock clock;
    SimulatedAudioHardware hardware(*world, clock);
    for (const DeviceDefinition& device : world->devices) {
        const AudioObjectID id = hardware.deviceID(device.uid);
        fuzz::expect(id != 0, "an accepted device has an object", device.uid);
        hardware.renderCycle(id, 512);
    }
    return 0;
}
