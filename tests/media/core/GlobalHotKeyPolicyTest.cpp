/*
 * Checks the rules for global shortcuts as plain functions, with no display server or registrar
 * involved. Actions convert to stored names and numeric ids and back, modifier sets convert to
 * masks and labels, and an offered shortcut is validated against those already assigned. Further
 * tests choose the application and the output device that a shortcut acts on. The last one passes
 * JSON through a settings store and expects bad entries to drop out without taking their
 * neighbours along.
 */
#include "media/core/GlobalHotKeyPolicy.h"

#include "foundation/settings/SettingsStore.h"
#include "media/core/SettingsKeys.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

// The label defaults to a non-empty text because an empty one alone makes a shortcut invalid.
HotKeyDefinition definition(std::uint32_t keyCode, std::uint32_t modifiers, std::string display = "K") {
    return HotKeyDefinition{keyCode, HotKeyModifiers{modifiers}, std::move(display)};
}

TEST(GlobalHotKeyAction, RawValuesAndIdsRoundTrip) {
    for (GlobalHotKeyAction action : GlobalHotKeyActions::allCases) {
        EXPECT_EQ(GlobalHotKeyActions::fromRawValue(GlobalHotKeyActions::rawValue(action)), action);
        EXPECT_EQ(GlobalHotKeyActions::fromHotKeyID(GlobalHotKeyActions::hotKeyID(action)), action);
    }
    EXPECT_EQ(GlobalHotKeyActions::hotKeyID(GlobalHotKeyAction::nextOutputDevice), 7u);
    // 0 and 8 belong to no action, so an id out of range gives nullopt and not a nearby action.
    EXPECT_EQ(GlobalHotKeyActions::fromHotKeyID(0), std::nullopt);
    EXPECT_EQ(GlobalHotKeyActions::fromHotKeyID(8), std::nullopt);
    // Names are matched with their case: "masterMute" is an action, "MasterMute" is not.
    EXPECT_EQ(GlobalHotKeyActions::fromRawValue("MasterMute"), std::nullopt);
}

TEST(HotKeyModifiers, CarbonMaskAndDisplayNames) {
    using M = HotKeyModifiers;
    // The Carbon mask adds one bit per modifier: command 256 + option 2048 = 2304; control 4096
    // and shift 512 bring it to 6912.
    EXPECT_EQ((M{M::command | M::option}.carbonValue()), 2304u);
    EXPECT_EQ((M{M::command | M::option | M::control | M::shift}.carbonValue()), 6912u);
    // The prefix has an order of its own, whatever the order in which the flags were combined.
    EXPECT_EQ((M{M::command | M::option | M::control | M::shift}.displayPrefix()), "Ctrl+Alt+Shift+Super+");
    EXPECT_EQ(M{M::command}.displayPrefix(), "Super+");
    EXPECT_EQ(M{}.displayPrefix(), "");
}

TEST(GlobalHotKeyPolicy, Validation) {
    using M = HotKeyModifiers;
    using R = HotKeyValidationResult;
    // The one combination already taken, which the last three rows are compared with.
    const HotKeyShortcuts shortcuts{{GlobalHotKeyAction::masterMute, definition(40, M::command | M::shift, "M")}};
    struct Case {
        const char* name;
        HotKeyDefinition offered;
        GlobalHotKeyAction action;
        R expected;
    };
    // A shortcut needs a modifier besides shift, no unknown modifier bits and a label. A clash is
    // judged by key and modifiers alone, so the label "X" does not hide it, and the result names
    // the action that holds the combination. An action does not clash with its own shortcut.
    const std::vector<Case> cases{
        {"shift only", definition(1, M::shift), GlobalHotKeyAction::masterVolumeUp, {R::Kind::invalid}},
        {"no modifier", definition(1, 0), GlobalHotKeyAction::masterVolumeUp, {R::Kind::invalid}},
        {"command and shift", definition(1, M::command | M::shift), GlobalHotKeyAction::masterVolumeUp, {R::Kind::valid}},
        {"unknown bit", definition(1, M::command | 16), GlobalHotKeyAction::masterVolumeUp, {R::Kind::invalid}},
        {"empty label", definition(1, M::command, ""), GlobalHotKeyAction::masterVolumeUp, {R::Kind::invalid}},
        {"same key other modifiers", definition(40, M::command), GlobalHotKeyAction::masterVolumeUp, {R::Kind::valid}},
        {"same combination other label", definition(40, M::command | M::shift, "X"), GlobalHotKeyAction::masterVolumeUp,
         {R::Kind::duplicate, GlobalHotKeyAction::masterMute}},
        {"own combination again", definition(40, M::command | M::shift), GlobalHotKeyAction::masterMute, {R::Kind::valid}},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(GlobalHotKeyPolicy::validate(row.offered, row.action, shortcuts), row.expected) << row.name;
    }
}

