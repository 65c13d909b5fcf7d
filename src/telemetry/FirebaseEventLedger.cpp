#include "telemetry/FirebaseEventLedger.h"

#include "telemetry/AnalyticsLedger.h"

#include <algorithm>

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

    SettingsValue::Dictionary ledger;
    if (auto stored = defaults_.dictionaryValue(kLedgerKey)) {
        const bool allTexts = std::all_of(stored->begin(), stored->end(),
                                          [](const auto& item) { return item.second.ifString() != nullptr; });
        if (allTexts) ledger = std::move(*stored);
    }
    if (auto it = ledger.find(entry); it != ledger.end() && *it->second.ifString() == expected) return false;
    ledger.insert_or_assign(entry, SettingsValue(expected));
    defaults_.set(kLedgerKey, std::move(ledger));
    return true;
}

}  // namespace tessaly
