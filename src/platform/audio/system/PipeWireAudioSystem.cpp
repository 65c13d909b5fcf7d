#include "platform/audio/system/PipeWireAudioSystem.h"

#include "foundation/Log.h"
#include "platform/bluetooth/SystemBluetoothAudioTransport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

namespace tessaly {

std::unique_ptr<PipeWireAudioSystem> PipeWireAudioSystem::open(const AudioSystemOptions& options) {
    return std::unique_ptr<PipeWireAudioSystem>(new PipeWireAudioSystem(options));
}

PipeWireAudioSystem::PipeWireAudioSystem(const AudioSystemOptions& options)
    : desktopEntries_(XdgWorkspace::standardDataDirectories(), system_) {
    // The index of desktop entries is built here, once, rather than on the hardware's loop thread
    // when the first stream asks for its name.
    desktopEntries_.urlForApplication({});
    PipeWireAudioHardware::Options hardwareOptions;
    hardwareOptions.desktopEntryLookup = desktopEntryLookupFrom(desktopEntries_);
    hardwareOptions.role = options.role;
    if (!options.waitsForServer) hardwareOptions.startTimeout = Duration::zero();
    hardware_ = std::make_unique<PipeWireAudioHardware>(options.clock, &options.notifications, std::move(hardwareOptions));
    Logger log("AudioSystem");
    if (hardware_->isReady()) {
        log.notice("PipeWire connected (" + options.role + ")");
    } else if (!options.waitsForServer) {
        log.notice("PipeWire connecting (" + options.role + "); its devices and streams follow as it answers");
    } else {
        log.notice("PipeWire does not answer yet (" + options.role + "); connecting as soon as it does");
    }
    // The node taps hold streams in is made at start (and with each connection), rather than at the
    // first tap: the session manager stalls if such a node goes while it is still preparing it.
    // Asked for without waiting, so a slow server never holds the start.
    hardware_->prepareProcessTapsInBackground();
}

PipeWireAudioSystem::~PipeWireAudioSystem() = default;

std::optional<std::string> PipeWireAudioSystem::Processes::processName(std::int32_t pid) const {
    if (hardware_ != nullptr) {
        if (std::optional<std::string> name = hardware_->applicationName(pid)) return name;
    }
    return system_.processName(pid);
}

std::optional<std::string> PipeWireAudioSystem::Processes::processIconName(std::int32_t pid) const {
    if (hardware_ != nullptr) {
        if (std::optional<std::string> name = hardware_->applicationIconName(pid)) return name;
    }
    return system_.processIconName(pid);
}

std::unique_ptr<BluetoothAudioTransport> PipeWireAudioSystem::makeBluetoothTransport(Scheduler&) {
    QDBusConnection bus = QDBusConnection::systemBus();
    const bool bluez = bus.isConnected() && bus.interface() != nullptr &&
                       bus.interface()->isServiceRegistered(QStringLiteral("org.bluez")).value();
    Logger("Bluetooth").notice(bluez ? "Bluetooth through BlueZ on the system bus"
                                     : "Bluetooth: BlueZ does not run on the system bus; no Bluetooth outputs to connect");
    return std::make_unique<SystemBluetoothAudioTransport>(bus);
}

std::vector<std::pair<std::string, std::string>> PipeWireAudioSystem::helperEnvironment() const {
    return {{audioSystemVariable, "pipewire"}};
}

std::string PipeWireAudioSystem::serverVersion() const { return hardware_->serverVersion(); }

}  // namespace tessaly
