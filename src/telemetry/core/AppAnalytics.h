#pragma once

#include "telemetry/core/AnalyticsControl.h"
#include "telemetry/core/AnalyticsEvent.h"

#include <memory>
#include <utility>
#include <optional>
#include <vector>

namespace tessaly {

// One usage record as `AppAnalytics::record` receives it.
struct AnalyticsRecord {
    AnalyticsEvent event;
    std::optional<AnalyticsFeature> feature{};
    std::optional<AnalyticsControl> control{};
    std::optional<AnalyticsInteraction> action{};
    friend bool operator==(const AnalyticsRecord&, const AnalyticsRecord&) = default;
};

// Where views and controllers record usage: one interaction with a named control, or one event
// with its optional dimensions. What happens to a record (queued, debounced, sent, dropped) is
// the installed recorder's business; callers never wait and never see a failure.
//
// The app's composition root hands its statistics client to the audio controller, which gives it
// to each component that counts something; the views reach the same client through shared(),
// installed once at start-up (until then, and in tests that install nothing, a recorder that
// drops everything). Main thread only.
class AppAnalytics {
public:
    virtual ~AppAnalytics() = default;

    virtual void interaction(AnalyticsControl control, AnalyticsInteraction action) = 0;
    // Call through an AppAnalytics reference (as shared() gives) so that the defaults apply.
    virtual void record(AnalyticsEvent event, std::optional<AnalyticsFeature> feature = std::nullopt,
                        std::optional<AnalyticsControl> control = std::nullopt,
                        std::optional<AnalyticsInteraction> action = std::nullopt) = 0;

    static AppAnalytics& shared();
    // Makes `recorder` the shared one (nullptr: back to the dropping recorder). Returns the
    // previous one so that a test can put it back.
    static std::shared_ptr<AppAnalytics> install(std::shared_ptr<AppAnalytics> recorder);
};

// Drops every record.
class NullAppAnalytics final : public AppAnalytics {
public:
    void interaction(AnalyticsControl, AnalyticsInteraction) override {}
    void record(AnalyticsEvent, std::optional<AnalyticsFeature>, std::optional<AnalyticsControl>,
                std::optional<AnalyticsInteraction>) override {}
};

// Keeps every call in order, for tests that check what a view or controller recorded.
class RecordingAppAnalytics final : public AppAnalytics {
public:
    using Entry = AnalyticsRecord;

    // interaction() is kept as an `AnalyticsEvent::interaction` entry with its control and action.
    void interaction(AnalyticsControl control, AnalyticsInteraction action) override;
    void record(AnalyticsEvent event, std::optional<AnalyticsFeature> feature, std::optional<AnalyticsControl> control,
                std::optional<AnalyticsInteraction> action) override;

    const std::vector<Entry>& entries() const { return entries_; }
    // The controls of the interactions recorded so far, in order.
    std::vector<AnalyticsControl> interactions() const;
    void clear() { entries_.clear(); }

private:
    std::vector<Entry> entries_;
};

// Installs a RecordingAppAnalytics as the shared recorder for its lifetime (tests).
class ScopedRecordingAnalytics {
public:
    ScopedRecordingAnalytics();
    ~ScopedRecordingAnalytics();
    ScopedRecordingAnalytics(const ScopedRecordingAnalytics&) = delete;
    ScopedRecordingAnalytics& operator=(const ScopedRecordingAnalytics&) = delete;

    RecordingAppAnalytics& recorder() { return *recorder_; }
    RecordingAppAnalytics* operator->() { return recorder_.get(); }

private:
    std::shared_ptr<RecordingAppAnalytics> recorder_;
    std::shared_ptr<AppAnalytics> previous_;
};

}  // namespace tessaly
