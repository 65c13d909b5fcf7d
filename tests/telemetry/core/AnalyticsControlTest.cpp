/*
 * Checks the fixed vocabulary of analytics and the recorder that receives it. Controls,
 * interactions, events and features each have a raw text, and parsing takes exactly that text back
 * to the value. Controls also have a display name made of a group and a label around one slash.
 * The last test swaps the shared recorder for one that keeps entries, and checks that leaving the
 * scope brings the former one back.
 */
#include "telemetry/core/AnalyticsControl.h"
#include "telemetry/core/AnalyticsEvent.h"
#include "telemetry/core/AppAnalytics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace tessaly {
namespace {

TEST(AnalyticsControl, ListsEveryControlOnceWithOneSlashNames) {
    auto all = allAnalyticsControls();
    // A new control has to raise this count. The check stops the test on a mismatch, before front
    // and back are read from a list that might be empty.
    ASSERT_EQ(all.size(), 186u);
    EXPECT_EQ(all.front(), AnalyticsControl::browserEdgeFolder);
    EXPECT_EQ(all.back(), AnalyticsControl::settingsTabDiagnostics);

    // The sets hold views and not copies, so rawValue and displayName have to return text that
    // outlives one turn of the loop.
    std::set<std::string_view> raws;
    std::set<std::string_view> names;
    for (auto control : all) {
        auto name = displayName(control);
        // One slash that is neither first nor last leaves text on both sides, so a name splits
        // into group and label without a special case.
        EXPECT_EQ(std::count(name.begin(), name.end(), '/'), 1) << name;
        EXPECT_NE(name.front(), '/') << name;
        EXPECT_NE(name.back(), '/') << name;
        // insert reports false for a text already present, which exposes two controls that share a
        // raw value.
        EXPECT_TRUE(raws.insert(rawValue(control)).second) << rawValue(control);
        EXPECT_TRUE(names.insert(name).second) << name;
        EXPECT_EQ(analyticsControlFromRawValue(rawValue(control)), control);
    }
}

TEST(AnalyticsControl, KeepsIrregularRowsExactly) {
    struct Row {
        AnalyticsControl control;
        const char* raw;
        const char* name;
    };
    // These raw values don't follow from the enumerator names by a rule:
    // settingsConfigurationMaster is "settings.configuration_memory.enabled", and "volumeslider1"
    // is written without an underscore. Deriving them from the names would change them.
    const Row rows[] = {
        {AnalyticsControl::statusItem, "menu.status_item", "菜单栏/打开或关闭音量面板"},
        {AnalyticsControl::settingsConfigurationMaster, "settings.configuration_memory.enabled", "设备/配置记忆总开关"},
        {AnalyticsControl::shortcutPreviousOutput, "shortcut.output.previous", "快捷键/上一个输出设备"},
        {AnalyticsControl::settingsApplicationsPanePicker2, "settings.applications_pane.picker2", "快捷面板/选择应用排序方式"},
        {AnalyticsControl::settingsSoundQualityAndSafetySectionsvolumeSlider1,
         "settings.sound_quality_and_safety_sections.volumeslider1", "声音/调整最大音量"},
        {AnalyticsControl::sharedBodyTextField1, "shared.body.textfield1", "应用/搜索（不含内容）"},
        {AnalyticsControl::infoBodyButton1, "info.body.button1", "说明弹窗/关闭"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(rawValue(row.control), row.raw);
        EXPECT_EQ(displayName(row.control), row.name);
    }
}

TEST(AnalyticsControl, ParsesOnlyExactRawValues) {
    EXPECT_EQ(analyticsControlFromRawValue("menu.status_item"), AnalyticsControl::statusItem);
    // Parsing neither trims nor folds case, and the enumerator's own name "statusItem" isn't
    // accepted in place of the raw value.
    for (const char* text : {"Menu.status_item", "menu.status_item ", "", "statusItem"}) {
        EXPECT_EQ(analyticsControlFromRawValue(text), std::nullopt) << '"' << text << '"';
    }
    EXPECT_EQ(analyticsInteractionFromRawValue("edit"), AnalyticsInteraction::edit);
    EXPECT_EQ(analyticsInteractionFromRawValue("Edit"), std::nullopt);
    EXPECT_EQ(analyticsInteractionFromRawValue("tap"), std::nullopt);
    for (auto kind : {AnalyticsInteraction::click, AnalyticsInteraction::change, AnalyticsInteraction::select,
                      AnalyticsInteraction::adjust, AnalyticsInteraction::edit}) {
        EXPECT_EQ(analyticsInteractionFromRawValue(rawValue(kind)), kind);
    }
}

TEST(AnalyticsEvent, NamesEventsAndFeaturesAsSent) {
    // The raw text can differ from the enumerator: onboarding is sent as "onboarding_completed"
    // and feature as "feature_used".
    EXPECT_EQ(rawValue(AnalyticsEvent::interaction), "ui_interaction");
    EXPECT_EQ(rawValue(AnalyticsEvent::onboarding), "onboarding_completed");
    EXPECT_EQ(rawValue(AnalyticsFeature::outputSwitch), "output_switch");
    EXPECT_EQ(analyticsEventFromRawValue("feature_used"), AnalyticsEvent::feature);
    EXPECT_EQ(analyticsFeatureFromRawValue("Playback"), std::nullopt);
}

TEST(AppAnalytics, SharedRecorderIsReplaceableAndRestored) {
    // Kept as a reference so that its address can be compared after the scope ends; an
    // equal-looking recorder wouldn't be enough.
    AppAnalytics& before = AppAnalytics::shared();
    {
        // The replacement lasts as long as this object, so the inner block sets where the former
        // recorder returns.
        ScopedRecordingAnalytics recording;
        AppAnalytics::shared().interaction(AnalyticsControl::statusItem, AnalyticsInteraction::click);
        AppAnalytics::shared().record(AnalyticsEvent::feature, AnalyticsFeature::playback);
        // Stops the test on a wrong count, as the indexing below would otherwise run past the end.
        ASSERT_EQ(recording->entries().size(), 2u);
        // interaction fills in the event itself and leaves the feature empty, whereas record with
        // a feature leaves control and interaction empty.
        EXPECT_EQ(recording->entries()[0],
                  (RecordingAppAnalytics::Entry{AnalyticsEvent::interaction, std::nullopt, AnalyticsControl::statusItem,
                                                AnalyticsInteraction::click}));
        EXPECT_EQ(recording->entries()[1],
                  (RecordingAppAnalytics::Entry{AnalyticsEvent::feature, AnalyticsFeature::playback, std::nullopt,
                                                std::nullopt}));
    }
    EXPECT_EQ(&AppAnalytics::shared(), &before);
    AppAnalytics::shared().interaction(AnalyticsControl::statusItem, AnalyticsInteraction::click);  // dropped
}

}  // namespace
}  // namespace tessaly
