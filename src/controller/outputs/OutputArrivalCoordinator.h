#pragma once

#include <optional>
#include <set>
#include <string>

namespace tessaly {

// What the automatic switch on output arrival keeps between two device refreshes.
struct OutputArrivalCoordinator {
    // A switch noted when outputs arrived, void once system uptime reaches `expires`.
    struct Pending {
        std::string target;
        std::set<std::string> added;
        double expires = 0;  // system uptime, seconds
        friend bool operator==(const Pending&, const Pending&) = default;
    };
    // How long a noted switch may wait for its obstacle to go away.
    static constexpr double pendingLifetimeSeconds = 2.0;

    // The UIDs listed at the last look; absent before the first.
    std::optional<std::set<std::string>> observed;
    std::optional<Pending> pending;

    friend bool operator==(const OutputArrivalCoordinator&, const OutputArrivalCoordinator&) = default;
};

}  // namespace tessaly
