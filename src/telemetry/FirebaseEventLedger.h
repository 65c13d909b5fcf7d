#pragma once

#include "design/AnalyticsEvent.h"
#include "foundation/Clock.h"
#include "foundation/SettingsStore.h"

#include <optional>

namespace tessaly {

// Once-ever and once-per-UTC-day admission of the events forwarded to the analytics package,
// kept as one dictionary under keys::firebaseLedger keyed "<event>:<feature>".
class FirebaseEventLedger {
public:
    explicit FirebaseEventLedger(SettingsStore& defaults) : defaults_(defaults) {}
    // True when the event may be logged now; marks it. A daily entry is admitted again whenever
    // the day differs from the stored one, also when the clock went back.
    bool admit(AnalyticsEvent event, std::optional<AnalyticsFeature> feature, WallTime now);

private:
    SettingsStore& defaults_;
};

}  // namespace tessaly
