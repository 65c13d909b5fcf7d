/*
 * Runs an AppAnalyticsClient and a FirebaseTelemetry adapter over one settings store, with a fake
 * transport and package standing in for the outside world. A test seeds consent, calls launch(),
 * steps the scheduler by hand, answers requests one at a time, then compares the recorded
 * exchanges, the client's queue or the stored keys. The store, the transport history and the clock
 * outlive each simulated launch, so ledgers and a saved outbox carry over to the next one. The
 * parameterized suites repeat this flow for missing consent, lost deliveries and collector
 * replies.
 */
#include "telemetry/SettingsKeys.h"
#include "TelemetryFakes.h"
#include "foundation/text/Json.h"
#include "foundation/concurrency/Scheduler.h"
#include "telemetry/analytics/AnalyticsDeliveryPolicy.h"
#include "telemetry/analytics/AppAnalyticsClient.h"
#include "telemetry/analytics/FirebaseTelemetry.h"
#include "telemetry/TelemetryConsent.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using test::FakeAnalyticsPackage;
using test::FakeHttpTransport;

// 2026-03-10 12:00:00 UTC
const WallTime kMorning = wallTimeFromSecondsSince1970(1'773'144'000);

// The scheduler, store, transport and package are declared before the two smart pointers, so they
// are destroyed after the objects that receive them by reference.
class AppAnalyticsClientTest : public testing::Test {
protected:
    // Noon UTC leaves twelve hours before the date changes, so tests that advance by seconds or
    // minutes cannot cross midnight and have daily events admitted a second time.
    void SetUp() override { scheduler.manualClock().setWallTime(kMorning); }
    void TearDown() override { quit(); }

    // The client is constructed with the adapter, so it has to go first. Resetting an empty
    // pointer does nothing, which lets launch() and TearDown() call this whether or not anything
    // is running.
    void quit() {
        client.reset();
        adapter.reset();
    }
    // One launch of the app over the same settings store.
    void launch() {
        // Without this, assigning the new adapter below would destroy the old one while the
        // previous client still exists.
        quit();
        adapter = std::make_unique<FirebaseTelemetry>(defaults, scheduler, package, environment);
        client = std::make_unique<AppAnalyticsClient>(defaults, scheduler, transport, *adapter, environment);
        // Only the client is started here; starting the adapter is left to it. The adapter decides
        // about collecting in scheduled work, so launch() also runs what is due before a test
        // looks at the result.
        client->start();
        scheduler.runDue();
    }
    // Both keys are needed: the ConsentWithoutAnswer case below stores consent alone and expects
    // silence.
    void storeAcceptedConsent() {
        defaults.set(keys::telemetryAnswered.name, true);
        defaults.set(keys::telemetryConsent.name, true);
    }
    // Answers every request, including those each answer starts, with `status`.
    void answerAll(int status = 200) {
        // Work already due may still have to hand its request to the transport, so it runs before
        // the first count. With three launch events the loop goes round three times, because each
        // answer releases the next envelope. Events that wait for a later flush stay queued.
        scheduler.runDue();
        while (transport.waitingCount() > 0) {
            transport.respond(status);
            scheduler.runDue();
        }
    }
    // Counts attempts, not deliveries: failed and cancelled exchanges stay in the history, so a
    // retried envelope is listed twice. Passing the history size taken before an action as `from`
    // limits the result to the requests that action caused.
    std::vector<std::string> sentNames(std::size_t from = 0) const {
        std::vector<std::string> names;
        for (std::size_t i = from; i < transport.exchanges().size(); ++i)
            names.push_back(json::parse(transport.exchanges()[i]->request.body)["payload"]["name"].get<std::string>());
        return names;
    }
    // An envelope in flight is not part of the queue, so it is missing here until a failed attempt
    // puts it back. Needs a running client, so call launch() first.
    std::vector<std::string> queuedNames() const {
        std::vector<std::string> names;
        for (const auto& envelope : client->queue()) names.emplace_back(rawValue(envelope.payload.name));
        return names;
    }

    ManualScheduler scheduler;
    SettingsStore defaults;
    FakeHttpTransport transport;
    FakeAnalyticsPackage package;
    RunEnvironment environment = test::productionEnvironment();
    std::unique_ptr<FirebaseTelemetry> adapter;
    std::unique_ptr<AppAnalyticsClient> client;
};

// Starts with no stored answer and gives consent through the adapter only, so the requests that
// follow show that the client reacts to the adapter's decision without a new launch.
TEST_F(AppAnalyticsClientTest, AcceptingPostsTheLaunchEventsWithTheirExactBodyAndHeaders) {
    launch();
    // Longer than the sixty-second retry pause and the 0.75 s interaction delay checked further
    // down, so a request that was merely postponed would show up.
    scheduler.advance(5min);
    EXPECT_TRUE(transport.exchanges().empty());

    adapter->setConsent(true);
    scheduler.runDue();
    // Three launch events are pending, but one envelope is in flight at a time.
    ASSERT_EQ(transport.waitingCount(), 1u);
    const HttpRequest& request = transport.last();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, "https://stats.tessaly.invalid/api/send");
    EXPECT_FALSE(request.followRedirects);
    // Vectors compare in order, so the position of each header is checked as well as its value.
    // The stored outbox test below picks the website header by index 2.
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Type", "application/json"},
        {"User-Agent", "Tessaly/1.0 (X11; Linux)"},
        {"x-umami-website-id", "5b1d7e30-9c42-4f86-a1e3-27d0c8f4b9a6"},
        {"x-umami-hostname", "tessaly.invalid"}};
    EXPECT_EQ(request.headers, headers);

    // The identifier differs per installation and cannot be written into the expected text.
    // Reading it from the store and inserting it below also checks that the identifier sent is the
    // one that was saved.
    const auto installation = defaults.stringValue(keys::analyticsInstallation.name);
    ASSERT_TRUE(installation);
    Json expected = json::parse(R"({"type": "event", "payload": {
        "website": "5b1d7e30-9c42-4f86-a1e3-27d0c8f4b9a6", "hostname": "tessaly.invalid", "url": "/app/website",
        "tag": "app", "language": "zh-Hans", "name": "channel_open",
        "data": {"channel": "website", "version": "1.4.2", "build": "57", "campaign": "website"}}})");
    expected["payload"]["id"] = *installation;
    EXPECT_EQ(json::parse(request.body), expected);

    answerAll();
    EXPECT_EQ(sentNames(), (std::vector<std::string>{"channel_open", "app_first_open", "app_active"}));
    // A drained outbox removes its key instead of storing an empty list.
    EXPECT_FALSE(defaults.contains(keys::analyticsOutbox.name));
    // The adapter logged its own launch events once each.
    EXPECT_EQ(package.callsStartingWith("event "),
              (std::vector<std::string>{"event channel_open", "event app_first_open", "event app_active"}));
}

