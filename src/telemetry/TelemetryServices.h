#pragma once

#include "foundation/concurrency/Clock.h"
#include "foundation/concurrency/Scheduler.h"
#include "foundation/settings/SettingsStore.h"
#include "telemetry/BundleInfo.h"

#include <memory>
#include <optional>

namespace tessaly {

class AppAnalyticsClient;
class FirebaseTelemetry;
class HttpTransport;
class LocalAnalyticsPackage;
class SoftwareUpdateController;

// The telemetry subsystem as the running app assembles it: the local analytics package, the
// analytics and crash-report adapter, the HTTPS transport and the usage-statistics client,
// installed as AppAnalytics::shared() for the object's lifetime. Created once on the main
// thread by the app's composition root; tests build the parts themselves.
class TelemetryServices {
public:
    // `previousCrash`: what TelemetryCrashState::prepare() found at start-up.
    TelemetryServices(std::shared_ptr<SettingsStore> defaults, Scheduler& scheduler,
                      std::optional<WallTime> previousCrash, RunEnvironment environment);
    ~TelemetryServices();
    TelemetryServices(const TelemetryServices&) = delete;
    TelemetryServices& operator=(const TelemetryServices&) = delete;

    // Starts the adapter and, in a production run, usage statistics.
    void start();

    FirebaseTelemetry& firebase() { return *firebase_; }
    AppAnalyticsClient& analytics() { return *analytics_; }
    HttpTransport& transport() { return *transport_; }

    // The update controller of the "website" channel over the feed on the download host.
    std::unique_ptr<SoftwareUpdateController> makeSoftwareUpdateController() const;

private:
    std::shared_ptr<SettingsStore> defaults_;
    Scheduler& scheduler_;
    RunEnvironment environment_;
    std::unique_ptr<HttpTransport> transport_;
    std::unique_ptr<LocalAnalyticsPackage> package_;
    std::unique_ptr<FirebaseTelemetry> firebase_;
    std::shared_ptr<AppAnalyticsClient> analytics_;
};

}  // namespace tessaly
