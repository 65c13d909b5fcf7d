#pragma once

#include <optional>
#include <string>

namespace tessaly {

// The hook for launch scenarios of a development build (a named sample state to open with). No
// scenario exists: launch() never yields one, so the panel never applies one.
namespace DevelopmentDemoScenario {

struct Configuration {
    std::string name;
};

// Would read the program's arguments and identity; yields nothing.
inline std::optional<Configuration> launch() { return std::nullopt; }

}  // namespace DevelopmentDemoScenario
}  // namespace tessaly
