// The settings window's root: tabs, dialog actions, the standard-range confirmation, toasts,
// the restart alert and the hooks of the Keys tab, over fakes; the widget once for blocking.

#include "SettingsFakes.h"

#include "design/dialogs/ProductInfoDialog.h"
#include "design/dialogs/ProductInfoDialogHost.h"
#include "settings/SettingsView.h"
#include "settings/kit/SettingsScroll.h"
#include "shell/WindowControllers.h"
#include "telemetry/core/AppAnalytics.h"

#include "support/TestSupport.h"

#include "foundation/l10n/L10n.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTest>
#include <QPushButton>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using test::SettingsRootHarness;

// Fields other than the name and its localized flag keep their defaults, which is enough for a
// test that looks only at how names are listed.
TonePreset preset(std::string name, bool localized = false) {
    TonePreset preset;
    preset.name = std::move(name);
    preset.localizedName = localized;
    return preset;
}

class SettingsRootTest : public ::testing::Test {
protected:
    // Member order matters here: the state is built from the harness's services, so the harness
    // comes first and, as members are destroyed in reverse, is still there when the state goes.
    // The recording is built after the state, so it covers what the tests do and not the state's
    // construction.
    SettingsRootHarness harness;
    std::unique_ptr<SettingsViewState> state = std::make_unique<SettingsViewState>(harness.services());
    ScopedRecordingAnalytics recording;

    std::vector<std::string> toasts;
    void SetUp() override {
        // Without a context object the lambda runs inside the emitting call, so the list is up to
        // date as soon as the call under test returns and no event loop is needed.
        QObject::connect(state.get(), &SettingsViewState::toastChanged, [this] {
            toasts.push_back(state->toastMessage().value_or("<none>"));
        });
    }
};

// The request travels through the navigation object alone; no method of the state is called for
// it. Both dialogs are opened first on a tab other than General, so closing each of them and
// changing the tab are seen separately.
TEST_F(SettingsRootTest, BrowserTabRequestClosesDialogsAndSelectsGeneral) {
    state->choosePane(SettingsPane::devices);
    state->supportDialog().setItem(ProductInfoDialogConfiguration{.id = "guide"});
    state->deviceSettingsDialog().setItem(ProductInfoDialogConfiguration{.id = "confirm-memory"});
    ASSERT_TRUE(state->isSettingsInteractionBlocked());

    // The guide is set before the counter, so it is already in place when the new request is
    // noticed.
    harness.navigation.setBrowserGuide(BrowserKind::chrome);
    harness.navigation.setBrowserTabsRequest(1);

    EXPECT_EQ(state->selectedPane(), SettingsPane::general);
    EXPECT_FALSE(state->supportDialog().isPresented());
    EXPECT_FALSE(state->deviceSettingsDialog().isPresented());
    EXPECT_FALSE(state->isSettingsInteractionBlocked());
    // The General tab answers the rest of the request.
    EXPECT_EQ(state->handledBrowserTabsRequest(), 0);
    EXPECT_EQ(harness.navigation.browserGuide(), std::optional<BrowserKind>(BrowserKind::chrome));

    // Fronting the window without a new request changes nothing.
    state->choosePane(SettingsPane::sound);
    // Does the General tab's part by hand. With request 1 marked as handled, appear() finds
    // nothing outstanding and leaves Sound selected.
    state->setHandledBrowserTabsRequest(1);
    state->appear();
    EXPECT_EQ(state->selectedPane(), SettingsPane::sound);
}

// The second Diagnostics choice changes no selection and still has to be recorded: the count
// follows the user's choices, not the changes of tab. Comparing the whole list checks the order as
// well.
TEST_F(SettingsRootTest, ChoosingATabRecordsEverySelect) {
    state->choosePane(SettingsPane::diagnostics);
    state->choosePane(SettingsPane::diagnostics);
    state->choosePane(SettingsPane::general);
    EXPECT_EQ(recording->interactions(),
              (std::vector<AnalyticsControl>{AnalyticsControl::settingsTabDiagnostics,
                                             AnalyticsControl::settingsTabDiagnostics,
                                             AnalyticsControl::settingsTabGeneral}));
    EXPECT_EQ(state->selectedPane(), SettingsPane::general);
}

