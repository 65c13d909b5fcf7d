#pragma once

#include "foundation/SettingsStore.h"

// The user's answer to the combined usage-statistics and crash-report question. Nothing is
// collected, queued or sent until the user has explicitly accepted.
namespace tessaly::TelemetryConsent {

inline constexpr const char* kConsentKey = "telemetry.combined.consent.v1";
inline constexpr const char* kAnsweredKey = "telemetry.combined.answered.v1";
inline constexpr const char* kAwaitingCrashChoiceKey = "telemetry.crash.awaitingChoice.v1";
inline constexpr const char* kDiscardCrashReportsKey = "telemetry.crash.discardReports.v1";

// Answered and accepted; anything else (no answer, a decline, values of another type) is no.
inline bool hasAccepted(const SettingsStore& defaults) {
    return defaults.boolValue(kAnsweredKey) == true && defaults.boolValue(kConsentKey) == true;
}

}  // namespace tessaly::TelemetryConsent
