// Tracked bindings record a change only when the written value differs from the one read before;
// the controller adapters read a published value and call its setter, nothing cached.

#include "design/controls/AnalyticsUI.h"
#include "settings/kit/SettingsBindingAdapters.h"
#include "telemetry/core/AppAnalytics.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <optional>

namespace tessaly {
namespace {

// Checks the bindings behind settings controls from both ends. Tracked bindings over a bool,
// optionals and a double are written to, and the entries caught by a ScopedRecordingAnalytics are
// counted. The last test puts a tracked binding on top of a controller adapter, and
// FakeController's counters show which getter and setter calls came through. A recorder has to be
// alive before the writes it should catch, so each test creates its own first, or one per table
// row.
TEST(TrackedBinding, WritesEveryValueThroughAndRecordsOnlyChanges) {
    ScopedRecordingAnalytics recording;
    bool on = true;
    int writes = 0;
    auto tracked = AnalyticsUI::tracking(Binding<bool>{[&] { return on; },
                                                       [&](const bool& value) {
                                                           // Counting here, outside any comparison, makes a
                                                           // write of the held value visible even though `on`
                                                           // does not change.
                                                           ++writes;
                                                           on = value;
                                                       }},
                                         AnalyticsControl::settingsVolumeBoostEnabled, AnalyticsInteraction::change);
    // The setter runs (writes becomes 1) but nothing is recorded: the comparison decides the
    // record, not the write.
    tracked.set(true);  // the held value
    EXPECT_EQ(writes, 1);
    EXPECT_TRUE(recording->entries().empty());
    tracked.set(false);
    EXPECT_FALSE(tracked.get());
    // An ASSERT, because the next lines index entry 0 and must not run on an empty list.
    ASSERT_EQ(recording->entries().size(), 1u);
    EXPECT_EQ(recording->entries()[0].control, AnalyticsControl::settingsVolumeBoostEnabled);
    EXPECT_EQ(recording->entries()[0].action, AnalyticsInteraction::change);
}

TEST(TrackedBinding, AnAbsentValueEqualsOnlyAnAbsentOne) {
    struct Row {
        const char* name;
        std::optional<QString> before;
        // An optional that holds an empty QString is still engaged, so it differs from nullopt and
        // counts as a change.
        std::optional<QString> written;
        std::size_t records;
    };
    const Row rows[] = {
        {"absent over absent", std::nullopt, std::nullopt, 0},
        {"value over absent", std::nullopt, QString("预设"), 1},
        {"absent over value", QString("预设"), std::nullopt, 1},
        {"empty text over absent", std::nullopt, QString(), 1},
        {"same value", QString("预设"), QString("预设"), 0},
    };
    for (const auto& row : rows) {
        // A new recorder for each row starts its count at zero, so `records` is the row's own
        // number.
        ScopedRecordingAnalytics recording;
        std::optional<QString> value = row.before;
        auto tracked = AnalyticsUI::tracking(Binding<std::optional<QString>>::over(value),
                                             AnalyticsControl::settingsOutputArrival, AnalyticsInteraction::select);
        tracked.set(row.written);
        EXPECT_EQ(value, row.written) << row.name;
        EXPECT_EQ(recording->entries().size(), row.records) << row.name;
    }

    ScopedRecordingAnalytics recording;
    std::optional<QUuid> preset;
    auto tracked = AnalyticsUI::tracking(Binding<std::optional<QUuid>>::over(preset),
                                         AnalyticsControl::settingsOutputArrival, AnalyticsInteraction::select);
    const auto id = QUuid::createUuid();
    tracked.set(id);
    // Absent to id records one, id to the same id records none, and id to absent records the
    // second.
    tracked.set(id);
    tracked.set(std::nullopt);
    EXPECT_EQ(recording->entries().size(), 2u);
}

TEST(TrackedBinding, ASliderDraggedOverFiveDistinctValuesRecordsFive) {
    ScopedRecordingAnalytics recording;
    double volume = 0.5;
    auto tracked = AnalyticsUI::tracking(Binding<double>::over(volume), AnalyticsControl::settingsVolumeBoostGain,
                                         AnalyticsInteraction::adjust);
    // Seven writes give five records: 0.5 equals the starting value and the second 0.52 equals the
    // one before it.
    for (double value : {0.5, 0.51, 0.52, 0.52, 0.53, 0.54, 0.55}) tracked.set(value);
    EXPECT_EQ(recording->entries().size(), 5u);
}

// A controller with published values and setters, counting the calls the adapters make.
class FakeController {
public:
    bool monoOutputEnabled() const {
        ++reads;
        return mono_;
    }
    void setMonoOutputEnabled(bool enabled) {
        // Each call is logged before the value is stored, with no comparison, so repeated values
        // appear in the list too.
        setterCalls.push_back(enabled);
        mono_ = enabled;
    }
    // A setter that ignores a value equal to what it holds (it is still called).
    const std::string& arrival() const { return arrival_; }
    void setArrival(const std::string& value) {
        // Counted ahead of the comparison, so the counter tells a call that changed nothing from
        // no call at all.
        ++arrivalCalls;
        if (value != arrival_) arrival_ = value;
    }

    mutable int reads = 0;
    std::vector<bool> setterCalls;
    int arrivalCalls = 0;

private:
    bool mono_ = false;
    std::string arrival_ = "newDevice";
};

TEST(ControllerBindingAdapters, ReadThroughTheGetterAndCallTheSetterEveryTime) {
    ScopedRecordingAnalytics recording;
    FakeController controller;
    auto mono = AnalyticsUI::tracking(
        controllerBinding(controller, &FakeController::monoOutputEnabled, &FakeController::setMonoOutputEnabled),
        AnalyticsControl::settingsSoundPanesettingToggle9, AnalyticsInteraction::change);

    mono.set(false);  // the value it holds
    EXPECT_EQ(controller.setterCalls, std::vector<bool>{false});
    EXPECT_TRUE(recording->entries().empty());

    mono.set(true);
    mono.set(false);  // two quick flips
    // The extra parentheses keep the commas of the braced list from being read as separate macro
    // arguments.
    EXPECT_EQ(controller.setterCalls, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(recording->entries().size(), 2u);

    // Nothing is cached: every read asks the controller.
    const int reads = controller.reads;
    // Changes the value behind the binding's back; a binding that remembered its last write would
    // still answer false.
    controller.setMonoOutputEnabled(true);
    EXPECT_TRUE(mono.get());
    EXPECT_EQ(controller.reads, reads + 1);

    auto arrival = controllerBinding(controller, &FakeController::arrival, &FakeController::setArrival);
    // The getter returns a const reference, yet the binding's value type is the plain string.
    static_assert(std::is_same_v<decltype(arrival), Binding<std::string>>);
    // Equal to the held arrival, and the count still reaches 1: the adapter leaves the comparison
    // to the controller.
    arrival.set("newDevice");
    EXPECT_EQ(controller.arrivalCalls, 1);
    EXPECT_EQ(controllerValue(controller, &FakeController::arrival), "newDevice");
    callControllerSetter(std::string("currentDevice"), controller, &FakeController::setArrival);
    EXPECT_EQ(arrival.get(), "currentDevice");
}

}  // namespace
}  // namespace tessaly
