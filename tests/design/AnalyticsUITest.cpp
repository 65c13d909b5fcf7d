/*
 * Checks the wrappers that add analytics records to user interface callbacks: a plain action, a
 * link opener and a value setter. Each test puts a scoped recorder in place, calls the wrapped
 * callback and compares the entries with what the callback saw. The order of recording and acting
 * is observed by reading the number of entries from inside the callback.
 */
#include "design/controls/AnalyticsUI.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

TEST(AnalyticsUI, ActionRecordsBeforeOrAfterTheWrappedAction) {
    for (bool afterAction : {false, true}) {
        ScopedRecordingAnalytics recording;
        // A start value that neither order can produce, so an action that never ran fails the
        // check.
        std::size_t recordedWhenActionRan = 99;
        auto wrapped = AnalyticsUI::action(AnalyticsControl::infoBodyButton1, afterAction,
                                           [&] { recordedWhenActionRan = recording->entries().size(); });
        wrapped();
        wrapped();
        // The second run overwrites the first. Recording afterwards, it sees only the first run's
        // entry, 1; recording before, it sees its own as well, 2.
        EXPECT_EQ(recordedWhenActionRan, afterAction ? 1u : 2u) << afterAction;
        EXPECT_EQ(recording->interactions(),
                  (std::vector{AnalyticsControl::infoBodyButton1, AnalyticsControl::infoBodyButton1}));
        EXPECT_EQ(recording->entries().back().action, AnalyticsInteraction::click);
    }
}

TEST(AnalyticsUI, LinkRecordsEachOpeningBeforeHandingOnTheAddress) {
    ScopedRecordingAnalytics recording;
    std::vector<std::pair<std::string, std::size_t>> opened;
    auto open = AnalyticsUI::link(AnalyticsControl::infoBodyLink1, [&](const std::string& address) {
        opened.emplace_back(address, recording->entries().size());
    });
    open("https://example.org/A");
    open("https://example.org/b");
    ASSERT_EQ(opened.size(), 2u);
    // A count of 1 inside the first opening means its record was already made. The capital letter
    // shows that the address is passed on unchanged.
    EXPECT_EQ(opened[0], (std::pair<std::string, std::size_t>{"https://example.org/A", 1}));
    EXPECT_EQ(opened[1].second, 2u);
}

TEST(AnalyticsUI, TrackingRecordsOnlyChangedValues) {
    ScopedRecordingAnalytics recording;
    bool enabled = false;
    auto setEnabled = AnalyticsUI::tracking<bool>(
        AnalyticsControl::settingsVolumeBoostEnabled, AnalyticsInteraction::change, [&] { return enabled; },
        [&](const bool& value) { enabled = value; });
    // Equal to the current value, so nothing is recorded.
    setEnabled(false);
    EXPECT_TRUE(recording->entries().empty());
    setEnabled(true);
    EXPECT_TRUE(enabled);
    ASSERT_EQ(recording->entries().size(), 1u);
    EXPECT_EQ(recording->entries()[0].action, AnalyticsInteraction::change);

    double volume = 0.5;
    auto setVolume = AnalyticsUI::tracking<double>(
        AnalyticsControl::menuBodySlider1, AnalyticsInteraction::adjust, [&] { return volume; },
        [&](const double& value) { volume = value; });
    // 0.5 is the current value and the second 0.7 repeats the first, so 0.6 and 0.7 add two
    // entries to the one left by the switch, making 3.
    for (double value : {0.5, 0.6, 0.7, 0.7}) setVolume(value);
    EXPECT_EQ(recording->entries().size(), 3u);  // one per distinct written value
}

}  // namespace
}  // namespace tessaly
