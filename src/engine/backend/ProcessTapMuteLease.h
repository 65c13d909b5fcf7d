#pragma once

#include <concepts>
#include <memory>
#include <vector>

namespace tessaly {

// What a mute lease can hold: an object that releases its platform resources (and with them the
// muting taps) on stop(), which never fails.
template <typename Endpoint>
concept ProcessTapHandoffEndpoint = requires(Endpoint& endpoint) {
    { endpoint.stop() } -> std::same_as<void>;
};

// Keeps endpoints (bridges, and so their muting taps) alive until the lease is released: its
// destruction stops every retained endpoint, in the order they were retained. Runs on its owner's
// thread (the bridge lifecycle's executor, where the bridges are destroyed).
template <ProcessTapHandoffEndpoint Endpoint>
class ProcessTapMuteLease {
public:
    ProcessTapMuteLease() = default;
    ~ProcessTapMuteLease() {
        for (const std::shared_ptr<Endpoint>& endpoint : retained_) endpoint->stop();
    }
    ProcessTapMuteLease(const ProcessTapMuteLease&) = delete;
    ProcessTapMuteLease& operator=(const ProcessTapMuteLease&) = delete;

    void retain(std::shared_ptr<Endpoint> endpoint) { retained_.push_back(std::move(endpoint)); }
    const std::vector<std::shared_ptr<Endpoint>>& retained() const { return retained_; }

private:
    std::vector<std::shared_ptr<Endpoint>> retained_;
};

}  // namespace tessaly
