#pragma once

#include "telemetry/core/AppAnalytics.h"
#include "foundation/Lifetime.h"
#include "foundation/concurrency/Scheduler.h"
#include "foundation/settings/SettingsStore.h"
#include "telemetry/analytics/AnalyticsPackage.h"
#include "telemetry/BundleInfo.h"

#include <QObject>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// Windows named in crash-report breadcrumbs.
enum class DiagnosticWindow { quickPanel, settings, onboarding };
enum class DiagnosticWindowAction { show, close };
std::string_view rawValue(DiagnosticWindow window);
std::string_view rawValue(DiagnosticWindowAction action);

namespace FirebaseTelemetryPolicy {
// "interaction.<control>.<action>" for an interaction with both; nothing otherwise.
std::optional<std::string> interactionBreadcrumb(AnalyticsEvent event, std::optional<AnalyticsControl> control,
                                                 std::optional<AnalyticsInteraction> action);
}  // namespace FirebaseTelemetryPolicy

// The program's only door to the analytics and crash-report package. It uses the package only
// in a production run (production identity, not under test) and only after the user accepted
// the usage and crash-report question: it then configures the package from its configuration
// file (which must name this program), turns analytics on, keeps automatic crash upload off and
// sends or deletes pending crash reports itself, forwards usage events and writes breadcrumbs.
// Events that arrive while the production decision is pending are queued (at most 40) and
// replayed. Declining deletes pending crash reports and drops queued events.
//
// Main thread only; its scheduled work holds it weakly.
class FirebaseTelemetry final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kProjectIdentifier = "tessaly";
    static constexpr const char* kOptionsFile = "telemetry/analytics-options.json";
    static constexpr std::size_t kDeferredLimit = 40;

    FirebaseTelemetry(SettingsStore& defaults, Scheduler& scheduler, AnalyticsPackage& package, RunEnvironment environment);
    ~FirebaseTelemetry() override;

    // Decides once per process whether to use the package.
    void start();
    // Records the user's answer (true: accepted) and applies it.
    void setConsent(bool accepted);
    // Forwards one usage event; see the class comment for when it reaches the package.
    void record(AnalyticsEvent event, std::optional<AnalyticsFeature> feature = std::nullopt,
                std::optional<AnalyticsControl> control = std::nullopt,
                std::optional<AnalyticsInteraction> action = std::nullopt);
    // Breadcrumb of a window shown or closed; only while collecting.
    void window(DiagnosticWindow window, DiagnosticWindowAction action);

    bool consent() const { return consent_; }
    bool isCollecting() const { return isCollecting_; }
    bool resolvingProduction() const { return resolvingProduction_; }

Q_SIGNALS:
    // After an answer is stored and applied: the first when it changed the consent, the second
    // after every answer (the usage-statistics client's consentDidChange()).
    void consentChanged(bool consent);
    void consentAnswered();

private:
    bool collectionAllowed() const;
    void applyConsent();
    bool configurePackage();

    SettingsStore& defaults_;
    Scheduler& scheduler_;
    AnalyticsPackage& package_;
    RunEnvironment environment_;

    bool consent_;
    bool isCollecting_ = false;
    bool started_ = false;
    bool production_ = false;
    OwnedTimer collectionDecision_;
    bool resolvingProduction_ = false;
    std::vector<AnalyticsRecord> deferredEvents_;
    bool configured_ = false;
    Lifetime lifetime_;  // last: scheduled work and answers are dropped once the object is gone
};

}  // namespace tessaly
