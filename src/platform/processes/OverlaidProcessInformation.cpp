/*
 * Routes each query about a process either to the simulation or to the real system.
 * simulatedProcess() makes that choice: a nonzero object means the simulation plays the pid, and 0
 * passes the question on. Nothing is cached, so an answer follows the simulation as it changes
 * between calls.
 */
#include "platform/processes/OverlaidProcessInformation.h"

#include "platform/audio/SimulatedAudioHardware.h"

#include <algorithm>

namespace tessaly {

std::uint32_t OverlaidProcessInformation::simulatedProcess(std::int32_t pid) const {
    // The own pid is asked (a system call) only of pids the simulation knows.
    const std::uint32_t object = simulation_.processObject(pid);
    if (object == 0 || pid == system_.ownPid()) return 0;
    return object;
}

bool OverlaidProcessInformation::isAlive(pid_t pid) const {
    return simulatedProcess(pid) != 0 || system_.isAlive(pid);
}

std::optional<std::string> OverlaidProcessInformation::executablePath(pid_t pid) const {
    if (simulatedProcess(pid) != 0) return simulation_.processLiveness().executablePath(pid);
    return system_.executablePath(pid);
}

std::optional<std::int32_t> OverlaidProcessInformation::parentPID(std::int32_t pid) const {
    if (simulatedProcess(pid) != 0) return std::nullopt;
    return system_.parentPID(pid);
}

std::optional<std::string> OverlaidProcessInformation::startToken(std::int32_t pid) const {
    // Refused before the simulation is asked, so simulated pids keep the same lower bound as real
    // ones.
    if (pid < 2) return std::nullopt;
    // Object identifiers are never reused within a simulation, so the object tells processes apart.
    if (auto object = simulatedProcess(pid)) return "0:" + std::to_string(object);
    return system_.startToken(pid);
}

std::optional<std::string> OverlaidProcessInformation::processName(std::int32_t pid) const {
    if (auto object = simulatedProcess(pid)) {
        // Matched by object and not by pid, so a process that took over the pid in the meantime
        // cannot lend its name. An entry that is gone or has no name gives nothing.
        for (const auto& process : simulation_.processes()) {
            if (process.object == object) return process.name.empty() ? std::nullopt : std::optional(process.name);
        }
        return std::nullopt;
    }
    return system_.processName(pid);
}

std::optional<std::string> OverlaidProcessInformation::processIconName(std::int32_t pid) const {
    if (simulatedProcess(pid)) return std::nullopt;
    return system_.processIconName(pid);
}

std::optional<SandboxedApplication> OverlaidProcessInformation::sandboxedApplication(std::int32_t pid) const {
    if (simulatedProcess(pid)) return std::nullopt;
    return system_.sandboxedApplication(pid);
}

std::vector<std::int32_t> OverlaidProcessInformation::processIdentifiers() const {
    std::vector<std::int32_t> pids = system_.processIdentifiers();
    for (const auto& process : simulation_.processes()) {
        if (process.pid != system_.ownPid()) pids.push_back(process.pid);
    }
    // unique() removes only neighbours, so the sort must come first. System pids 1, 40, 900 with
    // simulated 900, 77 become 1, 40, 77, 900.
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    return pids;
}

}  // namespace tessaly
