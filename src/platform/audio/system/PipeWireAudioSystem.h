#pragma once

#include "platform/audio/AudioSystem.h"
#include "platform/audio/pipewire/PipeWireAudioHardware.h"
#include "platform/desktop/workspace/XdgWorkspace.h"
#include "platform/processes/ProcfsProcessInformation.h"

#include <memory>

namespace tessaly {

// The desktop's sound server as a process's sound system: PipeWireAudioHardware on the user's
// PipeWire (or $PIPEWIRE_REMOTE), naming applications after the desktop entries that run them;
// the system's processes as they are (every application is a real process); Bluetooth through
// BlueZ on the system bus (the radio counts as off where BlueZ does not run).
// When the server does not answer yet, the hardware answers status::notReady and connects as soon
// as it does.
class PipeWireAudioSystem final : public AudioSystem {
public:
    static std::unique_ptr<PipeWireAudioSystem> open(const AudioSystemOptions& options);
    ~PipeWireAudioSystem() override;

    AudioHardware& hardware() override { return *hardware_; }
    const ProcessInformation& processes() const override { return processes_; }
    std::unique_ptr<BluetoothAudioTransport> makeBluetoothTransport(Scheduler& scheduler) override;
    // $TESSALY_AUDIO=pipewire, so that a helper speaks to PipeWire even when it starts while the
    // server is away; the socket itself travels in the inherited environment.
    std::vector<std::pair<std::string, std::string>> helperEnvironment() const override;
    bool keepsChangesAfterExit() const override { return true; }
    std::string serverVersion() const override;

private:
    explicit PipeWireAudioSystem(const AudioSystemOptions& options);

    // The system's processes, each named as its sound server client names its application
    // (application.name, as the desktop's mixers show it) where it does, else by its command.
    class Processes final : public ProcessInformation {
    public:
        Processes(const ProcessInformation& system, const std::unique_ptr<PipeWireAudioHardware>& hardware)
            : system_(system), hardware_(hardware) {}
        pid_t ownPid() const override { return system_.ownPid(); }
        bool isAlive(pid_t pid) const override { return system_.isAlive(pid); }
        std::optional<std::string> executablePath(pid_t pid) const override { return system_.executablePath(pid); }
        std::optional<std::int32_t> parentPID(std::int32_t pid) const override { return system_.parentPID(pid); }
        std::optional<std::string> startToken(std::int32_t pid) const override { return system_.startToken(pid); }
        std::vector<std::int32_t> processIdentifiers() const override { return system_.processIdentifiers(); }
        std::optional<std::string> processName(std::int32_t pid) const override;
        // application.icon_name of its stream, else its client.
        std::optional<std::string> processIconName(std::int32_t pid) const override;
        std::optional<SandboxedApplication> sandboxedApplication(std::int32_t pid) const override {
            return system_.sandboxedApplication(pid);
        }

    private:
        const ProcessInformation& system_;
        const std::unique_ptr<PipeWireAudioHardware>& hardware_;
    };

    ProcfsProcessInformation system_;
    // The installed applications, for naming a stream's program; read on the hardware's loop.
    XdgWorkspace desktopEntries_;
    std::unique_ptr<PipeWireAudioHardware> hardware_;
    Processes processes_{system_, hardware_};
};

}  // namespace tessaly
