/*
 * Sets up the simulated audio system of the application. Opening loads a world definition and
 * attaches to the session's shared world, seeded from that definition; if that is refused and the
 * options allow it, the hardware runs on a private world made from the same definition. The
 * finished object keeps definition, shared world and hardware together, supplies a Bluetooth
 * transport, and gives helper processes the environment that leads them to the same shared world.
 */
#include "platform/audio/SimulatedAudioSystem.h"

#include "foundation/Log.h"
#include "platform/bluetooth/SimulatedBluetoothAudioTransport.h"
#include "platform/bluetooth/SystemBluetoothAudioTransport.h"

#include <QDBusConnection>

#include <cstdlib>
#include <string_view>

namespace tessaly {
namespace {

constexpr const char* bluetoothVariable = "TESSALY_BLUETOOTH";

// The shared world of the session, or nullptr (logged) when its file is refused or cannot be made
// and a private world may stand in.
std::unique_ptr<SharedAudioWorld> openSharedWorld(const WorldDefinition& seed, bool privateWorldWhenRefused) {
    Logger log("AudioWorld");
    try {
        std::unique_ptr<SharedAudioWorld> world = SharedAudioWorld::open(SharedAudioWorld::defaultPath(), seed);
        log.notice(std::string(world->created() ? "Shared audio world created: " : "Shared audio world attached: ") +
                   world->path().string());
        return world;
    } catch (const std::exception& error) {
        // Without permission to fall back, the exception goes on to the caller unchanged instead
        // of ending in a nullptr.
        if (!privateWorldWhenRefused) throw;
        log.error(std::string("Shared audio world refused, using a private world: ") + error.what());
        return nullptr;
    }
}

}  // namespace

std::unique_ptr<SimulatedAudioSystem> SimulatedAudioSystem::open(const AudioSystemOptions& options) {
    WorldDefinition world = worldFile::loadForApplication(Logger("AudioWorld"));
    std::unique_ptr<SharedAudioWorld> shared = openSharedWorld(world, options.privateWorldWhenRefused);
    std::unique_ptr<SimulatedAudioHardware> hardware;
    if (shared) {
        try {
            hardware = SimulatedAudioHardware::attach(*shared, options.clock, options.notifications, options.role,
                                                      SimulatedAudioHardware::Options{});
        } catch (const SharedWorldRefused& refused) {
            // Attaching can be refused even after the file was opened, so the same choice is made
            // again here. Other exceptions are not caught and end the opening.
            if (!options.privateWorldWhenRefused) throw;
            Logger("AudioWorld").error(std::string("Shared audio world refused, using a private world: ") + refused.what());
            // Letting go of the world leads to the private hardware below and also keeps
            // helperEnvironment from naming a file this process does not use.
            shared.reset();
        }
    }
    if (!hardware) hardware = SimulatedAudioHardware::running(world, options.clock, options.notifications);
    return std::unique_ptr<SimulatedAudioSystem>(
        new SimulatedAudioSystem(std::move(world), std::move(shared), std::move(hardware)));
}

// processes_ is built from *hardware_, so hardware_ must be declared before it in the class, as
// members are initialised in order of declaration. Moving the pointers leaves the objects where
// they are, so the hardware's link to the shared world holds.
SimulatedAudioSystem::SimulatedAudioSystem(WorldDefinition world, std::unique_ptr<SharedAudioWorld> shared,
                                           std::unique_ptr<SimulatedAudioHardware> hardware)
    : world_(std::move(world)), shared_(std::move(shared)), hardware_(std::move(hardware)), processes_(*hardware_, system_) {}

SimulatedAudioSystem::~SimulatedAudioSystem() = default;

std::unique_ptr<BluetoothAudioTransport> SimulatedAudioSystem::makeBluetoothTransport(Scheduler& scheduler) {
    const char* chosen = std::getenv(bluetoothVariable);
    // Only the exact value "bluez" selects the system bus; an unset variable or any other value
    // gives the simulated transport.
    if (chosen && std::string_view(chosen) == "bluez") {
        Logger("Bluetooth").notice("Bluetooth through BlueZ on the system bus");
        return std::make_unique<SystemBluetoothAudioTransport>(QDBusConnection::systemBus());
    }
    return std::make_unique<SimulatedBluetoothAudioTransport>(*hardware_, world_, scheduler);
}

std::vector<std::pair<std::string, std::string>> SimulatedAudioSystem::helperEnvironment() const {
    std::vector<std::pair<std::string, std::string>> environment{{audioSystemVariable, "simulated"}};
    // With a private world there is no file to share, so helpers are told only to use the
    // simulated system.
    if (shared_) environment.emplace_back(SharedAudioWorld::environmentVariable, shared_->path().string());
    return environment;
}

}  // namespace tessaly
