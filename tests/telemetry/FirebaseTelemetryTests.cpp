/*
 * Exercises the FirebaseTelemetry adapter alone, with a fake package that writes down each call as
 * text, and the ledger that limits repeated events. Starting the adapter only opens a decision;
 * running the scheduler settles it, after which events held in the meantime are replayed. Consent
 * can also change later through setConsent(), which acts at once. The order of the recorded calls
 * matters as much as their content, and marks left in the settings store link one launch to the
 * next.
 */
#include "telemetry/SettingsKeys.h"
#include "TelemetryFakes.h"
#include "foundation/Scheduler.h"
#include "telemetry/FirebaseEventLedger.h"
#include "telemetry/FirebaseTelemetry.h"
#include "telemetry/TelemetryConsent.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

// The adapter is built by its member initializer from the members above it, so it has to stay the
// last one declared. SetUp() runs after that, which is early enough because no test starts the
// adapter before its own body.
class FirebaseTelemetryTest : public testing::Test {
protected:
    void SetUp() override { scheduler.manualClock().setWallTime(wallTimeFromSecondsSince1970(1'773'144'000)); }
    void storeAcceptedConsent() {
        defaults.set(keys::telemetryAnswered.name, true);
        defaults.set(keys::telemetryConsent.name, true);
    }

    ManualScheduler scheduler;
    SettingsStore defaults;
    test::FakeAnalyticsPackage package;
    FirebaseTelemetry adapter{defaults, scheduler, package, test::productionEnvironment()};
};

// Three events arrive between start() and the decision, and the package sees nothing until
// runDue(). The full list then fixes the order: configuration and consent first, next the launch
// events, last the held events as they were recorded.
TEST_F(FirebaseTelemetryTest, StartsCollectingAndReplaysWhatArrivedWhileDeciding) {
    storeAcceptedConsent();
    adapter.start();
    EXPECT_TRUE(adapter.resolvingProduction());
    adapter.record(AnalyticsEvent::feature, AnalyticsFeature::playback);
    adapter.record(AnalyticsEvent::interaction, std::nullopt, AnalyticsControl::statusItem, AnalyticsInteraction::click);
    adapter.record(AnalyticsEvent::reviewRequested);
    EXPECT_TRUE(package.calls.empty());

    scheduler.runDue();
    EXPECT_TRUE(adapter.isCollecting());
    EXPECT_FALSE(adapter.resolvingProduction());
    EXPECT_EQ(package.calls, (Calls{"configure", "consent analytics=granted ads=denied", "analytics on",
                                    "crash collection off", "send reports", "property distribution_channel=website",
                                    "key distribution_channel=website", "event channel_open", "event app_first_open",
                                    "event app_active", "event feature_used feature=playback",
                                    "event ui_interaction action=click control=menu.status_item",
                                    "breadcrumb interaction.menu.status_item.click", "event review_requested"}));

    adapter.window(DiagnosticWindow::settings, DiagnosticWindowAction::close);
    // An interaction without a control is ignored, so the last two calls are still those of the
    // window event.
    adapter.record(AnalyticsEvent::interaction, std::nullopt, std::nullopt, AnalyticsInteraction::click);
    EXPECT_EQ(Calls(package.calls.end() - 2, package.calls.end()),
              (Calls{"key last_window=settings", "breadcrumb window.settings.close"}));
}

// The review event is not limited by the ledger, so the count of 40 out of 41 comes from the
// holding limit alone.
TEST_F(FirebaseTelemetryTest, KeepsAtMostFortyEventsWhileDeciding) {
    storeAcceptedConsent();
    adapter.start();
    for (int i = 0; i < 41; ++i) adapter.record(AnalyticsEvent::reviewRequested);
    scheduler.runDue();
    EXPECT_EQ(package.callsStartingWith("event review_requested").size(), 40u);
}

// Goes from no answer to a refusal to acceptance on one adapter. Events recorded before an answer
// are lost for good: accepting later does not bring them back.
TEST_F(FirebaseTelemetryTest, WithoutAnAcceptedAnswerNothingIsHeldOrConfigured) {
    adapter.start();
    adapter.record(AnalyticsEvent::reviewRequested);
    scheduler.runDue();
    adapter.window(DiagnosticWindow::quickPanel, DiagnosticWindowAction::show);
    EXPECT_FALSE(adapter.isCollecting());
    EXPECT_TRUE(package.calls.empty());

    // Declining before the package was ever configured still deletes pending reports.
    adapter.setConsent(false);
    // The package was never configured, so there is no analytics to switch off or reset; compare
    // the longer list in the test of a decline during collection.
    EXPECT_EQ(package.calls, (Calls{"delete reports"}));
    package.calls.clear();

    adapter.setConsent(true);
    // No runDue() is needed here: a direct answer takes effect inside setConsent(), unlike
    // start().
    EXPECT_TRUE(adapter.isCollecting());
    EXPECT_TRUE(package.callsStartingWith("event review_requested").empty()) << "nothing was held before the answer";
    EXPECT_EQ(defaults.boolValue(keys::crashAwaitingChoice.name), false);
}

// Both the program identifier and the project have to match, and a missing project is as bad as a
// wrong one. Consent is stored in each row, so the configuration is the only reason left to
// refuse.
TEST_F(FirebaseTelemetryTest, AForeignConfigurationNeverConfiguresThePackage) {
    using Options = AnalyticsPackage::Options;
    const std::pair<const char*, std::optional<Options>> rows[] = {
        {"other project", Options{identity::productionBundleID, std::string("someone-else")}},
        {"no project", Options{identity::productionBundleID, std::nullopt}},
        {"other program", Options{"org.example.other", std::string("tessaly")}},
        {"no configuration", std::nullopt}};
    for (const auto& [name, options] : rows) {
        // A new store and package per row keep marks and calls of one row from affecting the next.
        SettingsStore store;
        store.set(keys::telemetryAnswered.name, true);
        store.set(keys::telemetryConsent.name, true);
        test::FakeAnalyticsPackage foreign;
        foreign.options = options;
        FirebaseTelemetry telemetry(store, scheduler, foreign, test::productionEnvironment());
        telemetry.start();
        scheduler.runDue();
        telemetry.window(DiagnosticWindow::settings, DiagnosticWindowAction::show);
        EXPECT_FALSE(telemetry.isCollecting()) << name;
        EXPECT_TRUE(foreign.calls.empty()) << name;
    }
}

// The discard mark in the shared store carries the decline over to the second adapter.
TEST_F(FirebaseTelemetryTest, ADeclineDeletesPendingReportsNowAndAtTheNextStartOfCollection) {
    storeAcceptedConsent();
    adapter.start();
    scheduler.runDue();
    package.calls.clear();

    adapter.setConsent(false);
    EXPECT_FALSE(adapter.isCollecting());
    EXPECT_EQ(package.calls, (Calls{"analytics off", "reset analytics", "crash collection off", "delete reports"}));
    EXPECT_EQ(defaults.boolValue(keys::discardCrashReports.name), true);

    // Next launch, the user accepts again: reports are deleted, not sent, and the mark is cleared.
    test::FakeAnalyticsPackage next;
    FirebaseTelemetry relaunched(defaults, scheduler, next, test::productionEnvironment());
    relaunched.start();
    scheduler.runDue();
    // Collection begins here, not at start(), because the stored answer is still a refusal. The
    // mark turns the usual sending of reports into one deletion and is then cleared, so later
    // starts send again.
    relaunched.setConsent(true);
    EXPECT_EQ(next.callsStartingWith("delete reports").size(), 1u);
    EXPECT_TRUE(next.callsStartingWith("send reports").empty());
    EXPECT_EQ(defaults.boolValue(keys::discardCrashReports.name), false);
}

// The rows share one ledger and depend on their order. Hours count from noon and do not add up: 11
// is 23:00 on the same date, 13 is 01:00 on the next and -24 is the day before. That last row is
// admitted because its date differs from the stored one; being later is not required.
TEST(FirebaseEventLedger, AdmitsOnceEverAndOncePerUtcDay) {
    struct Row {
        AnalyticsEvent event;
        std::optional<AnalyticsFeature> feature;
        int hoursLater;
        bool admitted;
    };
    const Row rows[] = {
        {AnalyticsEvent::channelOpen, std::nullopt, 0, true},
        {AnalyticsEvent::channelOpen, std::nullopt, 0, true},
        {AnalyticsEvent::firstOpen, std::nullopt, 0, true},
        {AnalyticsEvent::firstOpen, std::nullopt, 0, false},
        {AnalyticsEvent::active, std::nullopt, 0, true},
        {AnalyticsEvent::active, std::nullopt, 11, false},  // 23:00 UTC, same day
        {AnalyticsEvent::feature, AnalyticsFeature::playback, 0, true},
        {AnalyticsEvent::feature, AnalyticsFeature::outputSwitch, 0, true},
        {AnalyticsEvent::feature, AnalyticsFeature::playback, 0, false},
        {AnalyticsEvent::active, std::nullopt, 13, true},    // next day
        {AnalyticsEvent::firstOpen, std::nullopt, 13, false},
        {AnalyticsEvent::active, std::nullopt, -24, true},   // the clock went back a day
    };
    SettingsStore defaults;
    FirebaseEventLedger ledger(defaults);
    const WallTime noon = wallTimeFromSecondsSince1970(1'773'144'000);  // 2026-03-10 12:00 UTC
    int index = 0;
    for (const auto& row : rows) {
        EXPECT_EQ(ledger.admit(row.event, row.feature, noon + std::chrono::hours(row.hoursLater)), row.admitted)
            << "row " << index;
        ++index;
    }
    // Entries are named event, colon, feature, and the part after the colon stays empty for events
    // without one. Daily events store their date, the once-only event the word "sent".
    auto stored = defaults.dictionaryValue(keys::firebaseLedger.name);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->at("feature_used:playback"), SettingsValue("2026-03-10"));
    EXPECT_EQ(stored->at("app_first_open:"), SettingsValue("sent"));

    // A damaged ledger counts as empty and is replaced.
    defaults.set(keys::firebaseLedger.name, SettingsValue::Dictionary{{"app_first_open:", SettingsValue(1)}});
    EXPECT_TRUE(ledger.admit(AnalyticsEvent::firstOpen, std::nullopt, noon));
    EXPECT_EQ(defaults.dictionaryValue(keys::firebaseLedger.name)->size(), 1u);
}

}  // namespace
}  // namespace tessaly
