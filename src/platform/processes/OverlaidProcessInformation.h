#pragma once

#include "platform/processes/ProcessInformation.h"

namespace tessaly {

class SimulatedAudioHardware;

// The processes of a simulated audio world laid over the real system's. A pid the simulation plays
// for is its own: alive while the simulation has it, with the simulation's executable, no readable
// parent, and a start token that changes when the simulation gives the pid to another process.
// Every other pid, and this program's own, is the system's.
class OverlaidProcessInformation final : public ProcessInformation {
public:
    OverlaidProcessInformation(const SimulatedAudioHardware& simulation, const ProcessInformation& system)
        : simulation_(simulation), system_(system) {}

    pid_t ownPid() const override { return system_.ownPid(); }
    bool isAlive(pid_t pid) const override;
    std::optional<std::string> executablePath(pid_t pid) const override;
    std::optional<std::int32_t> parentPID(std::int32_t pid) const override;
    std::optional<std::string> startToken(std::int32_t pid) const override;
    std::vector<std::int32_t> processIdentifiers() const override;
    std::optional<std::string> processName(std::int32_t pid) const override;
    // A simulated process runs in no sandbox and names no icon.
    std::optional<std::string> processIconName(std::int32_t pid) const override;
    std::optional<SandboxedApplication> sandboxedApplication(std::int32_t pid) const override;

private:
    // The simulation's process object of `pid`, or 0 for a process of the system.
    std::uint32_t simulatedProcess(std::int32_t pid) const;

    const SimulatedAudioHardware& simulation_;
    const ProcessInformation& system_;
};

}  // namespace tessaly
