/*
 * Follows the record of when applications fell silent and which of them ever gave a signal, from
 * loading it out of the settings to deciding which rows to hide. The tracker takes the current
 * time as an argument, so the tests move time by passing kNow plus or minus some seconds. Its
 * state comes from the store on construction and is written back by update and observeSignals when
 * it changed. The last tests cover the timeout choices that hidden() depends on.
 */
#include "model/SettingsKeys.h"
#include "model/applications/ApplicationActivityTracker.h"

#include "foundation/SettingsStore.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tessaly {
namespace {

using Set = std::set<std::string>;
constexpr double kNow = 1'700'000'000;

// Counts the writes of each key, to show that unchanged values are not written again.
struct WriteCounter {
    // The observer captures this, so the counter must stay where it was built and must outlive the
    // last write to the store. Writes made before it is attached are not counted, which lets a
    // test fill the store first.
    explicit WriteCounter(SettingsStore& store) {
        store.addObserver([this](const std::string& key) { ++writes[key]; });
    }
    std::map<std::string, int> writes;
};

// Negative times, NaN, text and booleans are dropped, while integers are accepted beside doubles.
// A time in the future, as after the clock was set back, becomes the current time; otherwise the
// application would have a negative silent period. The loaded identifiers also form the initial
// present set.
TEST(ApplicationActivityTracker, LoadKeepsOnlyValidInactiveTimesAndPullsFutureOnesBack) {
    SettingsStore store;
    store.set(keys::applicationInactiveSince.name,
              SettingsValue::Dictionary{{"negative", -5.0},
                                        {"nan", std::nan("")},
                                        {"text", "12"},
                                        {"flag", true},
                                        {"future", kNow + 100},
                                        {"integer", std::int64_t{1000}},
                                        {"past", kNow - 30}});
    store.set(keys::applicationSignalObservedBundleIDs.name, SettingsValue::Array{"a", 3});
    // Attached before the tracker is built, to show that loading doesn't write. The corrected
    // future time stays in memory for now.
    WriteCounter counter(store);

    ApplicationActivityTracker tracker(&store, kNow);

    EXPECT_EQ(tracker.inactiveSince(),
              (std::map<std::string, double>{{"future", kNow}, {"integer", 1000}, {"past", kNow - 30}}));
    EXPECT_EQ(tracker.present(), (Set{"future", "integer", "past"}));
    EXPECT_TRUE(tracker.signalObservedBundleIDs().empty()) << "a list with a non-string reads as no list";
    EXPECT_TRUE(counter.writes.empty());
}

TEST(ApplicationActivityTracker, ObservedSignalsGrowAndAreWrittenSortedOnlyWhenTheyChange) {
    SettingsStore store;
    store.set(keys::applicationSignalObservedBundleIDs.name, SettingsValue::stringArray({"z"}));
    ApplicationActivityTracker tracker(&store, kNow);
    WriteCounter counter(store);

    // A count of 0 is no signal, so "a" is left out, and "z" from the store is kept. The next call
    // reports a different count for "b", but the set of identifiers stays the same and so nothing
    // is written.
    tracker.observeSignals({{"a", 0}, {"b", 7}, {"c", 1}});
    EXPECT_EQ(store.stringArrayValue(keys::applicationSignalObservedBundleIDs.name),
              (std::vector<std::string>{"b", "c", "z"}));
    tracker.observeSignals({{"a", 0}, {"b", 9}});
    tracker.observeSignals({});
    EXPECT_EQ(counter.writes[std::string(keys::applicationSignalObservedBundleIDs.name)], 1);

    ApplicationActivityTracker reloaded(&store, kNow);
    EXPECT_EQ(reloaded.signalObservedBundleIDs(), (Set{"b", "c", "z"}));
}

// The arguments are the listed applications, the active ones and the time. Falling silent sets a
// time that later silent updates must not move, or the timeout would never run out; activity
// erases it. Leaving the list doesn't erase it, as "c" shows.
TEST(ApplicationActivityTracker, UpdateKeepsTheEarliestInactiveTimeAndForgetsActiveApplications) {
    SettingsStore store;
    store.set(keys::applicationInactiveSince.name, SettingsValue::Dictionary{{"c", kNow - 500}});
    ApplicationActivityTracker tracker(&store, kNow);
    WriteCounter counter(store);
    auto stored = [&] { return *store.dictionaryValue(keys::applicationInactiveSince.name); };

    tracker.update({"a"}, {}, kNow);
    EXPECT_EQ(stored(), (SettingsValue::Dictionary{{"a", kNow}, {"c", kNow - 500}}))
        << "an application that left the list keeps its time";
    tracker.update({"a"}, {}, kNow + 30);
    EXPECT_EQ(tracker.inactiveSince().at("a"), kNow);
    EXPECT_EQ(counter.writes[std::string(keys::applicationInactiveSince.name)], 1) << "unchanged map is not written";

    // Being active removes "a", which is the second write. "c" is listed and silent and keeps its
    // older time, and the empty update after this changes nothing, so the count stays at 2.
    tracker.update({"a", "c"}, {"a"}, kNow + 60);
    EXPECT_EQ(stored(), (SettingsValue::Dictionary{{"c", kNow - 500}}));
    tracker.update({}, {}, kNow + 90);
    EXPECT_EQ(tracker.inactiveSince().at("c"), kNow - 500);
    EXPECT_EQ(counter.writes[std::string(keys::applicationInactiveSince.name)], 2);
}

TEST(ApplicationActivityTracker, WithoutAStoreNothingIsPersisted) {
    ApplicationActivityTracker tracker(nullptr, kNow);
    tracker.observeSignals({{"a", 1}});
    tracker.update({"a"}, {}, kNow);
    EXPECT_EQ(tracker.signalObservedBundleIDs(), Set{"a"});
    // No time has passed since the update, yet the immediate timeout hides the application
    // already.
    EXPECT_EQ(tracker.hidden(InactiveApplicationTimeout::immediately, kNow, {}), Set{"a"});
}

// The field inactiveFor is in seconds before kNow. While present says whether the application is
// still listed at kNow, running says whether it is in the set handed to hidden().
struct HiddenCase {
    const char* name;
    InactiveApplicationTimeout timeout;
    double inactiveFor;
    bool present;
    bool running;
    bool hidden;
};

class ApplicationActivityTrackerHidden : public testing::TestWithParam<HiddenCase> {};

TEST_P(ApplicationActivityTrackerHidden, HidesListedSilentApplicationsOnceTheTimeoutPassed) {
    const auto& row = GetParam();
    ApplicationActivityTracker tracker(nullptr, kNow);
    tracker.update({"app", "other"}, {"other"}, kNow - row.inactiveFor);
    // A second update without "app" takes it off the list but keeps its inactive time. It must
    // then not be reported as hidden, although 600 seconds are well past the minute.
    if (!row.present) tracker.update({"other"}, {"other"}, kNow);
    Set running = row.running ? Set{"app"} : Set{};

    // "other" was active in the updates and has no inactive time, so it must not turn up in the
    // result in any of the cases.
    EXPECT_EQ(tracker.hidden(row.timeout, kNow, running), row.hidden ? Set{"app"} : Set{});
}

// The limit is inclusive: 60 seconds hide the row and 59.9 do not. GoogleTest builds the test
// names from the name field, so these must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplicationActivityTrackerHidden,
    testing::Values(HiddenCase{"ExactlyOneMinute", InactiveApplicationTimeout::oneMinute, 60, true, false, true},
                    HiddenCase{"JustUnderOneMinute", InactiveApplicationTimeout::oneMinute, 59.9, true, false, false},
                    HiddenCase{"RunningIsNeverHidden", InactiveApplicationTimeout::oneMinute, 600, true, true, false},
                    HiddenCase{"NotListed", InactiveApplicationTimeout::oneMinute, 600, false, false, false},
                    HiddenCase{"Immediately", InactiveApplicationTimeout::immediately, 0, true, false, true},
                    HiddenCase{"NeverEvenAfterYears", InactiveApplicationTimeout::never, 1e9, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InactiveApplicationTimeout, SelectedReadsOnlyTheTenChoices) {
    struct Row {
        const char* name;
        std::optional<SettingsValue> stored;
        InactiveApplicationTimeout expected;
    };
    // The stored value may be an integer, a double or numeric text, as long as it equals one of
    // the choices. A number that is no choice, such as 45, is not rounded to a near one but gives
    // the default, the same as a missing value.
    const Row rows[] = {
        {"missing", std::nullopt, InactiveApplicationTimeout::immediately},
        {"45", std::int64_t{45}, InactiveApplicationTimeout::immediately},
        {"1800", std::int64_t{1800}, InactiveApplicationTimeout::thirtyMinutes},
        {"-1", std::int64_t{-1}, InactiveApplicationTimeout::never},
        {"600.0", 600.0, InactiveApplicationTimeout::tenMinutes},
        {"text 3600", "3600", InactiveApplicationTimeout::oneHour},
        {"text", "soon", InactiveApplicationTimeout::immediately},
    };
    for (const auto& row : rows) {
        SettingsStore store;
        if (row.stored) store.set(keys::inactiveApplicationTimeout.name, *row.stored);
        EXPECT_EQ(selectedInactiveApplicationTimeout(store), row.expected) << row.name;
    }
}

TEST(InactiveApplicationTimeout, TitlesFillTheMinutesIntoTheirFormat) {
    EXPECT_EQ(title(InactiveApplicationTimeout::immediately), "立即");
    EXPECT_EQ(title(InactiveApplicationTimeout::twoMinutes), "2 分钟");
    EXPECT_EQ(title(InactiveApplicationTimeout::fiveMinutes), "5 分钟");
    EXPECT_EQ(title(InactiveApplicationTimeout::thirtyMinutes), "30 分钟");
    EXPECT_EQ(title(InactiveApplicationTimeout::never), "永不");
    // 30 seconds is not one of the choices, so the conversion yields no value instead of the
    // closest timeout.
    EXPECT_FALSE(inactiveApplicationTimeoutFromSeconds(30));
}

}  // namespace
}  // namespace tessaly
