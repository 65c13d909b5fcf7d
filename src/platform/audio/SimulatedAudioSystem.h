#pragma once

#include "platform/audio/AudioSystem.h"
#include "platform/audio/SharedAudioWorld.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "platform/audio/WorldFile.h"
#include "platform/processes/OverlaidProcessInformation.h"
#include "platform/processes/ProcfsProcessInformation.h"

#include <memory>

namespace tessaly {

// The simulated sound system of a process: attached to the session's shared world file
// ($TESSALY_SHARED_WORLD, else "world" in the runtime folder; seeded from $TESSALY_WORLD or the
// shipped world when missing) with render threads of its own; or, when that file is refused and
// the options allow it, over a private world of its own. Its applications' processes are laid
// over the system's; its Bluetooth is the world's own (its Bluetooth outputs are the paired devices).
class SimulatedAudioSystem final : public AudioSystem {
public:
    static std::unique_ptr<SimulatedAudioSystem> open(const AudioSystemOptions& options);
    ~SimulatedAudioSystem() override;

    AudioHardware& hardware() override { return *hardware_; }
    const ProcessInformation& processes() const override { return processes_; }
    std::unique_ptr<BluetoothAudioTransport> makeBluetoothTransport(Scheduler& scheduler) override;
    // $TESSALY_AUDIO=simulated and the shared world's path, so that the helpers attach to the same
    // world even when a PipeWire daemon starts meanwhile.
    std::vector<std::pair<std::string, std::string>> helperEnvironment() const override;

private:
    SimulatedAudioSystem(WorldDefinition world, std::unique_ptr<SharedAudioWorld> shared,
                         std::unique_ptr<SimulatedAudioHardware> hardware);

    // Destroyed the other way round: the hardware before its world.
    WorldDefinition world_;
    std::unique_ptr<SharedAudioWorld> shared_;
    std::unique_ptr<SimulatedAudioHardware> hardware_;
    ProcfsProcessInformation system_;
    OverlaidProcessInformation processes_;
};

}  // namespace tessaly
