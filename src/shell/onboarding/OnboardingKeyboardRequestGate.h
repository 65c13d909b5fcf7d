#pragma once

#include <QUuid>

#include <optional>

namespace tessaly {

// Lets only the latest key-permission request of the first-time setup act: a press stores a fresh
// token, the request acts only while the gate still holds its token, and clears the gate only
// with its own token, so a stale request (cancelled or replaced) changes nothing.
struct OnboardingKeyboardRequestGate {
    std::optional<QUuid> pending;

    bool isPending() const { return pending.has_value(); }
    bool accepts(const QUuid& token) const { return pending == token; }
    void finish(const QUuid& token) {
        if (pending == token) pending.reset();
    }
};

}  // namespace tessaly
