#pragma once

#include "foundation/text/Json.h"
#include "platform/audio/AudioHardware.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

class ProcessInformation;

// A process as a record that crosses to another process names it: by its identifier and start
// token (ProcessInformation::startToken), never by the sound system's object number, which means
// nothing outside the process that read it. The receiver looks the process's object up again.
struct NamedProcess {
    std::int32_t pid = 0;
    // Absent when it could not be read; then the pid alone names the process.
    std::optional<std::string> startToken{};

    OrderedJson toJson() const;
    // Throws JsonReadError for a missing pid or a wrong type.
    static NamedProcess fromJson(const Json& json, std::string_view path = {});
    friend bool operator==(const NamedProcess&, const NamedProcess&) = default;
};

namespace namedProcesses {

// The processes behind `objects`, in their order; an object whose pid cannot be read is left out.
std::vector<NamedProcess> of(std::span<const std::uint32_t> objects, AudioHardware& hardware,
                             const ProcessInformation& processes);

// The sound system's objects of `named` now, in their order: a process that has ended, whose start
// token no longer matches `processes` (its pid went to another process), or that has no object is
// left out. Without `processes` the pids alone are looked up.
std::vector<std::uint32_t> find(std::span<const NamedProcess> named, AudioHardware& hardware,
                                const ProcessInformation* processes);

// A JSON array of named processes; `path` names it in errors.
OrderedJson toJson(std::span<const NamedProcess> named);
std::vector<NamedProcess> fromJson(const Json& array, std::string_view path);

}  // namespace namedProcesses

}  // namespace tessaly