// An empty optional leaves the key out of the store, which is a different state from a stored
// false.
struct WithoutConsentCase {
    const char* name;
    std::optional<bool> answered;
    std::optional<bool> consent;
    bool production;
};

// The shared fixture already derives from testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would add a second Test base.
class AppAnalyticsWithoutConsent : public AppAnalyticsClientTest,
                                   public testing::WithParamInterface<WithoutConsentCase> {};

// Covers the four ways an event can be admitted: a click at once, a slider movement after a delay,
// a feature through the daily ledger and onboarding with its immediate flush. None may get through
// in these states.
TEST_P(AppAnalyticsWithoutConsent, NothingIsStoredQueuedOrSent) {
    const auto& row = GetParam();
    if (row.answered) defaults.set(keys::telemetryAnswered.name, *row.answered);
    if (row.consent) defaults.set(keys::telemetryConsent.name, *row.consent);
    // Has to precede launch(), which passes the environment to the constructors of both objects.
    if (!row.production) environment.bundle.identifier = identity::developmentBundleID;

    launch();
    client->interaction(AnalyticsControl::statusItem, AnalyticsInteraction::click);
    client->interaction(AnalyticsControl::menuBodySlider1, AnalyticsInteraction::adjust);
    client->record(AnalyticsEvent::feature, AnalyticsFeature::playback);
    client->record(AnalyticsEvent::onboarding);
    scheduler.advance(5min);

    EXPECT_TRUE(transport.exchanges().empty());
    EXPECT_TRUE(client->queue().empty());
    // The expected count is the number of keys the row stored itself: 2 for Declined, 1 for
    // ConsentWithoutAnswer, 0 for Unanswered. An installation identifier or a ledger entry written
    // too early would raise it.
    EXPECT_EQ(defaults.keys().size(), static_cast<std::size_t>(row.answered.has_value() + row.consent.has_value()))
        << "only the stored answer may be in the store";
    EXPECT_TRUE(package.calls.empty()) << "the analytics package is never configured";
}

