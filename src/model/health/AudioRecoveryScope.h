#pragma once

#include <cstdint>

namespace tessaly {

// Lets a scheduled recovery attempt find out, when it wakes, that it has become stale: every
// cancellation advances the generation, and a ticket only holds for the generation and the
// output it was taken for.
class AudioRecoveryScope {
public:
    struct Ticket {
        std::uint64_t generation = 0;
        std::uint32_t outputID = 0;
    };

    // Makes every ticket taken so far stale.
    void cancel() { ++generation_; }
    Ticket ticket(std::uint32_t outputID) const { return {generation_, outputID}; }
    // True when nothing was cancelled since `ticket` was taken and the controller still uses its output.
    bool isCurrent(const Ticket& ticket, std::uint32_t currentOutputID) const {
        return ticket.generation == generation_ && ticket.outputID == currentOutputID;
    }

    std::uint64_t generation() const { return generation_; }

private:
    std::uint64_t generation_ = 0;
};

}  // namespace tessaly
