#pragma once

#include "design/AnalyticsEvent.h"
#include "foundation/Clock.h"
#include "foundation/SettingsStore.h"

#include <optional>
#include <string>

namespace tessaly {

// Once-ever and once-per-UTC-day admission of usage events, kept in the settings store under
// keys::analyticsOnce + "<event>" and keys::analyticsDaily + "<event>.<feature>". An admission is marked when
// granted, before delivery, and stays even if the envelope is later lost.
class AnalyticsLedger {
public:
    explicit AnalyticsLedger(SettingsStore& defaults) : defaults_(defaults) {}

    // True when the event may be recorded now; marks it as recorded.
    bool admit(AnalyticsEvent event, std::optional<AnalyticsFeature> feature, WallTime now);

    // The UTC calendar day of `time`, "2026-12-14".
    static std::string day(WallTime time);

private:
    SettingsStore& defaults_;
};

}  // namespace tessaly
