/*
 * Decides whether a forwarded event may be logged by comparing its stored marker, held in one
 * dictionary that is written back whole when an event is granted.
 */
#include "telemetry/FirebaseEventLedger.h"

#include "telemetry/AnalyticsLedger.h"
#include "telemetry/SettingsKeys.h"

namespace tessaly {

bool FirebaseEventLedger::admit(AnalyticsEvent event, std::optional<AnalyticsFeature> feature, WallTime now) {
    std::string expected;
    switch (event) {
    case AnalyticsEvent::firstOpen:
    case AnalyticsEvent::onboarding: expected = "sent"; break;
    case AnalyticsEvent::active:
    case AnalyticsEvent::feature: expected = AnalyticsLedger::day(now); break;
    default: return true;
    }
    const std::string entry = std::string(rawValue(event)) + ":" + std::string(feature ? rawValue(*feature) : "");

    // A ledger that is not a dictionary of texts counts as empty and is replaced.
    auto ledger = read(defaults_, keys::firebaseLedger);
    if (auto it = ledger.find(entry); it != ledger.end() && it->second == expected) return false;
    // Overwriting the old day keeps a single entry per event and feature, so the dictionary does
    // not grow as days pass.
    ledger[entry] = expected;
    write(defaults_, keys::firebaseLedger, ledger);
    return true;
}

}  // namespace tessaly
