#pragma once

#include "telemetry/SettingsKeys.h"

// The user's answer to the combined usage-statistics and crash-report question. Nothing is
// collected, queued or sent until the user has explicitly accepted.
namespace tessaly::TelemetryConsent {

// Answered and accepted; anything else (no answer, a decline, values of another type) is no.
inline bool hasAccepted(const SettingsStore& defaults) {
    return read(defaults, keys::telemetryAnswered) && read(defaults, keys::telemetryConsent);
}

}  // namespace tessaly::TelemetryConsent