// Choosing Keys stops nothing, leaving it adds one stop, and closing adds another although Sound
// is selected by then. Closing therefore must not depend on which tab is showing.
TEST_F(SettingsRootTest, LeavingTheKeysTabCancelsARecordingAndClosingAlways) {
    ASSERT_NE(harness.capture, nullptr);
    state->choosePane(SettingsPane::shortcuts);
    EXPECT_TRUE(harness.captureStops.empty());  // moving to the Keys tab keeps it
    state->choosePane(SettingsPane::sound);
    EXPECT_EQ(harness.captureStops, std::vector<bool>{true});
    state->disappear();
    EXPECT_EQ(harness.captureStops, (std::vector<bool>{true, true}));
}

// One row of the table below: the action's id, the folders that fail to be prepared, and what each
// fake should have received. An empty list is an expectation too, namely that the action leaves
// that fake alone. The name becomes part of the test's name, so it has to be unique and made of
// letters, digits or underscores.
struct SupportActionCase {
    const char* name;
    std::string action;
    std::vector<std::string> failingFolders;
    std::vector<std::string> clipboard;
    std::vector<std::string> toasts;
    std::vector<std::string> audioCalls;
    std::vector<std::string> browserCalls;
};

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SupportActionTest : public SettingsRootTest, public ::testing::WithParamInterface<SupportActionCase> {};

TEST_P(SupportActionTest, CarriesOutTheChosenAction) {
    const SupportActionCase& c = GetParam();
    harness.folderFailures = c.failingFolders;
    // The dialog offers just the action under test, whatever its id, so ids that the root doesn't
    // act on go through the same path as the others.
    state->supportDialog().setItem(ProductInfoDialogConfiguration{
        .id = "guide", .actions = {{.id = c.action, .title = "x"}}});
    state->supportDialog().select(c.action);
    // Holds for each row, so an unknown id or a folder that fails also closes the dialog.
    EXPECT_FALSE(state->supportDialog().isPresented());
    EXPECT_EQ(harness.clipboard, c.clipboard);
    EXPECT_EQ(toasts, c.toasts);
    EXPECT_EQ(harness.audio.calls, c.audioCalls);
    EXPECT_EQ(harness.browserTabs->calls, c.browserCalls);
}

