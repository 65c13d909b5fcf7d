#pragma once

#include <optional>
#include <string_view>

namespace tessaly {

// The usage events the statistics client knows; the raw value is the event name on the wire.
enum class AnalyticsEvent { channelOpen, reviewRequested, interaction, firstOpen, active, onboarding, feature };

// The "feature" dimension of `AnalyticsEvent::feature` ("feature_used").
enum class AnalyticsFeature { applicationVolume, applicationMute, outputSwitch, playback };

std::string_view rawValue(AnalyticsEvent event);
std::string_view rawValue(AnalyticsFeature feature);
std::optional<AnalyticsEvent> analyticsEventFromRawValue(std::string_view raw);
std::optional<AnalyticsFeature> analyticsFeatureFromRawValue(std::string_view raw);

}  // namespace tessaly
