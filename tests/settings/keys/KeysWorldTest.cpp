// The Keys tab in the settings window over the real controller on the simulated default world,
// with the real key grabs on the tests' own X server: a shortcut recorded in the tab by key events
// is grabbed on the desktop, and pressing it there moves the master volume.

#include "controller/DefaultWorldController.h"
#include "controller/FakeDesktop.h"

#include "design/controls/ProductLabel.h"
#include "foundation/l10n/L10n.h"
#include "media/core/GlobalHotKeyManager.h"
#include "media/core/X11GlobalHotKeyRegistrar.h"
#include "panel/SettingsKeys.h"
#include "settings/ControllerSettingsAudio.h"
#include "settings/SettingsView.h"
#include "settings/core/SettingsNavigation.h"
#include "settings/keys/ShortcutCaptureSession.h"
#include "settings/keys/ShortcutsPane.h"
#include "KeysWindow.h"
#include "support/PrivateXServer.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace tessaly {
namespace {

using Action = GlobalHotKeyAction;
using Kind = GlobalHotKeyStatus::Kind;

constexpr std::uint32_t f5 = 0xFFC2;
constexpr std::uint32_t f6 = 0xFFC3;
// Presses and key grabs across the X server: generous for a loaded machine.
constexpr int xTimeLimit = 30000;

class KeysOverTheController : public ::testing::Test {
protected:
    test::PrivateXServer server;
    std::optional<test::ScopedDisplay> display;
    // Presses keys through XTest, as the user's keyboard would.
    std::unique_ptr<test::XClient> keyboard;
    std::unique_ptr<X11GlobalHotKeyRegistrar> registrar;
    std::unique_ptr<GlobalHotKeyManager> hotKeys;
    test::FakeDesktop fakes;
    std::unique_ptr<ControllerDesktop> desktop;
    test::DefaultWorldController world;
    std::unique_ptr<ControllerSettingsAudio> audio;
    std::optional<SettingsAudioComponents> components;
    SettingsNavigation navigation;
    std::unique_ptr<SettingsView> view;
    AudioDeviceController* controller = nullptr;

    void SetUp() override {
        L10n::pinLanguageForTesting(L10n::sourceLanguage);
        ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
        display.emplace(server.display());
        keyboard = std::make_unique<test::XClient>(server.display());
        ASSERT_TRUE(keyboard->isConnected());
        // Xvfb's keymap switches terminals on Ctrl+Alt+F-keys and swallows those presses.
        keyboard->makePlainKey(f5);
        keyboard->makePlainKey(f6);
    }
    void TearDown() override {
        view.reset();
        audio.reset();
        components.reset();
        world.controller.reset();
        world.settle();
    }

    // The controller with the app's own hot-key manager and X registrar, and the settings window
    // over it with the app's recorder, on the Keys tab.
    void start(std::optional<std::string> bundleIdentifier = std::nullopt) {
        registrar = std::make_unique<X11GlobalHotKeyRegistrar>();
        hotKeys = std::make_unique<GlobalHotKeyManager>(*world.settings, *registrar);
        desktop = std::make_unique<ControllerDesktop>(ControllerDesktop{
            fakes.loginItem, fakes.trust, fakes.urls, fakes.pasteboard, fakes.filePanels, fakes.mediaKeys, *hotKeys,
            fakes.hud, fakes.bluetooth, fakes.desktop.bundle, fakes.desktop.operatingSystemVersion});
        world.desktop = desktop.get();
        controller = &world.capturing();
        controller->masterVolume().setVolume(0.5f);
        world.settle();
        audio = std::make_unique<ControllerSettingsAudio>(controller->keys());
        components.emplace(controllerSettingsComponents(*controller));
        openWindow(std::move(bundleIdentifier));
    }
    void openWindow(std::optional<std::string> bundleIdentifier) {
        view = test::openKeysTab(world, *audio, *components, navigation, hotKeys.get(), std::move(bundleIdentifier));
    }
    void showKeysTab() {
        view->state().choosePane(SettingsPane::shortcuts);
        QApplication::processEvents();
    }
    KeysPane& pane() {
        auto* keys = dynamic_cast<KeysPane*>(view->paneContent());
        EXPECT_NE(keys, nullptr);
        return *keys;
    }
    HotKeyRow& row(Action action) { return *pane().row(action); }
    ShortcutCaptureSession& capture() { return dynamic_cast<ShortcutCaptureSession&>(view->state().shortcutCapture()); }
    std::string recorderText(Action action) { return row(action).recorder()->recorderText().toStdString(); }
    std::string statusText(Action action) { return row(action).statusLabel()->text().toStdString(); }

