#include "telemetry/AnalyticsLedger.h"

#include <chrono>
#include <cstdio>

namespace tessaly {

bool AnalyticsLedger::admit(AnalyticsEvent event, std::optional<AnalyticsFeature> feature, WallTime now) {
    std::string key;
    std::string value;
    switch (event) {
    case AnalyticsEvent::firstOpen:
    case AnalyticsEvent::onboarding:
        key = "analytics.once." + std::string(rawValue(event));
        value = "sent";
        break;
    case AnalyticsEvent::active:
    case AnalyticsEvent::feature:
        key = "analytics.daily." + std::string(rawValue(event)) + "." + std::string(feature ? rawValue(*feature) : "");
        value = day(now);
        break;
    default: return true;
    }
    if (defaults_.stringValue(key) == value) return false;
    defaults_.set(key, value);
    return true;
}

std::string AnalyticsLedger::day(WallTime time) {
    const std::chrono::year_month_day date{std::chrono::floor<std::chrono::days>(time)};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()));
    return text;
}

}  // namespace tessaly
