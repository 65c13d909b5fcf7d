/*
 * Gates usage events and crash-report calls behind two conditions, a production run and an
 * accepted consent, and turns them into calls on the analytics package. start() settles the
 * production question in a scheduled callback, and setConsent() stores the user's answer; both
 * lead to applyConsent(), which switches collection on or off to match. record() queues or drops
 * an event while isCollecting_ is false, and otherwise passes it through the ledger to the
 * package. An acceptance given before the callback has run turns collection on only in that
 * callback, because production_ is still false.
 */
#include "telemetry/analytics/FirebaseTelemetry.h"

#include "telemetry/analytics/FirebaseEventLedger.h"
#include "telemetry/TelemetryConsent.h"
#include "telemetry/review/TelemetryCrashMarker.h"

namespace tessaly {

std::string_view rawValue(DiagnosticWindow window) {
    switch (window) {
    case DiagnosticWindow::quickPanel: return "quickPanel";
    case DiagnosticWindow::settings: return "settings";
    case DiagnosticWindow::onboarding: return "onboarding";
    }
    return {};
}

std::string_view rawValue(DiagnosticWindowAction action) {
    return action == DiagnosticWindowAction::show ? "show" : "close";
}

std::optional<std::string> FirebaseTelemetryPolicy::interactionBreadcrumb(AnalyticsEvent event,
                                                                         std::optional<AnalyticsControl> control,
                                                                         std::optional<AnalyticsInteraction> action) {
    if (event != AnalyticsEvent::interaction || !control || !action) return std::nullopt;
    return "interaction." + std::string(rawValue(*control)) + "." + std::string(rawValue(*action));
}

FirebaseTelemetry::FirebaseTelemetry(SettingsStore& defaults, Scheduler& scheduler, AnalyticsPackage& package,
                                     RunEnvironment environment)
    : defaults_(defaults),
      scheduler_(scheduler),
      package_(package),
      environment_(std::move(environment)),
      consent_(read(defaults, keys::telemetryConsent)) {}

FirebaseTelemetry::~FirebaseTelemetry() { collectionDecision_.cancel(); }

void FirebaseTelemetry::start() {
    if (started_) return;
    started_ = true;
    if (!environment_.isProduction()) return;
    resolvingProduction_ = true;
    collectionDecision_.cancel();
    collectionDecision_ = scheduler_.after(Duration::zero(), lifetime_.guard([this] {
        production_ = true;
        resolvingProduction_ = false;
        applyConsent();
        // Taking the queue out first empties it whatever the outcome, so with collection off the
        // held events are dropped with the local. With it on, applyConsent() has already recorded
        // channelOpen, firstOpen and active, so the held events follow those three and pass the
        // same ledger check.
        auto deferred = std::exchange(deferredEvents_, {});
        if (!isCollecting_) return;
        for (const auto& item : deferred) record(item.event, item.feature, item.control, item.action);
    }));
}

bool FirebaseTelemetry::collectionAllowed() const {
    return environment_.isProduction() && production_ && TelemetryConsent::hasAccepted(defaults_);
}

bool FirebaseTelemetry::configurePackage() {
    if (configured_) return true;
    if (!environment_.bundle.resourceDirectory) return false;
    auto options = package_.loadOptions(*environment_.bundle.resourceDirectory / kOptionsFile);
    // A configuration made for another program must not be used, and an empty identifier is
    // refused first so that two empty ones cannot count as a match. On failure configured_ stays
    // false, so the next permitted applyConsent() tries again.
    if (!options || environment_.bundle.identifier.empty() || options->bundleIdentifier != environment_.bundle.identifier)
        return false;
    if (options->projectIdentifier != std::optional<std::string>(kProjectIdentifier)) return false;
    package_.configure(*options);
    configured_ = true;
    // The package may have installed signal handlers of its own; the marker must run first.
    QZRefreshCrashMarker();
    return true;
}

void FirebaseTelemetry::applyConsent() {
    if (!collectionAllowed()) {
        isCollecting_ = false;
        if (configured_) {
            package_.setAnalyticsCollectionEnabled(false);
            package_.resetAnalyticsData();
            package_.setCrashCollectionEnabled(false);
            package_.deleteUnsentReports();
        }
        return;
    }
    if (!configurePackage() || isCollecting_) return;

    package_.setConsent({.analyticsStorage = true, .adStorage = false, .adUserData = false, .adPersonalization = false});
    package_.setAnalyticsCollectionEnabled(true);
    package_.setCrashCollectionEnabled(false);
    // A decline stores this flag, so when the user declines and later accepts, the reports still
    // pending are deleted once instead of sent. Clearing it lets the next start of collection send
    // reports again.
    if (read(defaults_, keys::discardCrashReports)) {
        package_.deleteUnsentReports();
        write(defaults_, keys::discardCrashReports, false);
    } else {
        package_.sendUnsentReports();
    }
    package_.setUserProperty("website", "distribution_channel");
    package_.setCustomValue("website", "distribution_channel");

    // Must be set before the three calls below, since record() returns early while it is false. It
    // also keeps a repeated acceptance from sending reports and recording these events again.
    isCollecting_ = true;
    record(AnalyticsEvent::channelOpen);
    record(AnalyticsEvent::firstOpen);
    record(AnalyticsEvent::active);
}

void FirebaseTelemetry::setConsent(bool accepted) {
    write(defaults_, keys::crashAwaitingChoice, false);
    if (!accepted) {
        write(defaults_, keys::discardCrashReports, true);
        deferredEvents_.clear();
    }
    const bool changed = consent_ != accepted;
    consent_ = accepted;
    // Both keys are written before applyConsent(), which decides from the settings store through
    // TelemetryConsent::hasAccepted() and not from consent_.
    write(defaults_, keys::telemetryAnswered, true);
    write(defaults_, keys::telemetryConsent, accepted);
    // A decline deletes what is pending now: stopping a configured package does it, and an
    // unconfigured one is told directly, so nothing collected before the answer leaves later.
    if (!accepted && !configured_) package_.deleteUnsentReports();
    applyConsent();
    if (changed) Q_EMIT consentChanged(accepted);
    Q_EMIT consentAnswered();
}

void FirebaseTelemetry::record(AnalyticsEvent event, std::optional<AnalyticsFeature> feature,
                               std::optional<AnalyticsControl> control, std::optional<AnalyticsInteraction> action) {
    if (!isCollecting_) {
        // Held only while the production decision is pending, and only for a user who accepted.
        if (resolvingProduction_ && TelemetryConsent::hasAccepted(defaults_) && deferredEvents_.size() < kDeferredLimit)
            deferredEvents_.push_back({event, feature, control, action});
        return;
    }
    if (event == AnalyticsEvent::interaction && (!control || !action)) return;
    // Asked only when collection is on and an interaction has both its parts, so an event dropped
    // above never reaches the ledger. The ledger is given the event and feature, but not the
    // control or action.
    if (!FirebaseEventLedger(defaults_).admit(event, feature, scheduler_.wallNow())) return;

    std::map<std::string, std::string> parameters;
    if (feature) parameters["feature"] = rawValue(*feature);
    if (control) parameters["control"] = rawValue(*control);
    if (action) parameters["action"] = rawValue(*action);
    package_.logEvent(std::string(rawValue(event)), parameters);
    if (auto breadcrumb = FirebaseTelemetryPolicy::interactionBreadcrumb(event, control, action))
        package_.logBreadcrumb(*breadcrumb);
}

void FirebaseTelemetry::window(DiagnosticWindow window, DiagnosticWindowAction action) {
    if (!isCollecting_) return;
    package_.setCustomValue(std::string(rawValue(window)), "last_window");
    package_.logBreadcrumb("window." + std::string(rawValue(window)) + "." + std::string(rawValue(action)));
}

}  // namespace tessaly
