/*
 * Limits how often usage events are recorded by comparing the text stored for an event with the
 * text a new admission would store.
 */
#include "telemetry/AnalyticsLedger.h"

#include "telemetry/SettingsKeys.h"

#include <chrono>
#include <cstdio>

namespace tessaly {

bool AnalyticsLedger::admit(AnalyticsEvent event, std::optional<AnalyticsFeature> feature, WallTime now) {
    const SettingsKeyFamily<std::string>* family = nullptr;
    std::string suffix(rawValue(event));
    std::string value;
    switch (event) {
    case AnalyticsEvent::firstOpen:
    case AnalyticsEvent::onboarding:
        family = &keys::analyticsOnce;
        value = "sent";
        break;
    case AnalyticsEvent::active:
    case AnalyticsEvent::feature:
        family = &keys::analyticsDaily;
        // The feature is part of the key, so two features used on the same day are both admitted.
        suffix += "." + std::string(feature ? rawValue(*feature) : "");
        value = day(now);
        break;
    default: return true;
    }
    // Only equality refuses: a missing entry or a different day, even an earlier one after the
    // clock went back, is granted and overwritten.
    if (readOptional(defaults_, *family, suffix) == value) return false;
    write(defaults_, *family, suffix, value);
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
