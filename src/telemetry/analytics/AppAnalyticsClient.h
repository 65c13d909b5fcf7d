#pragma once

#include "telemetry/core/AppAnalytics.h"
#include "foundation/Lifetime.h"
#include "foundation/concurrency/Scheduler.h"
#include "foundation/settings/SettingsStore.h"
#include "telemetry/analytics/AnalyticsEnvelope.h"
#include "telemetry/analytics/AnalyticsLedger.h"
#include "telemetry/BundleInfo.h"
#include "telemetry/HttpTransport.h"
#include "telemetry/updates/WebsiteChannelMetrics.h"

#include <QMetaObject>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tessaly {

class FirebaseTelemetry;

// The app's own client for anonymous usage statistics: the recorder behind
// AppAnalytics::shared() in the running app.
//
// It collects only in a production run (production identity, not under test) and only after
// the user accepted the usage and crash-report question. Each admitted event becomes one
// envelope in an outbox of at most 40, kept in the settings store, and is posted one request at
// a time to the collector's "/api/send". Offline failures keep the envelope for a retry 60 s
// later; any other failure, a non-2xx answer or a redirect loses it; a 2xx answer
// {"disabled": true} stops collection for the rest of the process. A decline empties the
// outbox at once.
//
// Every event is also handed to the analytics and crash-report adapter, which applies its own
// rules. Main thread only; scheduled work holds the client weakly.
class AppAnalyticsClient final : public AppAnalytics {
public:
    static constexpr std::size_t kInteractionLimit = 32;
    static constexpr std::size_t kFlushThreshold = 20;
    static constexpr Duration kDebounce = std::chrono::milliseconds(750);
    static constexpr Duration kLoopInterval = std::chrono::seconds(60);
    static constexpr Duration kRetryDelay = std::chrono::seconds(60);
    static constexpr const char* kUserAgent = "Tessaly/1.0 (X11; Linux)";

    AppAnalyticsClient(SettingsStore& defaults, Scheduler& scheduler, HttpTransport& transport,
                       FirebaseTelemetry& adapter, RunEnvironment environment);
    ~AppAnalyticsClient() override;

    // Called once while the application starts; starts the adapter every time.
    void start();
    void interaction(AnalyticsControl control, AnalyticsInteraction action) override;
    void record(AnalyticsEvent event, std::optional<AnalyticsFeature> feature = std::nullopt,
                std::optional<AnalyticsControl> control = std::nullopt,
                std::optional<AnalyticsInteraction> action = std::nullopt) override;
    // The user answered the consent question (told by the adapter).
    void consentDidChange();

    bool productionEligible() const { return productionEligible_; }
    const std::deque<AnalyticsEnvelope>& queue() const { return queue_; }
    bool isSending() const { return sending_ != nullptr; }

    // The installation identifier in lower case, created when missing or damaged; none unless
    // `allowed`.
    static std::optional<std::string> installationID(SettingsStore& defaults, bool allowed);
    // The POST of one envelope to `endpoint`; none when the envelope cannot be encoded.
    static std::optional<HttpRequest> request(const AnalyticsEnvelope& envelope, const std::string& endpoint);

private:
    struct DeliveryRun {
        bool cancelled = false;
        HttpRequestHandle request;
    };

    bool collecting() const;
    void beginProductionRun();
    void prepareCollection();
    void recordLaunchEvents();
    void flush();
    void deliverNext(const std::shared_ptr<DeliveryRun>& run);
    void finishDelivery(const std::shared_ptr<DeliveryRun>& run, const AnalyticsEnvelope& envelope, const HttpResult& result);
    void endDelivery(const std::shared_ptr<DeliveryRun>& run);
    void persistQueue();
    void discardCollected();

    SettingsStore& defaults_;
    Scheduler& scheduler_;
    HttpTransport& transport_;
    FirebaseTelemetry& adapter_;
    RunEnvironment environment_;

    AnalyticsLedger ledger_;
    bool productionEligible_ = false;
    WebsiteChannelMetrics channelMetrics_;
    std::optional<std::string> campaign_;
    bool firstObservedLaunch_ = false;
    bool started_ = false;
    OwnedTimer productionStart_;
    OwnedTimer timer_;
    std::shared_ptr<DeliveryRun> sending_;
    std::map<AnalyticsControl, OwnedTimer> continuousInteractions_;
    std::deque<AnalyticsEnvelope> queue_;
    bool queueLoaded_ = false;
    MonotonicTime retryAfter_ = MonotonicTime::min();
    QMetaObject::Connection consentAnswers_;
    Lifetime lifetime_;  // last: scheduled work and answers are dropped once the object is gone
};

}  // namespace tessaly