TEST(GlobalHotKeyPolicy, ForegroundTarget) {
    // The renderer ending in b comes before a, so the expected a shows that list order does not
    // decide between several matches.
    const std::vector<std::string> playing{"org.example.browser.renderer.b", "org.example.browser.renderer.a",
                                           "org.example.browserish", "org.example.player"};
    using GlobalHotKeyPolicy::foregroundTargetBundleID;
    EXPECT_EQ(foregroundTargetBundleID(std::nullopt, playing), std::nullopt);
    EXPECT_EQ(foregroundTargetBundleID("org.example.player", playing), "org.example.player");
    // Without an exact entry, an id that continues the foreground id after a dot counts as its
    // child.
    EXPECT_EQ(foregroundTargetBundleID("org.example.browser", playing), "org.example.browser.renderer.a");
    // A shared beginning is not enough: "browse" continues with "r", not with a dot.
    EXPECT_EQ(foregroundTargetBundleID("org.example.browse", playing), std::nullopt);
    EXPECT_EQ(foregroundTargetBundleID("org.example.editor", playing), std::nullopt);
}

TEST(GlobalHotKeyPolicy, DeviceTargetIndex) {
    using GlobalHotKeyPolicy::deviceTargetIndex;
    struct Case {
        std::optional<std::int64_t> current;
        std::int64_t count, offset;
        std::optional<std::int64_t> expected;
    };
    // Steps wrap round: from 1 of 3, -7 gives -6 and so 0, while 7 gives 8 and so 2. With no
    // current device a step back starts at the last one and a step forward at the first. A current
    // index out of range gives 0 in either direction, as 3 of 3 by -1 shows, and an empty list
    // gives nothing.
    const std::vector<Case> cases{
        {0, 3, -1, 2}, {2, 3, 1, 0},  {std::nullopt, 3, -1, 2}, {std::nullopt, 3, 1, 0}, {1, 0, 1, std::nullopt},
        {5, 1, -1, 0}, {-1, 3, 1, 0}, {3, 3, -1, 0},            {1, 3, -7, 0},           {1, 3, 7, 2},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(deviceTargetIndex(row.current, row.count, row.offset), row.expected)
            << row.current.value_or(-99) << " of " << row.count << " by " << row.offset;
    }
}

TEST(GlobalHotKeyPolicy, StoredShortcuts) {
    // Each call fills a new store, so no entry is carried over from an earlier text.
    auto load = [](const std::string& text) {
        SettingsStore defaults;
        defaults.set(keys::globalHotKeyDefinitions.name, SettingsValue(Bytes(text.begin(), text.end())));
        return GlobalHotKeyPolicy::loadShortcuts(defaults);
    };
    // Two of the five entries survive. nextOutputDevice repeats the combination of masterMute,
    // masterVolumeUp has modifiers that do not validate, and somethingElse names no action.
    const HotKeyShortcuts both = load(R"({
        "masterMute": {"keyCode": 46, "modifiers": 3, "keyDisplay": "M"},
        "nextOutputDevice": {"keyCode": 46, "modifiers": 3, "keyDisplay": "M"},
        "masterVolumeUp": {"keyCode": 126, "modifiers": 8, "keyDisplay": "↑"},
        "somethingElse": {"keyCode": 1, "modifiers": 1, "keyDisplay": "A"},
        "previousOutputDevice": {"keyCode": 123, "modifiers": 5, "keyDisplay": "←"}})");
    EXPECT_EQ(both, (HotKeyShortcuts{{GlobalHotKeyAction::masterMute, definition(46, 3, "M")},
                                     {GlobalHotKeyAction::previousOutputDevice, definition(123, 5, "←")}}));
    // An entry that lacks a field or has a negative key code is dropped whole; no default is
    // filled in.
    EXPECT_TRUE(load(R"({"masterMute": {"keyCode": 46, "modifiers": 3}})").empty());
    EXPECT_TRUE(load("not json").empty());
    EXPECT_TRUE(load(R"({"masterMute": {"keyCode": -1, "modifiers": 3, "keyDisplay": "M"}})").empty());

    // A new store, so what is loaded back can only come from the save.
    SettingsStore defaults;
    GlobalHotKeyPolicy::saveShortcuts(defaults, both);
    EXPECT_EQ(GlobalHotKeyPolicy::loadShortcuts(defaults), both);
}

}  // namespace
}  // namespace tessaly