// The columns follow the struct's field order: name, action, failing folders, clipboard, toasts,
// audio calls, browser calls. The last column is empty in each row, so none of these actions may
// touch the browser tabs. In the failing folder's row the clipboard stays empty and the toast
// reports the failure instead of a copy.
INSTANTIATE_TEST_SUITE_P(
    Actions, SupportActionTest,
    ::testing::Values(
        SupportActionCase{"ChromeSettingsAddress", "chrome-extension-settings", {}, {"chrome://extensions"}, {"已复制"}, {}, {}},
        SupportActionCase{"EdgeSettingsAddress", "edge-extension-settings", {}, {"edge://extensions"}, {"已复制"}, {}, {}},
        SupportActionCase{"ChromeFolder", "chrome-extension-folder", {}, {"/prepared/chrome"}, {"已复制"}, {}, {}},
        SupportActionCase{"EdgeFolder", "edge-extension-folder", {}, {"/prepared/edge"}, {"已复制"}, {}, {}},
        SupportActionCase{"FolderThatCannotBePrepared", "chrome-extension-folder", {"chrome"}, {},
                          {"浏览器连接不可用，请重试。"}, {}, {}},
        SupportActionCase{"SafariSettingsAreNoAction", "open-safari-extension-settings", {}, {}, {}, {}, {}},
        SupportActionCase{"WebsiteMediaKeys", "enable-website-media-keys", {}, {}, {}, {"beginMediaKeyPermissionSetup"}, {}},
        SupportActionCase{"BraveHasNoCopyAction", "brave-extension-settings", {}, {}, {}, {}, {}},
        SupportActionCase{"UnknownAction", "confirm", {}, {}, {}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The items list no actions, so only the id given to select() decides. "other" goes first and the
// item is set again for each round; the single recorded call must then come from "confirm".
TEST_F(SettingsRootTest, DeviceSettingsDialogConfirmTurnsTheMemoryOn) {
    for (const std::string id : {"other", "confirm"}) {
        state->deviceSettingsDialog().setItem(ProductInfoDialogConfiguration{.id = "memory"});
        state->deviceSettingsDialog().select(id);
    }
    EXPECT_EQ(harness.audio.calls, std::vector<std::string>{"setAudioSettingsMemoryEnabled true"});
}

// With no preset beyond the standard range there is nothing to warn about, so the request switches
// the range in the same call and keeps no snapshot.
TEST_F(SettingsRootTest, StandardRangeWithoutWidePresetsNeedsNoConfirmation) {
    ToneEqualizerStore& global = harness.equalizers.global;
    ASSERT_TRUE(global.extendedRangeEnabled());
    state->requestStandardEqualizerRange();
    EXPECT_FALSE(global.extendedRangeEnabled());
    EXPECT_FALSE(state->supportDialog().isPresented());
    EXPECT_FALSE(state->pendingToneRangeSnapshot());
}

// A request keeps a snapshot of the equaliser along with the dialog, and confirming compares it
// with the equaliser as it is then. A difference asks again, a match limits the presets. The user
// thus never agrees to a list that has become out of date.
TEST_F(SettingsRootTest, StandardRangeConfirmationFollowsTheEqualiserBehindIt) {
    ToneEqualizerStore& global = harness.equalizers.global;
    harness.equalizers.addWidePresets({{"Loud", false}});
    state->requestStandardEqualizerRange();
    ASSERT_TRUE(state->supportDialog().isPresented());
    // A copy, because the selections further down replace the dialog's item and then clear it.
    const ProductInfoDialogConfiguration shown = *state->supportDialog().item();
    EXPECT_EQ(shown.id, "reduce-equalizer-range");
    EXPECT_EQ(shown.title, "关闭扩展调节范围？");
    EXPECT_EQ(shown.message, "以下方案中超出 ±12 dB 的参数将限制为 ±12 dB，使用这些方案的应用也会受到影响：Loud");
    // Asserted rather than expected, since the next lines index the first action.
    ASSERT_EQ(shown.actions.size(), 1u);
    EXPECT_EQ(shown.actions[0].title, "限制并关闭");
    EXPECT_EQ(shown.actions[0].analytics, AnalyticsControl::toneRangeConfirm);
    EXPECT_EQ(shown.dismissTitle, std::optional<std::string>("取消"));
    EXPECT_TRUE(global.extendedRangeEnabled());

    // Changed behind the dialog: a new confirmation with what the equaliser holds now.
    harness.equalizers.addWidePresets({{"Louder", false}});
    state->supportDialog().select("reduce-equalizer-range");
    ASSERT_TRUE(state->supportDialog().isPresented());
    EXPECT_NE(state->supportDialog().item()->message.find("Loud、Louder"), std::string::npos);
    EXPECT_TRUE(global.extendedRangeEnabled());
    EXPECT_EQ(global.presetsExceedingStandardRange().size(), 2u);
    // The snapshot has to move along with the message. If the old one stayed, the next
    // confirmation would find the same difference and ask once more.
    EXPECT_EQ(state->pendingToneRangeSnapshot(), std::optional(global.snapshot()));

    // Unchanged: the presets are limited and the snapshot forgotten.
    state->supportDialog().select("reduce-equalizer-range");
    EXPECT_FALSE(state->supportDialog().isPresented());
    EXPECT_FALSE(global.extendedRangeEnabled());
    EXPECT_TRUE(global.presetsExceedingStandardRange().empty());
    EXPECT_FALSE(state->pendingToneRangeSnapshot());

    // Dismissing keeps the snapshot for the next request to overwrite.
    global.setExtendedRangeEnabled(true, false);
    // The confirmation above left no wide preset, so a new one is needed for the request to ask at
    // all; otherwise the range would be switched at once.
    harness.equalizers.addWidePresets({{"Loudest", false}});
    state->requestStandardEqualizerRange();
    state->supportDialog().dismiss();
    EXPECT_TRUE(state->pendingToneRangeSnapshot());
    EXPECT_TRUE(global.extendedRangeEnabled());
}

// Two limits work together: each name is cut on its own, and names after the fifth are only
// counted.
TEST(SettingsRangeList, NamesFirstFiveCutToThirtyTwoCharactersAndAnEllipsis) {
    std::vector<TonePreset> presets;
    // 40 user-perceived characters, each outside the basic plane (two UTF-16 units).
    std::string emoji;
    for (int index = 0; index < 40; ++index) emoji += "🎵";
    std::string cut;
    // The expected 32 notes settle what is counted. A cut at 32 UTF-16 units would leave 16 notes,
    // and one at 32 UTF-8 bytes only 8.
    for (int index = 0; index < 32; ++index) cut += "🎵";
    cut += "…";
    presets.push_back(preset(emoji));
    presets.push_back(preset("默认", true));
    // Numbered from 3 so that each name tells its place in the list. Seven presets give five names
    // and a remainder of 2.
    for (int index = 3; index <= 7; ++index) presets.push_back(preset("P" + std::to_string(index)));
    EXPECT_EQ(SettingsViewState::limitedPresetList(presets), cut + "、默认、P3、P4、P5，以及其他 2 个方案");
    // Exactly at the limit: all five are named and the remainder is left out, not shown as 0.
    presets.resize(5);
    EXPECT_EQ(SettingsViewState::limitedPresetList(presets), cut + "、默认、P3、P4、P5");
}

TEST_F(SettingsRootTest, EveryReportIsToastedEvenWhenRepeated) {
    harness.audio.reportMaintenance("配置已导出");
    harness.audio.reportMaintenance("配置已导出");
    harness.audio.reportMaintenance(std::nullopt);  // an identifier without a text
    harness.audio.reportHotKey("已切换到 USB DAC");
    harness.audio.reportHotKey("已切换到 USB DAC");
    harness.media.report("暂时无法控制播放器，请稍后重试。");
    harness.media.report(std::nullopt);
    harness.capture->setValidation("该快捷键已被使用");
    harness.capture->setValidation(std::nullopt);
    EXPECT_EQ(toasts, (std::vector<std::string>{"配置已导出", "配置已导出", "已切换到 USB DAC", "已切换到 USB DAC",
                                                "暂时无法控制播放器，请稍后重试。", "该快捷键已被使用"}));
}

// The text is the same both times, so only the presentation ID can tell a watcher that a second
// toast was shown.
TEST_F(SettingsRootTest, EachToastIsANewPresentation) {
    state->showToast("已复制");
    const QUuid first = state->toastPresentationID();
    state->showToast("已复制");
    EXPECT_NE(state->toastPresentationID(), first);
    EXPECT_FALSE(state->toastInProgress());
}

// appear() only queues the start on the scheduler; the count stays 0 until the due work is run.
TEST_F(SettingsRootTest, AppearingStartsNowPlayingOnTheNextTurn) {
    state->appear();
    EXPECT_EQ(harness.media.starts, 0);
    harness.scheduler.runDue();
    EXPECT_EQ(harness.media.starts, 1);
}

// Answering closes the alert either way, so it is presented again before the second answer. The
// first button declines and the second restarts, which the recorded controls at the end confirm in
// that order.
TEST_F(SettingsRootTest, RestartAlertButtons) {
    state->setLanguageRestartAlertPresented(true);
    state->answerLanguageRestartAlert(false);
    EXPECT_FALSE(state->isLanguageRestartAlertPresented());
    harness.scheduler.runDue();
    EXPECT_EQ(harness.restarts, 0);

    state->setLanguageRestartAlertPresented(true);
    state->answerLanguageRestartAlert(true);
    EXPECT_FALSE(state->isLanguageRestartAlertPresented());
    EXPECT_EQ(harness.restarts, 0);  // on the next turn, also when the window closes meanwhile
    // The restart is still queued while its state is destroyed, so the queued work must not need
    // the state. From here on the pointer is null and the test may use only the harness and the
    // recording.
    state.reset();
    harness.scheduler.runDue();
    EXPECT_EQ(harness.restarts, 1);
    EXPECT_EQ(recording->interactions(), (std::vector<AnalyticsControl>{AnalyticsControl::settingsBodyButton1,
                                                                        AnalyticsControl::settingsBodyButton2}));
}

// --- The widget

class SettingsViewTest : public ::testing::Test {
protected:
    SettingsRootHarness harness;
    // The caller owns the result: the tests without a parent put it in a unique_ptr, while the
    // window controller's factory passes the parent that takes it over.
    SettingsView* makeView(QWidget* parent = nullptr) {
        return new SettingsView(harness.services(), harness.paneServices(), parent);
    }
};

TEST_F(SettingsViewTest, AnOpenDialogBlocksThePickerAndTheTab) {
    std::unique_ptr<SettingsView> view(makeView());
    view->show();
    auto* scroll = qobject_cast<SettingsScroll*>(view->paneContent());
    ASSERT_NE(scroll, nullptr);
    view->state().supportDialog().setItem(ProductInfoDialogConfiguration{.id = "guide"});
    EXPECT_FALSE(view->tabPicker()->isEnabled());
    EXPECT_TRUE(scroll->isInteractionBlocked());

    view->state().supportDialog().dismiss();  // the card's close
    EXPECT_TRUE(view->tabPicker()->isEnabled());
    EXPECT_FALSE(scroll->isInteractionBlocked());

    // A click on a segment selects the tab and builds its content.
    view->tabPicker()->segment(2)->click();
    EXPECT_EQ(view->state().selectedPane(), SettingsPane::sound);
    // Only the address is compared. The old content may already be gone after the change of tab,
    // so the pointer must not be followed here.
    EXPECT_NE(view->paneContent(), scroll);
    // The picker stays on the tab the state holds.
    EXPECT_EQ(view->tabPicker()->selectedSegment(), 2);
    EXPECT_EQ(view->tabPicker()->title(1), L10n::qtext("settings.devices"));
}

// The factory makes a view each time the controller needs a window, so the tab and the handled
// request last only as long as one window.
TEST_F(SettingsViewTest, ANewWindowStartsOverOnTheGeneralTab) {
    SettingsWindowController windows(harness.navigation, [this](QWidget* parent) { return makeView(parent); });
    windows.show();
    auto* view = windows.window()->findChild<SettingsView*>();
    ASSERT_NE(view, nullptr);
    view->state().choosePane(SettingsPane::devices);
    windows.window()->close();
    // Deferred deletion waits for an event loop, and none runs here, so the pending deletes are
    // delivered by hand before the stops are counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Once for choosing Devices, once for the close.
    EXPECT_EQ(harness.captureStops, (std::vector<bool>{true, true}));

    windows.show();
    // Looked up again because the earlier pointer belonged to the closed window.
    view = windows.window()->findChild<SettingsView*>();
    EXPECT_EQ(view->state().selectedPane(), SettingsPane::general);
    EXPECT_EQ(view->state().handledBrowserTabsRequest(), 0);

    // A request that finds the window open selects General.
    view->state().choosePane(SettingsPane::devices);
    // The same window is still open, so this checks that a request reaches a live view and not
    // only a newly built one.
    windows.show(true, BrowserKind::edge);
    EXPECT_EQ(view->state().selectedPane(), SettingsPane::general);
}

TEST_F(SettingsViewTest, RestartAlertShowsAndAnswers) {
    std::unique_ptr<SettingsView> view(makeView());
    view->show();
    view->state().setLanguageRestartAlertPresented(true);
    ProductAlertWindow* alert = view->languageRestartAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->card()->configuration().title, L10n::text("是否重新启动 Tessaly？"));
    // Return restarts.
    QTest::keyClick(alert, Qt::Key_Return);
    // The key press reaches the state within the call and closes the alert, but the restart still
    // waits for the scheduler's next turn.
    EXPECT_FALSE(view->state().isLanguageRestartAlertPresented());
    harness.scheduler.runDue();
    EXPECT_EQ(harness.restarts, 1);
}

}  // namespace
}  // namespace tessaly
