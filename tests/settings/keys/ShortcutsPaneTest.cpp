/*
 * Clicks the rows of a KeysPane, hands key presses straight to the capture session, and checks
 * three things afterwards: the ordered call log, the shortcuts the manager holds and the texts the
 * rows show. Most tests build a KeysFixture, whose log receives the calls of the fake registrar
 * and the fake audio side, so the order of entries is itself under test. Starting a recording logs
 * "unregisterAll", and ending it registers the held shortcuts again. Two tests do without the
 * fixture: one puts the pane over an X11 registrar that has no display, the other calls the
 * KeysPanePresentation functions without widgets.
 */
#include "KeysFixture.h"

#include "foundation/concurrency/Scheduler.h"
#include "settings/keys/KeysPanePresentation.h"
#include "design/controls/ProductLabel.h"
#include "design/controls/ProductSwitch.h"
#include "media/core/X11GlobalHotKeyRegistrar.h"
#include "settings/kit/SettingsSection.h"
#include "support/PrivateXServer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

namespace tessaly::test {
namespace {

using Action = GlobalHotKeyAction;
constexpr std::uint32_t f5 = 0xFFC2, escape = 0xFF1B;
// Bits that are combined with |, so {control | option} holds 6. In the expected texts below
// control reads "Ctrl", option "Alt" and command "Super".
constexpr std::uint32_t command = 1, option = 2, control = 4;

// The instance is built on the first call, so it is ready when the namespace-level kit below is
// initialised, and it is destroyed after kit.
const ManualClock& clock() {
    static ManualClock instance;
    return instance;
}
const SettingsKit kit{clock()};

TEST(ShortcutsPaneTest, RecordButtonStopsUnregistersThenRecords) {
    KeysFixture keys(kit);
    QTest::mouseClick(keys.row(Action::masterVolumeUp).recorder(), Qt::LeftButton);
    EXPECT_EQ(keys.log, std::vector<std::string>{"unregisterAll"});
    EXPECT_EQ(keys.capture.activeAction(), Action::masterVolumeUp);
    EXPECT_TRUE(keys.row(Action::masterVolumeUp).recorder()->isRecording());
    EXPECT_EQ(keys.row(Action::masterVolumeUp).recorder()->recorderText().toStdString(), "请按快捷键…");

    // The press carries no display text. The definition expected below still says "F5", so that
    // name has to be derived from the key code 0xFFC2.
    keys.capture.handle({f5, {control | option}, std::nullopt});
    // The numbers stand for the action. Saving replaces the registration of action 1, and the end
    // of the recording then registers the held shortcuts again, which here is action 1 once more.
    EXPECT_EQ(keys.log, (std::vector<std::string>{"unregisterAll", "unregister 1", "register 1", "register 1"}));
    EXPECT_EQ(keys.hotKeys.shortcuts().at(Action::masterVolumeUp), (HotKeyDefinition{f5, {control | option}, "F5"}));
    EXPECT_EQ(keys.hotKeys.status(Action::masterVolumeUp).kind, GlobalHotKeyStatus::Kind::active);
    EXPECT_FALSE(keys.row(Action::masterVolumeUp).recorder()->isRecording());
    EXPECT_EQ(keys.row(Action::masterVolumeUp).recorder()->recorderText().toStdString(), "Ctrl+Alt+F5");
    // isVisibleTo asks whether the button would show if the pane did, so the check does not need
    // the pane on screen.
    EXPECT_TRUE(keys.row(Action::masterVolumeUp).recorder()->clearButton()->isVisibleTo(keys.pane.get()));
}

TEST(ShortcutsPaneTest, EscapeOnlyRegistersAgainAndAnotherRowCancelsFirst) {
    KeysFixture keys(kit);
    // Gives the end of a recording something to register: "register 3" in the logs below is this
    // shortcut. With nothing saved, a cancel would leave no trace in the log.
    keys.save(Action::masterMute, {'m', {command | option}, "M"});
    QTest::mouseClick(keys.row(Action::masterVolumeUp).recorder(), Qt::LeftButton);
    // Escape ends the recording even with a modifier held. It is not taken as a shortcut, so the
    // log has no "unregister 1" or "register 1".
    keys.capture.handle({escape, {command}, std::nullopt});
    EXPECT_EQ(keys.log, (std::vector<std::string>{"unregisterAll", "register 3"}));
    EXPECT_FALSE(keys.capture.activeAction());

    // Row B while A records: A's cancel registers again before B unregisters everything.
    keys.log.clear();
    QTest::mouseClick(keys.row(Action::masterVolumeUp).recorder(), Qt::LeftButton);
    QTest::mouseClick(keys.row(Action::masterVolumeDown).recorder(), Qt::LeftButton);
    // Were B to unregister first, the late "register 3" from A's cancel would leave that shortcut
    // live while B records.
    EXPECT_EQ(keys.log, (std::vector<std::string>{"unregisterAll", "register 3", "unregisterAll"}));
    EXPECT_EQ(keys.capture.activeAction(), Action::masterVolumeDown);
}

TEST(ShortcutsPaneTest, AttemptOutcomesStayVisibleAndTheClearButtonTouchesOnlyItsAction) {
    KeysFixture keys(kit);
    // The two saved shortcuts serve the whole test: M is what the duplicate collides with and what
    // is cleared at the end, and D is what has to survive the refusal.
    keys.save(Action::masterMute, {'m', {command | option}, "M"});
    keys.save(Action::masterVolumeDown, {'d', {command | option}, "D"});
    // A duplicate keeps the previous shortcut and names the other action.
    QTest::mouseClick(keys.row(Action::masterVolumeUp).recorder(), Qt::LeftButton);
    // Key and modifiers equal those saved for masterMute. The display text "m" differs from the
    // saved "M", which must not hide the duplicate.
    keys.capture.handle({'m', {command | option}, "m"});
    EXPECT_FALSE(keys.hotKeys.shortcuts().contains(Action::masterVolumeUp));
    EXPECT_EQ(keys.row(Action::masterVolumeUp).statusLabel()->text().toStdString(), "与“主音量静音或恢复”重复");
    // A combination the desktop refuses leaves the previous one.
    keys.registrar.refusedKeys.insert('x');
    QTest::mouseClick(keys.row(Action::masterVolumeDown).recorder(), Qt::LeftButton);
    keys.capture.handle({'x', {control}, "x"});
    EXPECT_EQ(keys.hotKeys.shortcuts().at(Action::masterVolumeDown).keyDisplay, "D");
    EXPECT_EQ(keys.row(Action::masterVolumeDown).statusLabel()->text().toStdString(), "该组合已被系统或其他应用占用");
    // The status label reports the failed attempt while the recorder shows the shortcut that was
    // kept, so the two deliberately speak of different combinations.
    EXPECT_EQ(keys.row(Action::masterVolumeDown).recorder()->recorderText().toStdString(), "Alt+Super+D");

    keys.log.clear();
    QTest::mouseClick(keys.row(Action::masterMute).recorder()->clearButton(), Qt::LeftButton);
    // A single entry shows that clearing does not pass through a recording: there is no
    // "unregisterAll", and the D of masterVolumeDown is not registered again.
    EXPECT_EQ(keys.log, std::vector<std::string>{"unregister 3"});
    EXPECT_FALSE(keys.hotKeys.shortcuts().contains(Action::masterMute));
    EXPECT_FALSE(keys.capture.activeAction());
    EXPECT_EQ(keys.row(Action::masterMute).statusLabel()->text().toStdString(), "未设置");
}

// Without an X11 display (a Wayland session without XWayland) nothing can be grabbed: the rows
// say that shortcuts need one here, rather than blaming another program.
TEST(ShortcutsPaneTest, WithoutAnX11DisplayEveryShortcutSaysItNeedsOne) {
    // Declared first and therefore destroyed last, so it stays in force while the registrar, the
    // manager and the pane are built, used and torn down.
    ScopedDisplay none("");
    SettingsStore defaults;
    // Written before the manager exists, so the manager meets it as a shortcut saved in an earlier
    // session.
    GlobalHotKeyPolicy::saveShortcuts(defaults, {{Action::masterMute, HotKeyDefinition{f5, {control | option}, "F5"}}});
    X11GlobalHotKeyRegistrar registrar;
    GlobalHotKeyManager hotKeys(defaults, registrar);
    hotKeys.start([](GlobalHotKeyAction) {});
    std::vector<std::string> log;
    FakeKeyAudio audio(log);
    ShortcutCaptureSession capture(std::make_unique<SilentMonitor>());
    ProductInfoDialogPresentation dialog;
    KeysPane pane(KeysPaneServices{
        .kit = kit, .defaults = defaults, .mediaKeys = &audio, .outputs = &audio.outputs, .hotKeys = &hotKeys, .capture = &capture, .supportDialog = dialog});
    const std::string needsDisplay = "此处的全局快捷键需要 X11 显示";
    EXPECT_EQ(pane.row(Action::masterMute)->statusLabel()->text().toStdString(), needsDisplay);

    QTest::mouseClick(pane.row(Action::masterVolumeUp)->recorder(), Qt::LeftButton);
    // f5 + 1 is 0xFFC3, a different key from the stored F5, so the attempt cannot fail as a
    // duplicate and the missing display is what remains.
    capture.handle({f5 + 1, {control | option}, std::nullopt});
    EXPECT_EQ(hotKeys.status(Action::masterVolumeUp).kind, GlobalHotKeyStatus::Kind::unavailable);
    EXPECT_EQ(pane.row(Action::masterVolumeUp)->statusLabel()->text().toStdString(), needsDisplay);
    EXPECT_FALSE(hotKeys.shortcuts().contains(Action::masterVolumeUp));
    // The count covers two effects: the F5 entry written above survived a start that could not
    // register it, and the failed attempt added no second entry.
    EXPECT_EQ(GlobalHotKeyPolicy::loadShortcuts(defaults).size(), 1u) << "the stored one stays for a desktop with X11";
}

TEST(ShortcutsPaneTest, VolumeKeySwitchIsOneControllerOperation) {
    KeysFixture keys(kit);
    keys.audio.enabled = true;
    keys.pane->setMediaKeysEnabled(false);
    keys.pane->setMediaKeysEnabled(true);
    // Each change of the switch must reach the audio side as one call; an extra call or a register
    // entry would break the comparison.
    EXPECT_EQ(keys.log, (std::vector<std::string>{"setMediaKeysEnabled false", "setMediaKeysEnabled true"}));
    EXPECT_FALSE(readOptional(keys.defaults, keys::websiteMediaKeysManuallyDisabled).has_value())
        << "the tab writes no key of the controller";
    // The header: disabled without control, "未授权" until granted.
    keys.audio.outputs.control = false;
    keys.audio.grant(false);
    EXPECT_FALSE(keys.pane->mediaKeySection()->headerSwitch()->isEnabled());
    EXPECT_TRUE(keys.pane->mediaKeySection()->headerStatusLabel()->isVisibleTo(keys.pane.get()));
    // outputs.control is still false here, so the label disappears because of the grant alone.
    keys.audio.grant(true);
    EXPECT_FALSE(keys.pane->mediaKeySection()->headerStatusLabel()->isVisibleTo(keys.pane.get()));
}

TEST(ShortcutsPaneTest, GuideCancelsARecordingAndFollowsThePermission) {
    KeysFixture keys(kit);
    QTest::mouseClick(keys.row(Action::masterVolumeUp).recorder(), Qt::LeftButton);
    keys.log.clear();
    QTest::mouseClick(keys.pane->guideLink(), Qt::LeftButton);
    EXPECT_FALSE(keys.capture.activeAction());
    // ASSERT, since the lines below dereference the item and must not run without one.
    ASSERT_TRUE(keys.dialog.item());
    EXPECT_EQ(keys.dialog.item()->id, "website-media-key-guide");
    EXPECT_EQ(keys.dialog.item()->status, "未授权");

    // The guide stays open from here on, so the checks that follow show an item already on display
    // being updated: the action is dropped with the grant and comes back when the grant is
    // withdrawn.
    keys.audio.grant(true);
    EXPECT_EQ(keys.dialog.item()->status, "已授权");
    EXPECT_TRUE(keys.dialog.item()->statusIsPositive);
    EXPECT_TRUE(keys.dialog.item()->actions.empty());
    keys.audio.grant(false);
    EXPECT_EQ(keys.dialog.item()->status, "未授权");
    ASSERT_EQ(keys.dialog.item()->actions.size(), 1u);
    EXPECT_EQ(keys.dialog.item()->actions[0].id, "enable-website-media-keys");
    EXPECT_EQ(keys.dialog.item()->actions[0].title, "去授权");

    ProductInfoDialogConfiguration other{.id = "other", .title = "Other"};
    keys.dialog.setItem(other);
    keys.audio.grant(true);
    // The pane may update the dialog only while its own guide is shown. Without that condition a
    // permission change would overwrite a dialog that someone else had put up.
    EXPECT_EQ(*keys.dialog.item(), other);
}

TEST(ShortcutsPaneTest, RowPresentationFollowsRecordingShortcutAndStatus) {
    using Kind = GlobalHotKeyStatus::Kind;
    const HotKeyDefinition saved{'m', {command | option}, "M"};
    // After the action come the recording flag, the saved shortcut, its status and a sample text.
    // With none of them given, the row has nothing to clear and invites a recording.
    const auto idle = KeysPanePresentation::row(Action::masterMute, false, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(idle.statusText, "未设置");
    EXPECT_EQ(idle.recorderText, "点击录制快捷键");
    EXPECT_TRUE(idle.recorderTextSecondary && idle.showsSymbol && !idle.showsClearButton);
    EXPECT_EQ(idle.recordAccessibleName, "录制 主音量静音或恢复");

    // Recording takes precedence over a saved and active shortcut: the prompt replaces
    // "Alt+Super+M" and the clear button is hidden.
    const auto recording = KeysPanePresentation::row(Action::masterMute, true, saved, GlobalHotKeyStatus{Kind::active}, std::nullopt);
    EXPECT_EQ(recording.recorderText, "请按快捷键…");
    EXPECT_TRUE(recording.symbolAccent && recording.showsSymbol && !recording.showsClearButton);
    EXPECT_EQ(recording.recordToolTip, "请按快捷键…");

    const auto shown = KeysPanePresentation::row(Action::masterMute, false, saved, GlobalHotKeyStatus{Kind::active}, std::nullopt);
    EXPECT_EQ(shown.recorderText, "Alt+Super+M");
    EXPECT_TRUE(shown.showsClearButton && !shown.showsSymbol && !shown.recorderTextSecondary);
    EXPECT_EQ(shown.statusColor, ProductPalette::successText());

    // Kept in a named object because upSample below is a reference into it.
    const auto samples = KeysPanePresentation::demonstrationSamples();
    const auto sample = KeysPanePresentation::row(Action::nextOutputDevice, false, std::nullopt, std::nullopt,
                                                  samples.at(Action::nextOutputDevice));
    EXPECT_EQ(sample.recorderText, "Ctrl+Alt+→");
    // A sample row has no status text at all, unlike the idle row above, which says "未设置".
    EXPECT_FALSE(sample.statusText || sample.showsClearButton || sample.showsSymbol);

    // A sample that a saved shortcut of another action already holds warns like a recorded duplicate.
    const HotKeyShortcuts savedUp{{Action::masterVolumeUp, {0xFF52, {control | option}, "↑"}}};
    const std::string& upSample = samples.at(Action::foregroundApplicationVolumeUp);
    // The saved shortcut belongs to masterVolumeUp but is the combination this sample shows, so
    // that action is returned. The sample for volume down differs from it and yields nothing.
    const auto takenBy = KeysPanePresentation::sampleTakenBy(Action::foregroundApplicationVolumeUp, upSample, savedUp);
    EXPECT_EQ(takenBy, Action::masterVolumeUp);
    EXPECT_FALSE(KeysPanePresentation::sampleTakenBy(Action::foregroundApplicationVolumeDown,
                                                     samples.at(Action::foregroundApplicationVolumeDown), savedUp));
    const auto taken = KeysPanePresentation::row(Action::foregroundApplicationVolumeUp, false, std::nullopt,
                                                 std::nullopt, upSample, std::nullopt, takenBy);
    EXPECT_EQ(taken.statusText, "与“主音量增加”重复");
    EXPECT_EQ(taken.statusColor, ProductPalette::warningText());

    // 83.2 plus 54 is 137.2, rounded up to 138.
    EXPECT_EQ(KeysPanePresentation::recorderWidth([](const std::string&) { return 83.2; }), 138);
    // Wide modifier names: the longest shortcut, shrunk to 0.72, sets the width.
    EXPECT_EQ(KeysPanePresentation::recorderWidth([](const std::string& text) {
                  return text == "Ctrl+Alt+Shift+Super+F12" ? 150.0 : 83.2;
              }),
              162);
    // The arguments are the point size, the text width and the room for it. 12 × 90 / 100 is 10.8,
    // still above the lower limit.
    EXPECT_DOUBLE_EQ(KeysPanePresentation::fittedPointSize(12, 100, 90), 10.8);
    // Fitting fully would need 12 × 90 / 200 = 5.4, so the size stops at the limit of 8.64
    // instead.
    EXPECT_DOUBLE_EQ(KeysPanePresentation::fittedPointSize(12, 200, 90), 12 * 0.72);
    // A text of 80 already fits into 90, and the size is not raised to fill the rest.
    EXPECT_DOUBLE_EQ(KeysPanePresentation::fittedPointSize(12, 80, 90), 12);
}

TEST(ShortcutsPaneTest, DeactivatingTheWindowCancelsTheRecording) {
    KeysFixture keys(kit);
    keys.pane->show();
    QApplication::processEvents();
    QTest::mouseClick(keys.row(Action::masterVolumeUp).recorder(), Qt::LeftButton);
    // Cleared after the click, so that the log holds what the cancel does and not the
    // "unregisterAll" of the start.
    keys.log.clear();
    QEvent deactivate(QEvent::WindowDeactivate);
    // sendEvent delivers the event before it returns, so the cancel can be checked at once without
    // running the event loop.
    QApplication::sendEvent(keys.pane->window(), &deactivate);
    EXPECT_FALSE(keys.capture.activeAction());
    EXPECT_TRUE(keys.log.empty());  // nothing was saved, so nothing to register
}

}  // namespace
}  // namespace tessaly::test
