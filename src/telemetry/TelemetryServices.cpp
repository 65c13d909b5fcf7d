/*
 * Builds the telemetry parts, publishes the usage client as the shared recorder and withdraws it
 * on destruction. Each part is handed references to parts built before it, so one settings store,
 * scheduler and transport serve them all. Control enters through start(), which goes to the
 * client, and the client starts the adapter in turn.
 */
#include "telemetry/TelemetryServices.h"

#include "foundation/Files.h"
#include "telemetry/analytics/AppAnalyticsClient.h"
#include "telemetry/analytics/FirebaseTelemetry.h"
#include "telemetry/analytics/LocalAnalyticsPackage.h"
#include "telemetry/QtHttpTransport.h"
#include "telemetry/updates/SoftwareUpdateController.h"

namespace tessaly {

// Members are initialised in the order the class declares them, and the later ones dereference the
// earlier ones, so the declarations must not be reordered.
TelemetryServices::TelemetryServices(std::shared_ptr<SettingsStore> defaults, Scheduler& scheduler,
                                     std::optional<WallTime> previousCrash, RunEnvironment environment)
    : defaults_(std::move(defaults)),
      scheduler_(scheduler),
      environment_(std::move(environment)),
      transport_(std::make_unique<QtHttpTransport>()),
      package_(std::make_unique<LocalAnalyticsPackage>(paths::applicationSupport() / "analytics", previousCrash,
                                                       scheduler.clock())),
      firebase_(std::make_unique<FirebaseTelemetry>(*defaults_, scheduler_, *package_, environment_)),
      analytics_(std::make_shared<AppAnalyticsClient>(*defaults_, scheduler_, *transport_, *firebase_, environment_)) {
    AppAnalytics::install(analytics_);
}

TelemetryServices::~TelemetryServices() {
    // Withdraws the recorder only while it is still this object's client, so one installed later
    // by someone else stays in place.
    if (&AppAnalytics::shared() == analytics_.get()) AppAnalytics::install(nullptr);
}

void TelemetryServices::start() { analytics_->start(); }

// Each call makes a separate controller, owned by the caller, whose feed is fetched through the
// same transport the usage client posts with.
std::unique_ptr<SoftwareUpdateController> TelemetryServices::makeSoftwareUpdateController() const {
    return std::make_unique<SoftwareUpdateController>(
        *defaults_, "website", SoftwareUpdateController::installedIdentity(environment_.bundle), scheduler_,
        SoftwareUpdateController::websiteFeedFetch(*transport_, *defaults_, environment_.bundle));
}

}  // namespace tessaly
