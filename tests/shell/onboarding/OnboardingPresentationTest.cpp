// What the first-time setup's views derive: parts, header, navigation, the audio card's status
// and action tables, the keyboard card and the key guide.

#include "design/dialogs/ProductInfoDialogConfiguration.h"
#include "foundation/l10n/L10n.h"
#include "media/core/WebsiteMediaKeyPermissionPresentation.h"
#include "shell/onboarding/OnboardingPresentation.h"
#include "shell/onboarding/OptionalSetupGuides.h"
#include "support/CompilerQuirks.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace OnboardingPresentation;

// The setup has two steps: 0 is the welcome page alone, 1 the permission page with header and
// navigation bar.
TEST(OnboardingPresentation, PartsHeaderAndNavigationFollowTheStep) {
    EXPECT_EQ(parts(0), (Parts{.welcome = true}));
    EXPECT_EQ(parts(1), (Parts{.header = true, .permissionPage = true, .navigationBar = true}));
    // The first value is true for steps already reached, the second is 24 for the current step and
    // 8 for another. At step 1 both are reached, and only the second is wide.
    EXPECT_EQ(stepCapsules(1), (std::vector<StepCapsule>{{true, 8}, {true, 24}}));
    EXPECT_EQ(stepCapsules(0), (std::vector<StepCapsule>{{true, 24}, {false, 8}}));
    // The counter is one-based while the step is zero-based, so step 1 reads "2/2".
    EXPECT_EQ(stepCounter(1), "2/2");

    struct Row {
        bool finishing;
        bool started;
        NavigationBar expected;
    };
    // Finishing needs a started set-up, and a finish under way both shows progress and takes the
    // button away again, so it cannot be pressed twice.
    const Row rows[] = {
        {false, false, {.showsBack = true, .showsProgress = false, .finishEnabled = false}},
        {false, true, {.showsBack = true, .showsProgress = false, .finishEnabled = true}},
        {true, true, {.showsBack = true, .showsProgress = true, .finishEnabled = false}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(navigationBar(1, row.finishing, row.started), row.expected) << row.finishing << row.started;
    }
}

// One state and the card expected for it. A status title is expected exactly in the rows whose
// action is statusTitle; `name` only labels a failure.
struct AudioRow {
    const char* name;
    AudioPermissionState state;
    std::string icon;
    StatusColor iconColor;
    std::string detail;
    AudioPermissionAction action;
    std::optional<std::string> statusTitle;
};

// Rows differ by as little as one flag, to pin which condition wins. Compared with "native", a
// set-up in progress keeps the granted icon but replaces text and title by waiting and progress,
// and software volume replaces them by the message of the connected audio channel. An error shows
// only its own message, and a started set-up with none of these waits.
TESSALY_TABLE_OF_OPTIONALS_BEGIN
TEST(OnboardingPresentation, AudioCardFollowsTheFirstMatchingRow) {
    const std::string waiting = "状态会自动更新。";
    const std::string explanation = "检测会连接 PipeWire，以便控制固定音量的显示器或外接音响。";
    const AudioRow rows[] = {
        {"not started", {}, "waveform.badge.plus", StatusColor::blue, explanation, AudioPermissionAction::progress,
         std::nullopt},
        {"native, not started", {.supportsNativeVolume = true}, "checkmark.circle.fill", StatusColor::granted,
         explanation, AudioPermissionAction::statusTitle, "等待检测"},
        {"in progress beats native",
         {.hasStartedPermissionSetup = true, .isAudioPermissionSetupInProgress = true, .supportsNativeVolume = true},
         "checkmark.circle.fill", StatusColor::granted, waiting, AudioPermissionAction::progress, std::nullopt},
        {"software and native",
         {.hasStartedPermissionSetup = true, .supportsNativeVolume = true, .supportsSoftwareVolume = true},
         "checkmark.circle.fill", StatusColor::granted, "音频通道已连接，现在可以控制当前外接设备的音量。",
         AudioPermissionAction::statusTitle, "音频通道已启动"},
        {"native", {.hasStartedPermissionSetup = true, .supportsNativeVolume = true}, "checkmark.circle.fill",
         StatusColor::granted, "当前设备可直接调节音量。",
         AudioPermissionAction::statusTitle, "无需授权"},
        {"error", {.hasStartedPermissionSetup = true, .errorMessage = "无法读取默认音频输出"},
         "exclamationmark.triangle.fill", StatusColor::orange, "无法读取默认音频输出",
         AudioPermissionAction::openSettings, std::nullopt},
        {"neither, no error", {.hasStartedPermissionSetup = true}, "hourglass", StatusColor::blue, waiting,
         AudioPermissionAction::progress, std::nullopt},
    };
    // The row's name goes into each message, since the line number is the same for all rows.
    for (const auto& row : rows) {
        const AudioCard card = audioCard(row.state);
        EXPECT_EQ(card.icon, row.icon) << row.name;
        EXPECT_EQ(card.iconColor, row.iconColor) << row.name;
        EXPECT_EQ(card.title, "PipeWire 音频访问") << row.name;
        EXPECT_EQ(card.detail, row.detail) << row.name;
        EXPECT_EQ(card.action, row.action) << row.name;
        EXPECT_EQ(card.statusTitle, row.statusTitle) << row.name;
    }
    // Software volume is enough for the granted colour; the table has it only together with native
    // volume.
    EXPECT_EQ(audioStatus({.hasStartedPermissionSetup = true, .supportsSoftwareVolume = true}).color,
              StatusColor::granted);

    // Over the simulated world nothing was granted: the card tells of the simulation instead.
    const SoundSystemNotice notice{.simulated = true, .name = "模拟", .title = "声音为模拟", .detail = "需要 PipeWire"};
    // The same flags as the "native" row plus the notice. The icon goes from checkmark to warning
    // triangle, the colour from granted to orange, and the status title becomes the notice's name.
    const AudioCard simulated =
        audioCard({.hasStartedPermissionSetup = true, .supportsNativeVolume = true, .simulatedSoundSystem = notice});
    EXPECT_EQ(simulated.simulated, notice);
    EXPECT_EQ(simulated.icon, "exclamationmark.triangle.fill");
    EXPECT_EQ(simulated.iconColor, StatusColor::orange);
    EXPECT_EQ(simulated.statusTitle, std::optional<std::string>("模拟"));
    // Without a notice the field stays empty, so a real sound system is not labelled as simulated.
    EXPECT_EQ(audioCard({.supportsNativeVolume = true}).simulated, std::nullopt);
    EXPECT_EQ(grantedColor(), QColor::fromRgbF(0, 190.0 / 255, 115.0 / 255));
}
TESSALY_TABLE_OF_OPTIONALS_END

TEST(OnboardingPresentation, KeyboardCardCountsOnlyTrueAsGranted) {
    // `authorized` has three states: an empty optional means that the permission is not known yet.
    struct Row {
        std::optional<bool> authorized;
        bool controlEnabled;
        bool pending;
        KeyboardCard expected;
    };
    // An unknown permission gives the same card as a refused one; only true changes the icon and
    // the third value. The fourth value goes false while a request is pending or control is off,
    // and the last is true only in the row with control off.
    const Row rows[] = {
        {std::nullopt, true, false, {false, "keyboard", true, true, false}},
        {false, true, true, {false, "keyboard", true, false, false}},
        {false, false, false, {false, "keyboard", true, false, true}},
        {true, true, false, {true, "checkmark.circle.fill", false, true, false}},
    };
    for (const auto& row : rows) EXPECT_EQ(keyboardCard(row.authorized, row.controlEnabled, row.pending), row.expected);
}

// The guide is one dialog with two forms: without the permission it offers a single action, with
// it the action list is empty and the status turns positive.
TEST(OnboardingPresentation, KeyGuideOffersItsActionOnlyWhileNotGranted) {
    const auto missing = OptionalSetupGuides::keyboard(false);
    EXPECT_EQ(missing.id, "website-media-key-guide");
    EXPECT_EQ(missing.title, "接管系统键盘音量键");
    EXPECT_EQ(missing.message, WebsiteMediaKeyPermissionPresentation::guide());
    // An assertion that stops the test, because the lines below index the first action.
    ASSERT_EQ(missing.actions.size(), 1u);
    EXPECT_EQ(missing.actions[0].id, "enable-website-media-keys");
    EXPECT_EQ(missing.actions[0].title, "去授权");
    EXPECT_EQ(missing.actions[0].analytics, AnalyticsControl::settingsMediaKeySectionButton1);
    // The action is neither emphasised nor does it hold the dialog open, so choosing it also
    // closes the guide.
    EXPECT_FALSE(missing.actions[0].isProminent);
    EXPECT_FALSE(missing.actions[0].keepsDialogOpen);
    EXPECT_EQ(missing.status, "未授权");
    EXPECT_FALSE(missing.statusIsPositive);
    EXPECT_TRUE(missing.statusInHeader);
    EXPECT_FALSE(missing.link);
    EXPECT_EQ(missing.dismissAnalytics, AnalyticsControl::infoBodyButton1);
    EXPECT_TRUE(missing.showsDismissButton);

    // Only what differs from the other form is checked, plus the id, which has to stay equal: the
    // model swaps one form for the other while the guide is open.
    const auto granted = OptionalSetupGuides::keyboard(true);
    EXPECT_TRUE(granted.actions.empty());
    EXPECT_EQ(granted.status, "已授权");
    EXPECT_TRUE(granted.statusIsPositive);
    EXPECT_EQ(granted.id, missing.id) << "the same dialog, updated in place";
}

}  // namespace
}  // namespace tessaly
