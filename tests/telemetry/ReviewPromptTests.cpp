/*
 * Checks when the app may ask for a rating, and what it stores when it does. ReviewPromptManager
 * takes its dates from a settings store, the time from a clock function and the asking from a
 * callback, so the tests can set all three. Constructing it settles the first-launch date;
 * requestReviewIfEligible() then weighs that date, the last crash, the last request and the user's
 * own visit to the rating page. The last test covers the default callback and the choice of the
 * review page address.
 */
#include "telemetry/SettingsKeys.h"
#include "telemetry/core/AppAnalytics.h"
#include "foundation/text/Iso8601.h"
#include "foundation/settings/SettingsDate.h"
#include "telemetry/review/ReviewPromptManager.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::seconds;

// A fixed present, so the dates in the rows are exact to the second.
const WallTime kNow = wallTimeFromSecondsSince1970(1'773'144'000);
constexpr auto kDay = Seconds(86400);

// Durations count back from kNow, and an empty one leaves its date out of the store.
struct EligibilityCase {
    const char* name;
    Seconds sinceFirstLaunch;  // negative: a first launch in the future
    std::optional<Seconds> sinceCrash;
    std::optional<Seconds> sinceRequest;
    bool userInitiated;
    bool granted;
};

class ReviewPromptEligibility : public testing::TestWithParam<EligibilityCase> {};

TEST_P(ReviewPromptEligibility, AsksOnlyWhenEveryPauseHasPassed) {
    const auto& row = GetParam();
    SettingsStore defaults;
    setDate(defaults, keys::reviewFirstLaunchAt.name, kNow - row.sinceFirstLaunch);
    if (row.sinceCrash) setDate(defaults, keys::lastCrashAt.name, kNow - *row.sinceCrash);
    if (row.sinceRequest) setDate(defaults, keys::reviewLastRequestAt.name, kNow - *row.sinceRequest);
    if (row.userInitiated) defaults.set(keys::reviewUserInitiated.name, true);
    // Kept so that a refusal can be shown to leave the stored request date as it was, whether
    // present or absent.
    const auto requestBefore = defaults.object(keys::reviewLastRequestAt.name);

    int asked = 0;
    ReviewPromptManager manager(defaults, [] { return kNow; }, [&](QWidget*) {
        ++asked;
        // Runs while the request is being made, which proves the order: the date is already
        // stored, so the pause holds even if asking goes wrong.
        EXPECT_EQ(dateValue(defaults, keys::reviewLastRequestAt.name), kNow) << "stored before asking";
    });
    EXPECT_EQ(manager.requestReviewIfEligible(nullptr), row.granted);
    EXPECT_EQ(asked, row.granted ? 1 : 0);
    if (!row.granted) {
        EXPECT_EQ(defaults.object(keys::reviewLastRequestAt.name), requestBefore);
    }
}

// The edges are inclusive for three days (259200 s passes, 259199 s does not) and for thirty days
// since a request. Crash and request rows use a first launch 10 or 60 days back, so that the
// first-launch pause cannot be what refuses them. A crash or first launch dated in the future
// refuses too.
INSTANTIATE_TEST_SUITE_P(
    Offsets, ReviewPromptEligibility,
    testing::Values(
        EligibilityCase{"ThreeDaysLessOneSecond", Seconds(259199), {}, {}, false, false},
        EligibilityCase{"ThreeDays", Seconds(259200), {}, {}, false, true},
        EligibilityCase{"CrashSixDaysTwentyThreeHoursAgo", 10 * kDay, 6 * kDay + Seconds(23 * 3600), {}, false, false},
        EligibilityCase{"CrashSevenDaysOneSecondAgo", 10 * kDay, 7 * kDay + 1s, {}, false, true},
        EligibilityCase{"CrashInTheFuture", 10 * kDay, Seconds(-60), {}, false, false},
        EligibilityCase{"RequestedTwentyNineDaysAgo", 60 * kDay, {}, 29 * kDay, false, false},
        EligibilityCase{"RequestedThirtyDaysAgo", 60 * kDay, {}, 30 * kDay, false, true},
        EligibilityCase{"UserOpenedTheRatingPage", 60 * kDay, {}, {}, true, false},
        EligibilityCase{"FirstLaunchInTheFuture", -kDay, {}, {}, false, false},
        EligibilityCase{"ThreeDaysAfterAFutureFirstLaunch", 3 * kDay, {}, {}, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReviewPromptManager, SettlesTheFirstLaunchFromLegacyDaysAndPausesThirtyDaysAfterAsking) {
    SettingsStore defaults;
    // Deliberately out of order, so the expected date five days back can come only from taking the
    // earliest entry, not the first or last.
    const auto legacy = SettingsValue::stringArray({iso8601::formatWithMilliseconds(kNow - 2 * kDay),
                                                    iso8601::formatWithMilliseconds(kNow - 5 * kDay),
                                                    iso8601::formatWithMilliseconds(kNow - 4 * kDay)});
    defaults.set(keys::reviewLegacyActiveDays.name, legacy);
    WallTime now = kNow;
    int asked = 0;
    // Captures now by reference, so moving the variable below moves the manager's time.
    ReviewPromptManager manager(defaults, [&] { return now; }, [&](QWidget*) { ++asked; });
    EXPECT_EQ(dateValue(defaults, keys::reviewFirstLaunchAt.name), kNow - 5 * kDay);
    EXPECT_EQ(defaults.object(keys::reviewLegacyActiveDays.name), legacy);

    EXPECT_TRUE(manager.requestReviewIfEligible(nullptr));
    // 29 days after the first request is refused; the extra day below makes 30 and is granted,
    // which also starts a new pause.
    now += 29 * kDay;
    EXPECT_FALSE(manager.requestReviewIfEligible(nullptr));
    now += kDay;
    EXPECT_TRUE(manager.requestReviewIfEligible(nullptr));
    EXPECT_EQ(asked, 2);

    // A damaged value counts as absent; a first launch already settled is kept.
    defaults.set(keys::reviewLastRequestAt.name, 12);
    // Without the damaged value this would be refused, because the previous request was granted at
    // this very moment.
    EXPECT_TRUE(manager.requestReviewIfEligible(nullptr));
    ReviewPromptManager again(defaults, [&] { return now; }, [](QWidget*) {});
    EXPECT_EQ(dateValue(defaults, keys::reviewFirstLaunchAt.name), kNow - 5 * kDay);
}

TEST(ReviewPromptManager, ALegacyListWithAnythingButDatesCountsAsEmpty) {
    SettingsStore defaults;
    defaults.set(keys::reviewLegacyActiveDays.name,
                 SettingsValue::Array{SettingsValue(iso8601::formatWithMilliseconds(kNow - 9 * kDay)), SettingsValue(3)});
    ReviewPromptManager manager(defaults, [] { return kNow; }, [](QWidget*) {});
    EXPECT_EQ(dateValue(defaults, keys::reviewFirstLaunchAt.name), kNow);
    EXPECT_FALSE(manager.requestReviewIfEligible(nullptr));
}

TEST(ReviewPromptManager, TheDefaultRequesterAsksTheServiceThenRecordsTheEvent) {
    struct CountingService final : StoreReviewService {
        int requests = 0;
        void requestReview(QWidget*) override { ++requests; }
    } service;
    RecordingAppAnalytics analytics;
    // Calls the returned function directly, without a manager and with a null parent widget.
    ReviewPromptManager::defaultRequester(service, analytics)(nullptr);
    EXPECT_EQ(service.requests, 1);
    EXPECT_EQ(analytics.entries(), (std::vector<RecordingAppAnalytics::Entry>{
                                      {AnalyticsEvent::reviewRequested, std::nullopt, std::nullopt, std::nullopt}}));

    SettingsStore defaults;
    EXPECT_EQ(ReviewPromptManager::appStoreReviewURL(defaults), "https://tessaly.invalid/app/id0?action=write-review");
    // A stored address with a script scheme is passed over for the built-in one, while the https
    // address below is used as stored.
    defaults.set(keys::reviewPageURL.name, "javascript:alert(1)");
    EXPECT_EQ(ReviewPromptManager::appStoreReviewURL(defaults), "https://tessaly.invalid/app/id0?action=write-review");
    defaults.set(keys::reviewPageURL.name, "https://example.org/review");
    EXPECT_EQ(ReviewPromptManager::appStoreReviewURL(defaults), "https://example.org/review");
}

}  // namespace
}  // namespace tessaly