INSTANTIATE_TEST_SUITE_P(
    States, AppAnalyticsWithoutConsent,
    testing::Values(WithoutConsentCase{"Unanswered", std::nullopt, std::nullopt, true},
                    WithoutConsentCase{"Declined", true, false, true},
                    WithoutConsentCase{"ConsentWithoutAnswer", std::nullopt, true, true},
                    WithoutConsentCase{"DevelopmentBuildAfterAccepting", true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// launch() leaves channel_open in flight and the outbox saved, so declining has to deal with a
// running request, the memory queue and the stored copy together.
TEST_F(AppAnalyticsClientTest, DecliningEmptiesTheOutboxStopsDeliveryAndDeletesCrashReports) {
    storeAcceptedConsent();
    launch();
    ASSERT_EQ(transport.waitingCount(), 1u);
    ASSERT_TRUE(defaults.contains(keys::analyticsOutbox.name));

    adapter->setConsent(false);
    // The request already on its way is cancelled too, not just the ones still queued.
    EXPECT_TRUE(transport.exchanges().front()->cancelled);
    EXPECT_FALSE(client->isSending());
    EXPECT_TRUE(client->queue().empty());
    EXPECT_FALSE(defaults.contains(keys::analyticsOutbox.name));
    EXPECT_FALSE(adapter->isCollecting());
    // This mark outlasts the process; the adapter's next start of collection reads it and deletes
    // reports instead of sending them.
    EXPECT_EQ(defaults.boolValue(keys::discardCrashReports.name), true);
    EXPECT_EQ(package.callsStartingWith("delete reports").size(), 1u);

    client->record(AnalyticsEvent::onboarding);
    client->interaction(AnalyticsControl::statusItem, AnalyticsInteraction::click);
    scheduler.advance(5min);
    // The single exchange is the cancelled one, which stays in the history.
    EXPECT_EQ(transport.exchanges().size(), 1u);
    EXPECT_FALSE(defaults.contains(keys::analyticsOutbox.name));
}

// channel_open goes out on each launch, app_first_open once per store and app_active once per UTC
// date. The clock moves from 12:00 to 13:00 on 10 March, where only channel_open is new, then to
// 01:00 on 11 March, where app_active is due again, and finally to 01:00 on 12 March without a
// relaunch.
TEST_F(AppAnalyticsClientTest, LaunchEventsFollowTheOnceAndDailyLedger) {
    storeAcceptedConsent();
    launch();
    answerAll();
    EXPECT_EQ(sentNames(), (std::vector<std::string>{"channel_open", "app_first_open", "app_active"}));

    quit();
    scheduler.advance(1h);
    std::size_t before = transport.exchanges().size();
    launch();
    answerAll();
    EXPECT_EQ(sentNames(before), (std::vector<std::string>{"channel_open"}));

    quit();
    scheduler.advance(12h);  // past midnight UTC
    before = transport.exchanges().size();
    launch();
    answerAll();
    EXPECT_EQ(sentNames(before), (std::vector<std::string>{"channel_open", "app_active"}));
    // The key ends in a dot because app_active has no feature to fill the last part; compare
    // analytics.daily.feature_used.playback in the next test.
    EXPECT_EQ(defaults.stringValue("analytics.daily.app_active."), "2026-03-11");
    EXPECT_EQ(defaults.stringValue("analytics.once.app_first_open"), "sent");

    // A process that keeps running past the next midnight reports the new day from its loop.
    before = transport.exchanges().size();
    scheduler.advance(24h);
    answerAll();
    EXPECT_EQ(sentNames(before), (std::vector<std::string>{"app_active"}));
}

// The daily limit applies to each feature separately and is checked when the event is recorded.
// Seven calls leave four envelopes, and the second playback is refused although another feature
// came between the two.
TEST_F(AppAnalyticsClientTest, FeaturesAreQueuedOncePerDayEach) {
    storeAcceptedConsent();
    launch();
    answerAll();

    for (int i = 0; i < 3; ++i) client->record(AnalyticsEvent::feature, AnalyticsFeature::applicationVolume);
    client->record(AnalyticsEvent::feature, AnalyticsFeature::applicationMute);
    client->record(AnalyticsEvent::feature, AnalyticsFeature::playback);
    client->record(AnalyticsEvent::feature, AnalyticsFeature::outputSwitch);
    client->record(AnalyticsEvent::feature, AnalyticsFeature::playback);

    std::vector<std::string> features;
    // answerAll() has emptied the queue of launch events, so the envelopes read here are the
    // features alone, in the order they were first recorded.
    for (const auto& envelope : client->queue()) features.push_back(envelope.payload.data.at("feature"));
    EXPECT_EQ(features, (std::vector<std::string>{"application_volume", "application_mute", "playback", "output_switch"}));
    // The date is already stored while the envelope is still waiting, so admission is noted on
    // queueing and not on delivery.
    EXPECT_EQ(defaults.stringValue("analytics.daily.feature_used.playback"), "2026-03-10");
}

// Being offline is the failure that keeps an envelope: it returns to the head of the queue, which
// preserves the order, and delivery pauses for sixty seconds.
TEST_F(AppAnalyticsClientTest, OfflineKeepsTheEnvelopeInFrontAndRetriesSixtySecondsLater) {
    storeAcceptedConsent();
    launch();
    transport.fail(HttpErrorCode::notConnectedToInternet);

    EXPECT_EQ(queuedNames(), (std::vector<std::string>{"channel_open", "app_first_open", "app_active"}));
    // The saved outbox still holds all three, including the one that failed, so quitting during
    // the pause would not lose them.
    EXPECT_EQ(AnalyticsDeliveryPolicy::restore(defaults.dataValue(keys::analyticsOutbox.name)).size(), 3u);
    EXPECT_FALSE(client->isSending());

    client->record(AnalyticsEvent::onboarding);  // would flush at once, but the retry pause holds
    // 59 s without a request and one more second with one pin the pause to exactly sixty seconds,
    // and show that the onboarding event neither shortens nor restarts it.
    scheduler.advance(59s);
    EXPECT_EQ(transport.exchanges().size(), 1u);

    scheduler.advance(1s);
    ASSERT_EQ(transport.waitingCount(), 1u);
    answerAll();
    // channel_open appears twice, once for the failed attempt and once for the retry; the
    // onboarding event comes last because it was queued last.
    EXPECT_EQ(sentNames(), (std::vector<std::string>{"channel_open", "channel_open", "app_first_open", "app_active",
                                                     "onboarding_completed"}));
}

// The retried codes are failures to reach the host at all, so the collector cannot have seen the
// event. A timeout or a lost connection can also come after the request arrived, where sending
// again could count the event twice.
TEST(AnalyticsDeliveryPolicy, OnlyOfflineFailuresAreRetried) {
    const std::pair<HttpErrorCode, bool> rows[] = {
        {HttpErrorCode::notConnectedToInternet, true}, {HttpErrorCode::cannotFindHost, true},
        {HttpErrorCode::cannotConnectToHost, true},    {HttpErrorCode::dnsLookupFailed, true},
        {HttpErrorCode::timedOut, false},              {HttpErrorCode::networkConnectionLost, false},
        {HttpErrorCode::secureConnectionFailed, false}, {HttpErrorCode::cancelled, false},
        {HttpErrorCode::unknown, false}};
    for (const auto& [code, retry] : rows)
        EXPECT_EQ(AnalyticsDeliveryPolicy::canRetry(HttpError::make(code)), retry) << static_cast<int>(code);
}

// HttpResult holds either a response or an error, so one test body serves both kinds of loss.
struct LostEnvelopeCase {
    const char* name;
    HttpResult answer;
};

class AppAnalyticsLostEnvelope : public AppAnalyticsClientTest, public testing::WithParamInterface<LostEnvelopeCase> {};

// Anything but an offline failure costs the envelope its place: it is not put back, and the rest
// of the queue follows without a pause. A redirect counts as lost as well, since requests are sent
// with followRedirects off.
TEST_P(AppAnalyticsLostEnvelope, IsDroppedAndDeliveryGoesOnWithTheNext) {
    storeAcceptedConsent();
    launch();
    // No runDue() follows, so the next request has to start while this answer is being handled.
    transport.respond(GetParam().answer);
    ASSERT_EQ(transport.waitingCount(), 1u) << "the next envelope goes out at once";
    answerAll();
    // Goes past the sixty-second retry pause; an envelope wrongly kept would appear as a second
    // channel_open.
    scheduler.advance(2min);
    EXPECT_EQ(sentNames(), (std::vector<std::string>{"channel_open", "app_first_open", "app_active"}));
    EXPECT_FALSE(defaults.contains(keys::analyticsOutbox.name));
}

INSTANTIATE_TEST_SUITE_P(Answers, AppAnalyticsLostEnvelope,
                         testing::Values(LostEnvelopeCase{"ServerError", HttpResponse{500, "oops"}},
                                         LostEnvelopeCase{"Redirect", HttpResponse{302, ""}},
                                         LostEnvelopeCase{"Timeout", HttpError::make(HttpErrorCode::timedOut)}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CollectorAnswerCase {
    const char* name;
    const char* body;
    bool stops;
};

// Each body is returned with status 200, so what differs between the rows is how the client reads
// the text.
class AppAnalyticsCollectorAnswer : public AppAnalyticsClientTest,
                                    public testing::WithParamInterface<CollectorAnswerCase> {};

// Collection ends only for an object whose `disabled` is the boolean true. The text "true", an
// array and a body that is not JSON count as ordinary successful answers.
TEST_P(AppAnalyticsCollectorAnswer, OnlyDisabledTrueStopsCollection) {
    const auto& row = GetParam();
    storeAcceptedConsent();
    launch();
    transport.respond(200, row.body);
    scheduler.runDue();

    if (row.stops) {
        // The two launch events still queued are discarded, not sent, and their stored copy goes
        // with them.
        EXPECT_EQ(transport.waitingCount(), 0u);
        EXPECT_FALSE(client->productionEligible());
        EXPECT_TRUE(client->queue().empty());
        EXPECT_FALSE(defaults.contains(keys::analyticsOutbox.name));
        client->record(AnalyticsEvent::onboarding);
        client->interaction(AnalyticsControl::statusItem, AnalyticsInteraction::click);
        scheduler.advance(5min);
        EXPECT_EQ(transport.exchanges().size(), 1u);
        EXPECT_TRUE(client->queue().empty());
    } else {
        answerAll();
        EXPECT_EQ(sentNames(), (std::vector<std::string>{"channel_open", "app_first_open", "app_active"}));
        EXPECT_TRUE(client->productionEligible());
    }
}

INSTANTIATE_TEST_SUITE_P(Bodies, AppAnalyticsCollectorAnswer,
                         testing::Values(CollectorAnswerCase{"DisabledTrue", R"({"disabled": true})", true},
                                         CollectorAnswerCase{"DisabledFalse", R"({"disabled": false})", false},
                                         CollectorAnswerCase{"DisabledAsText", R"({"disabled": "true"})", false},
                                         CollectorAnswerCase{"NotAnObject", "[true]", false},
                                         CollectorAnswerCase{"NotJson", "ok", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each movement restarts its control's 0.75 s wait. The loop lasts 2 s, so a wait that was not
// restarted would have filled the queue by then. The last movement comes 100 ms before the loop
// ends, so 640 ms more makes 740 ms and the final 10 ms reaches 750.
TEST_F(AppAnalyticsClientTest, ContinuousInputIsCollapsedPerControlWithTheLastAction) {
    storeAcceptedConsent();
    launch();
    answerAll();

    for (int step = 0; step < 20; ++step) {
        client->interaction(AnalyticsControl::menuBodySlider1, AnalyticsInteraction::adjust);
        // The settings slider ends with a different action at step 19, which shows that the last
        // action is reported and not the first or the most frequent.
        client->interaction(AnalyticsControl::settingsSoundPaneSlider1, step < 19 ? AnalyticsInteraction::adjust
                                                                                  : AnalyticsInteraction::edit);
        scheduler.advance(100ms);
    }
    scheduler.advance(640ms);
    EXPECT_TRUE(client->queue().empty()) << "still within 0.75 s of the last movement";

    scheduler.advance(10ms);
    ASSERT_EQ(client->queue().size(), 2u);
    EXPECT_EQ(client->queue()[0].payload.data.at("control"), "menu.body.slider1");
    EXPECT_EQ(client->queue()[0].payload.data.at("control_name"), "菜单/调整应用音量");
    EXPECT_EQ(client->queue()[0].payload.data.at("action"), "adjust");
    EXPECT_EQ(client->queue()[1].payload.data.at("control"), "settings.sound_pane.slider1");
    EXPECT_EQ(client->queue()[1].payload.data.at("action"), "edit");
}

// At most 40 envelopes may be pending, counting the one in flight, and interactions may fill only
// the first 32. The queue size is therefore one less than the pending count throughout.
TEST_F(AppAnalyticsClientTest, InteractionsLeaveTheLastEightPlacesToOtherEvents) {
    storeAcceptedConsent();
    launch();
    // channel_open in flight and two queued: 3 pending.
    for (int i = 0; i < 28; ++i) client->interaction(AnalyticsControl::statusItem, AnalyticsInteraction::click);
    ASSERT_EQ(client->queue().size(), 30u);  // 31 pending

    // The first click takes place 32 and the second is refused, so the queue grows from 30 to 31
    // and stops.
    client->interaction(AnalyticsControl::statusItem, AnalyticsInteraction::click);
    client->interaction(AnalyticsControl::statusItem, AnalyticsInteraction::click);
    EXPECT_EQ(client->queue().size(), 31u) << "the 32nd place is the last an interaction may take";

    // This event has no daily or once-only limit, so eight in a row can fill places 33 to 40.
    for (int i = 0; i < 8; ++i) client->record(AnalyticsEvent::reviewRequested);
    EXPECT_EQ(client->queue().size(), 39u);  // 40 pending
    // With 40 pending, other events are refused as well.
    client->record(AnalyticsEvent::feature, AnalyticsFeature::playback);
    EXPECT_EQ(client->queue().size(), 39u);

    // The refused event did not use up its daily admission.
    answerAll();
    // Accepted on the same day it was refused, so capacity is checked before the ledger is
    // written. In the opposite order playback would be blocked until the next UTC date.
    client->record(AnalyticsEvent::feature, AnalyticsFeature::playback);
    EXPECT_EQ(queuedNames(), (std::vector<std::string>{"feature_used"}));
}

// Recording onboarding flushes the whole queue in order, so the review event that was waiting
// leaves ahead of it. The second onboarding is refused by the once-only rule.
TEST_F(AppAnalyticsClientTest, OnboardingIsSentAtOnceAndOnlyOnce) {
    storeAcceptedConsent();
    launch();
    answerAll();
    const std::size_t before = transport.exchanges().size();

    client->record(AnalyticsEvent::reviewRequested);
    scheduler.runDue();
    EXPECT_EQ(transport.exchanges().size(), before) << "ordinary events wait for the next flush";

    client->record(AnalyticsEvent::onboarding);
    answerAll();
    client->record(AnalyticsEvent::onboarding);
    answerAll();
    EXPECT_EQ(sentNames(before), (std::vector<std::string>{"review_requested", "onboarding_completed"}));
}

// Restoring rewrites type, hostname and tag to the present values but keeps the envelope's own
// website, url and data. The restored event goes out ahead of the new launch events.
TEST_F(AppAnalyticsClientTest, AStoredOutboxIsSentFirstWithTheCurrentConstants) {
    storeAcceptedConsent();
    const std::string stored = R"([{"type": "other", "payload": {"website": "custom-site", "hostname": "old.example",
        "url": "/old", "tag": "old", "language": "de", "name": "review_requested", "data": {"channel": "website"}}}])";
    defaults.set(keys::analyticsOutbox.name, Bytes(stored.begin(), stored.end()));

    launch();
    ASSERT_EQ(transport.waitingCount(), 1u);
    const HttpRequest& request = transport.last();
    const Json body = json::parse(request.body);
    EXPECT_EQ(body["type"], "event");
    EXPECT_EQ(body["payload"]["hostname"], "tessaly.invalid");
    EXPECT_EQ(body["payload"]["tag"], "app");
    EXPECT_EQ(body["payload"]["website"], "custom-site");
    EXPECT_EQ(body["payload"]["url"], "/old");
    // A payload stored without an identifier is sent without one; the installation's own is not
    // added afterwards.
    EXPECT_FALSE(body["payload"].contains("id"));
    // The header follows the website of the envelope being sent, not the built-in constant, so
    // header and body agree.
    EXPECT_EQ(request.headers[2], (std::pair<std::string, std::string>{"x-umami-website-id", "custom-site"}));
    answerAll();
    EXPECT_EQ(sentNames(), (std::vector<std::string>{"review_requested", "channel_open", "app_first_open", "app_active"}));
}

// channel_open has no ledger limit, so the single one sent here shows that the running client does
// not repeat its launch events. The adapter in turn accepts a second start without configuring the
// package again.
TEST_F(AppAnalyticsClientTest, ASecondStartOnlyStartsTheAdapterAgain) {
    storeAcceptedConsent();
    launch();
    client->start();
    scheduler.runDue();
    answerAll();
    EXPECT_EQ(sentNames(), (std::vector<std::string>{"channel_open", "app_first_open", "app_active"}));
    EXPECT_EQ(package.callsStartingWith("configure").size(), 1u);
}

}  // namespace
}  // namespace tessaly
