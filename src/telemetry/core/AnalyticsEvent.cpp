/*
 * Converts the two analytics enums to and from their wire names through one table per enum,
 * indexed by the enumerator's numeric value, so each table must list its names in the declaration
 * order of its enum.
 */
#include "telemetry/core/AnalyticsEvent.h"

#include <array>

namespace tessaly {
namespace {

constexpr std::array<std::string_view, 7> eventNames{
    "channel_open", "review_requested", "ui_interaction", "app_first_open",
    "app_active",   "onboarding_completed", "feature_used"};

constexpr std::array<std::string_view, 4> featureNames{
    "application_volume", "application_mute", "output_switch", "playback"};

template <typename Enum, std::size_t N>
std::optional<Enum> fromName(const std::array<std::string_view, N>& names, std::string_view raw) {
    // The index of the match becomes the enumerator: "app_active" sits at index 4 and gives
    // `AnalyticsEvent::active`. The comparison is exact.
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == raw) return static_cast<Enum>(i);
    }
    return std::nullopt;
}

}  // namespace

std::string_view rawValue(AnalyticsEvent event) { return eventNames[static_cast<std::size_t>(event)]; }

std::string_view rawValue(AnalyticsFeature feature) { return featureNames[static_cast<std::size_t>(feature)]; }

std::optional<AnalyticsEvent> analyticsEventFromRawValue(std::string_view raw) {
    return fromName<AnalyticsEvent>(eventNames, raw);
}

std::optional<AnalyticsFeature> analyticsFeatureFromRawValue(std::string_view raw) {
    return fromName<AnalyticsFeature>(featureNames, raw);
}

}  // namespace tessaly
