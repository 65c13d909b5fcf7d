/*
 * Holds the process-wide recorder slot and the recorder that tests read back. shared() looks the
 * slot up at each call, so a reference kept from before an install() still points at the earlier
 * recorder. ScopedRecordingAnalytics swaps its recorder in and the former one back, so nested
 * scopes must end in reverse order of creation.
 */
#include "telemetry/core/AppAnalytics.h"

namespace tessaly {
namespace {

std::shared_ptr<AppAnalytics>& installedRecorder() {
    static std::shared_ptr<AppAnalytics> recorder;
    return recorder;
}

}  // namespace

AppAnalytics& AppAnalytics::shared() {
    static NullAppAnalytics dropping;
    auto& installed = installedRecorder();
    return installed ? *installed : static_cast<AppAnalytics&>(dropping);
}

std::shared_ptr<AppAnalytics> AppAnalytics::install(std::shared_ptr<AppAnalytics> recorder) {
    return std::exchange(installedRecorder(), std::move(recorder));
}

void RecordingAppAnalytics::interaction(AnalyticsControl control, AnalyticsInteraction action) {
    entries_.push_back({AnalyticsEvent::interaction, std::nullopt, control, action});
}

void RecordingAppAnalytics::record(AnalyticsEvent event, std::optional<AnalyticsFeature> feature,
                                   std::optional<AnalyticsControl> control, std::optional<AnalyticsInteraction> action) {
    entries_.push_back({event, feature, control, action});
}

std::vector<AnalyticsControl> RecordingAppAnalytics::interactions() const {
    std::vector<AnalyticsControl> controls;
    for (const auto& entry : entries_) {
        if (entry.event == AnalyticsEvent::interaction && entry.control) controls.push_back(*entry.control);
    }
    return controls;
}

// recorder_ is declared before previous_, so it is already built when install() receives it.
ScopedRecordingAnalytics::ScopedRecordingAnalytics()
    : recorder_(std::make_shared<RecordingAppAnalytics>()), previous_(AppAnalytics::install(recorder_)) {}

ScopedRecordingAnalytics::~ScopedRecordingAnalytics() { AppAnalytics::install(std::move(previous_)); }

}  // namespace tessaly