    // The record button, then the combination typed into the tab; waits until the recorder took it.
    void record(Action action, Qt::Key key) {
        QTest::mouseClick(row(action).recorder(), Qt::LeftButton);
        ASSERT_EQ(capture().activeAction(), action);
        QWidget* target = row(action).recorder();
        QTest::keyPress(target, Qt::Key_Control, Qt::ControlModifier);
        QTest::keyPress(target, Qt::Key_Alt, Qt::ControlModifier | Qt::AltModifier);
        QTest::keyClick(target, key, Qt::ControlModifier | Qt::AltModifier);
        QTest::keyRelease(target, Qt::Key_Alt, Qt::ControlModifier);
        QTest::keyRelease(target, Qt::Key_Control, Qt::NoModifier);
        ASSERT_TRUE(test::runEventLoopUntil([&] { return !capture().activeAction(); }, xTimeLimit));
    }
    // Presses Ctrl+Alt+key and waits until the master volume reaches `expected`.
    bool pressRaises(std::uint32_t keysym, float expected) {
        keyboard->tapWithControlAlt(keysym);
        return test::runEventLoopUntil(
            [&] {
                world.settle();
                return controller->masterVolume().volume() >= expected - 1e-4f;
            },
            xTimeLimit);
    }
};

TEST_F(KeysOverTheController, ARecordedShortcutRaisesTheMasterVolumeOnlyWhileNoRowRecords) {
    start();
    ASSERT_TRUE(controller->outputState().isControlEnabled());
    EXPECT_EQ(recorderText(Action::masterVolumeUp), "点击录制快捷键");

    record(Action::masterVolumeUp, Qt::Key_F5);
    const HotKeyDefinition controlAltF5{f5, {HotKeyModifiers::control | HotKeyModifiers::option}, "F5"};
    EXPECT_EQ(hotKeys->shortcuts().at(Action::masterVolumeUp), controlAltF5);
    EXPECT_EQ(hotKeys->status(Action::masterVolumeUp).kind, Kind::active);
    EXPECT_EQ(recorderText(Action::masterVolumeUp), "Ctrl+Alt+F5");
    EXPECT_EQ(statusText(Action::masterVolumeUp), "已启用");

    // Pressed on the desktop, the grab fires and the master goes up one step.
    ASSERT_TRUE(pressRaises(f5, 0.55f)) << controller->masterVolume().volume();
    EXPECT_FLOAT_EQ(controller->masterVolume().volume(), 0.55f);
    EXPECT_EQ(fakes.hud.levels.size(), 1u);

    // While another row records nothing is grabbed: the press goes to the focused window instead.
    QTest::mouseClick(row(Action::masterVolumeDown).recorder(), Qt::LeftButton);
    ASSERT_EQ(capture().activeAction(), Action::masterVolumeDown);
    test::XClient focused(server.display());
    focused.createFocusedWindow();
    keyboard->tapWithControlAlt(f5);
    ASSERT_TRUE(test::runEventLoopUntil(
        [&] {
            const auto& presses = focused.receivedPresses();
            return std::find(presses.begin(), presses.end(), f5) != presses.end();
        },
        xTimeLimit));
    QApplication::processEvents();
    world.settle();
    EXPECT_FLOAT_EQ(controller->masterVolume().volume(), 0.55f);
    EXPECT_EQ(capture().activeAction(), Action::masterVolumeDown) << "a press on the desktop is not recorded";
    EXPECT_EQ(statusText(Action::masterVolumeUp), "已启用") << "statuses stay while recording";

    // Escape ends that recording; the shortcut is grabbed again.
    QTest::keyClick(row(Action::masterVolumeDown).recorder(), Qt::Key_Escape);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !capture().activeAction(); }, xTimeLimit));
    EXPECT_FALSE(hotKeys->shortcuts().contains(Action::masterVolumeDown));
    ASSERT_TRUE(pressRaises(f5, 0.6f)) << controller->masterVolume().volume();
    EXPECT_FLOAT_EQ(controller->masterVolume().volume(), 0.6f);
}

TEST_F(KeysOverTheController, ACombinationAnotherClientHoldsKeepsThePreviousShortcut) {
    start();
    record(Action::masterVolumeUp, Qt::Key_F5);
    ASSERT_EQ(hotKeys->status(Action::masterVolumeUp).kind, Kind::active);

    test::XClient other(server.display());
    ASSERT_TRUE(other.grabKey(f6, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
    record(Action::masterVolumeUp, Qt::Key_F6);
    EXPECT_EQ(hotKeys->shortcuts().at(Action::masterVolumeUp).keyCode, f5);
    EXPECT_EQ(hotKeys->status(Action::masterVolumeUp).kind, Kind::registrationFailed);
    EXPECT_EQ(recorderText(Action::masterVolumeUp), "Ctrl+Alt+F5");
    EXPECT_EQ(statusText(Action::masterVolumeUp), "该组合已被系统或其他应用占用");

    // The previous shortcut is still grabbed.
    ASSERT_TRUE(pressRaises(f5, 0.55f)) << controller->masterVolume().volume();
    EXPECT_FLOAT_EQ(controller->masterVolume().volume(), 0.55f);
}

TEST_F(KeysOverTheController, ADevelopmentBuildInDemonstrationModeShowsSamplesForRowsWithoutShortcut) {
    write(*world.settings, keys::storeDemoMode, true);
    start("local.tessaly.app.dev");
    record(Action::masterMute, Qt::Key_F5);
    EXPECT_EQ(recorderText(Action::masterVolumeUp), "Alt+Super+↑");
    EXPECT_FALSE(row(Action::masterVolumeUp).statusLabel()->isVisibleTo(&pane()));
    EXPECT_EQ(recorderText(Action::masterMute), "Ctrl+Alt+F5") << "a saved shortcut shows as it is";

    // A release build never shows them.
    view.reset();
    openWindow("local.tessaly.app");
    EXPECT_EQ(recorderText(Action::masterVolumeUp), "点击录制快捷键");
    EXPECT_EQ(statusText(Action::masterVolumeUp), "未设置");
}

}  // namespace
}  // namespace tessaly
