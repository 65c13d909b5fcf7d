#pragma once

#include "platform/processes/ProcessLiveness.h"
#include "platform/processes/SandboxedApplication.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// What the kernel tells about a process beyond its liveness and executable: its parent, when it
// started, and which processes exist. Every query answers nothing when the process has ended, is
// not visible to this user, or its record cannot be read. Implementations are safe to call from
// any thread at once.
class ProcessInformation : public ProcessLiveness {
public:
    // The parent's process identifier.
    virtual std::optional<std::int32_t> parentPID(std::int32_t pid) const = 0;
    // "seconds:microseconds" of the process's start; tells a process apart from a later one that
    // got the same identifier. Nothing for identifiers below 2.
    virtual std::optional<std::string> startToken(std::int32_t pid) const = 0;
    // Every process identifier visible now, ascending.
    virtual std::vector<std::int32_t> processIdentifiers() const = 0;
    // The name the process gives itself (its command name, or a simulated application's name);
    // what a row is called when no desktop entry names the application.
    virtual std::optional<std::string> processName(std::int32_t) const { return std::nullopt; }
    // The icon the process names for itself (a theme icon name, as its sound stream gives it);
    // what a row shows when no desktop entry gives one.
    virtual std::optional<std::string> processIconName(std::int32_t) const { return std::nullopt; }
    // The Flatpak or snap application the process runs in, as its sandbox records it.
    virtual std::optional<SandboxedApplication> sandboxedApplication(std::int32_t) const { return std::nullopt; }
};

}  // namespace tessaly
