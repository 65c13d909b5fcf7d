// A Wayland desktop: the keys through the desktop portal's global shortcuts (a stand-in portal on a
// private session bus), the real controller on the simulated default world, and the Keys tab.
// WAYLAND_DISPLAY is set and no X11 display is reachable, as in a Wayland session.

#include "controller/DefaultWorldController.h"
#include "controller/FakeDesktop.h"

#include "design/controls/ProductLabel.h"
#include "design/controls/ProductSwitch.h"
#include "design/dialogs/ProductInfoDialogPresentation.h"
#include "foundation/l10n/L10n.h"
#include "media/core/GlobalHotKeyManager.h"
#include "media/core/PortalGlobalHotKeyRegistrar.h"
#include "media/core/PortalMediaKeys.h"
#include "media/core/WebsiteMediaKeyPermissionPresentation.h"
#include "settings/keys/KeysPanePresentation.h"
#include "settings/keys/ShortcutsPane.h"
#include "settings/kit/SettingsSection.h"
#include "KeysWindow.h"
#include "support/ScopedEnvironment.h"
#include "support/StandInShortcutsPortal.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace tessaly {
namespace {

using Action = GlobalHotKeyAction;
using State = GlobalShortcutsPortal::State;

// The stand-in answers at once; the limit only guards against a hang on a loaded machine.
constexpr int patience = 30000;
// X11 keysym of the Up arrow. Saved together with Ctrl and Alt, it is expected back from the
// desktop as "Ctrl+Alt+Up".
constexpr std::uint32_t upKeysym = 0xFF52;

class KeysOverThePortal : public ::testing::Test {
protected:
    // The two environment members come first, so they are constructed before anything below that
    // could read these variables and destroyed after it.
    test::ScopedEnvironment wayland{"WAYLAND_DISPLAY", std::string("wayland-tessaly-test")};
    test::ScopedEnvironment noX11{"DISPLAY", std::nullopt};
    test::PrivateBusDaemon daemon;
    std::optional<test::StandInShortcutsPortal> stand_in;
    std::unique_ptr<QDBusConnection> bus;
    std::unique_ptr<GlobalShortcutsPortal> portal;
    std::unique_ptr<PortalGlobalHotKeyRegistrar> registrar;
    std::unique_ptr<PortalMediaKeys> mediaKeys;
    std::unique_ptr<GlobalHotKeyManager> hotKeys;
    test::FakeDesktop fakes;
    // world.desktop keeps a plain pointer to this object. Declared before world, it is destroyed
    // after it.
    std::unique_ptr<ControllerDesktop> desktop;
    test::DefaultWorldController world;
    std::unique_ptr<ControllerSettingsAudio> audio;
    std::optional<SettingsAudioComponents> components;
    SettingsNavigation navigation;
    std::unique_ptr<SettingsView> view;
    // Borrowed from world and null until start() has run, so volumeReaches() needs start() first.
    AudioDeviceController* controller = nullptr;

    // The expected texts in these tests are literals in the source language, hence the pin. A
    // fatal failure here skips the test body, but GoogleTest still calls TearDown, which then
    // meets pointers that were never filled; resetting those does nothing.
    void SetUp() override {
        L10n::pinLanguageForTesting(L10n::sourceLanguage);
        ASSERT_FALSE(daemon.address().isEmpty()) << "dbus-daemon did not start";
        // Qt keeps connections by name. TearDown disconnects the same name, or the next test would
        // be handed this connection instead of one to its own daemon.
        bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(daemon.address(), "tessaly"));
        ASSERT_TRUE(bus->isConnected());
    }
    void TearDown() override {
        view.reset();
        audio.reset();
        components.reset();
        // The controller goes before hotKeys and mediaKeys, since the desktop it was given was
        // built from both.
        world.controller.reset();
        world.settle();
        hotKeys.reset();
        mediaKeys.reset();
        registrar.reset();
        portal.reset();
        bus.reset();
        QDBusConnection::disconnectFromBus("tessaly");
    }

    // The app's Wayland keys over the portal, the controller, and the settings on the Keys tab.
    void start() {
        portal = std::make_unique<GlobalShortcutsPortal>(*bus);
        registrar = std::make_unique<PortalGlobalHotKeyRegistrar>(*portal);
        mediaKeys = std::make_unique<PortalMediaKeys>(*registrar);
        hotKeys = std::make_unique<GlobalHotKeyManager>(*world.settings, *registrar);
        // The one PortalMediaKeys object fills two places, the ones where KeysWorldTest.cpp passes
        // fakes.trust and fakes.mediaKeys: here the permission and the keys have the same source.
        desktop = std::make_unique<ControllerDesktop>(ControllerDesktop{
            fakes.loginItem, *mediaKeys, fakes.urls, fakes.pasteboard, fakes.filePanels, *mediaKeys, *hotKeys, fakes.hud,
            fakes.bluetooth, fakes.desktop.bundle, fakes.desktop.operatingSystemVersion});
        // Set before capturing(), which hands out the controller that is to work with this
        // desktop.
        world.desktop = desktop.get();
        controller = &world.capturing();
        // A known start in the middle of the range: one step up gives 0.55, two give 0.6.
        controller->masterVolume().setVolume(0.5f);
        world.settle();
        audio = std::make_unique<ControllerSettingsAudio>(controller->keys());
        components.emplace(controllerSettingsComponents(*controller));
        view = test::openKeysTab(world, *audio, *components, navigation, hotKeys.get());
    }
    KeysPane& pane() {
        auto* keys = dynamic_cast<KeysPane*>(view->paneContent());
        EXPECT_NE(keys, nullptr);
        return *keys;
    }
    std::string statusText(Action action) { return pane().row(action)->statusLabel()->text().toStdString(); }
    // Waits until the master volume reaches `expected`, the world settled at every look.
    bool volumeReaches(float expected) {
        // A lower bound with a small tolerance for float steps: for 0.55 a volume of 0.54995
        // passes, and so does anything higher. Where overshooting matters, the test compares the
        // exact value afterwards.
        return test::runEventLoopUntil(
            [&] {
                world.settle();
                return controller->masterVolume().volume() >= expected - 1e-4f;
            },
            patience);
    }
    bool statusReads(Action action, const std::string& text) {
        // The label is read anew at every look, because the portal's answer arrives over the bus
        // some turns of the event loop later.
        return test::runEventLoopUntil([&] { return statusText(action) == text; }, patience);
    }
};

TEST_F(KeysOverThePortal, ThePortalsPressesActAsTheX11KeysAndItsTriggersShowInTheKeysTab) {
    stand_in.emplace(daemon.address());
    // Saved before start(), so the shortcut is already there when the manager is built on these
    // settings.
    GlobalHotKeyPolicy::saveShortcuts(*world.settings,
                                      {{Action::masterVolumeUp, {upKeysym, {HotKeyModifiers::control | HotKeyModifiers::option}, "↑"}}});
    stand_in->assignTrigger("nextOutputDevice", "Meta+N");
    start();

    // The user's shortcut went to the desktop as the preferred trigger; the desktop's words come back.
    ASSERT_TRUE(statusReads(Action::masterVolumeUp, "桌面按键：Ctrl+Alt+Up")) << statusText(Action::masterVolumeUp);
    EXPECT_EQ(statusText(Action::nextOutputDevice), "桌面按键：Meta+N");
    EXPECT_EQ(statusText(Action::masterMute), "桌面未分配按键");
    // These two actions need to know the application in use, so they show a reason instead of a
    // trigger and are missing from the ids offered below.
    for (Action action : {Action::foregroundApplicationVolumeUp, Action::foregroundApplicationVolumeDown}) {
        EXPECT_EQ(statusText(action), "此桌面不告知当前操作的应用");
    }
    EXPECT_TRUE(pane().changeDesktopKeysButton()->isVisibleTo(&pane()));
    // The comparison covers order as well: the three volume keys first, then five of the actions,
    // eight ids in all.
    std::vector<std::string> offered;
    for (const auto& entry : stand_in->lastBind()) offered.push_back(entry.id.toStdString());
    EXPECT_EQ(offered, (std::vector<std::string>{"volumeKeyUp", "volumeKeyDown", "volumeKeyMute", "masterVolumeUp",
                                                 "masterVolumeDown", "masterMute", "previousOutputDevice",
                                                 "nextOutputDevice"}));
    // Index 0 is volumeKeyUp by the order just checked. The trigger is written as the key's XKB
    // name.
    EXPECT_EQ(stand_in->lastBind()[0].values.value("preferred_trigger").toString(), "XF86AudioRaiseVolume");

    // "Raise the master volume": the same step as the X11 key, and the overlay.
    stand_in->press("masterVolumeUp");
    ASSERT_TRUE(volumeReaches(0.55f)) << controller->masterVolume().volume();
    EXPECT_FLOAT_EQ(controller->masterVolume().volume(), 0.55f);
    // Exactly one overlay also shows that setting 0.5 in start() raised none. The assertion is
    // fatal because back() needs an element.
    ASSERT_EQ(fakes.hud.levels.size(), 1u);
    EXPECT_FLOAT_EQ(fakes.hud.levels.back().first, 0.55f);

    // The volume keys, once the controller's poll saw the desktop's consent.
    world.scheduler.advance(std::chrono::seconds(3));
    world.settle();
    ASSERT_TRUE(test::runEventLoopUntil([&] { return controller->keys().mediaKeysEnabled(); }, patience));
    stand_in->press("volumeKeyUp");
    ASSERT_TRUE(volumeReaches(0.6f)) << controller->masterVolume().volume();
    EXPECT_EQ(fakes.hud.levels.size(), 2u);

    // The person changes a key in the desktop's settings; the tab follows.
    stand_in->changeTrigger("masterMute", "Ctrl+F9");
    EXPECT_TRUE(statusReads(Action::masterMute, "桌面按键：Ctrl+F9"));

    // The tab's button asks the desktop again: a new bind.
    const int binds = stand_in->binds();
    QTest::mouseClick(pane().changeDesktopKeysButton(), Qt::LeftButton);
    EXPECT_TRUE(test::runEventLoopUntil([&] { return stand_in->binds() == binds + 1; }, patience));
}

TEST_F(KeysOverThePortal, ARestartedPortalBindsAgainAndARefusalSaysSo) {
    stand_in.emplace(daemon.address());
    start();
    ASSERT_TRUE(statusReads(Action::masterVolumeUp, "桌面未分配按键")) << statusText(Action::masterVolumeUp);
    ASSERT_EQ(stand_in->sessionsCreated(), 1);

    // Arranged before the restart, because the app binds again by itself as soon as the portal is
    // back. It holds for one bind: the second restart below is accepted again.
    stand_in->answerNextBind(test::StandInShortcutsPortal::Answer::cancelled);
    stand_in->restart();
    ASSERT_TRUE(statusReads(Action::masterVolumeUp, "桌面未接受快捷键")) << statusText(Action::masterVolumeUp);
    // A second session without a click: the restart alone made the app open it.
    EXPECT_EQ(stand_in->sessionsCreated(), 2);
    EXPECT_TRUE(pane().changeDesktopKeysButton()->isVisibleTo(&pane()));

    stand_in->restart();
    ASSERT_TRUE(statusReads(Action::masterVolumeUp, "桌面未分配按键")) << statusText(Action::masterVolumeUp);
    // The status text shows that the bind was answered; this press shows that the new session's
    // signals reach the controller too.
    stand_in->press("masterVolumeUp");
    ASSERT_TRUE(volumeReaches(0.55f)) << controller->masterVolume().volume();
}

TEST_F(KeysOverThePortal, WithoutTheInterfaceTheTabAndTheGuideSayWhatIsMissingAndWhatWorks) {
    stand_in.emplace(daemon.address(), false);
    start();
    const std::string message = KeysPanePresentation::noGlobalKeysMessage();
    ASSERT_TRUE(test::runEventLoopUntil(
        [&] { return pane().shortcutNote()->text().toStdString() == message; }, patience));
    EXPECT_EQ(statusText(Action::masterVolumeUp), "此桌面不提供全局快捷键");
    EXPECT_FALSE(pane().changeDesktopKeysButton()->isVisibleTo(&pane())) << "no button that opens nothing";
    // Nothing here offers a key that cannot work, and the takeover names why rather than a permission.
    for (const Action action : GlobalHotKeyActions::allCases) EXPECT_FALSE(pane().row(action)->recorder()->isEnabled());
    EXPECT_EQ(pane().mediaKeySection()->headerStatusLabel()->text().toStdString(), "当前不可用");
    EXPECT_FALSE(pane().mediaKeySection()->headerSwitch()->isEnabled());
    EXPECT_FALSE(controller->keys().mediaKeyPermissionGranted());

    // The guide names what the keys need here, and gives the same way out, with nothing to allow.
    pane().openGuide();
    const auto& shownGuide = view->state().supportDialog().item();
    // Fatal, since the lines below dereference the item.
    ASSERT_TRUE(shownGuide);
    EXPECT_EQ(shownGuide->status, "当前不可用");
    EXPECT_TRUE(shownGuide->actions.empty());
    const std::string guide = WebsiteMediaKeyPermissionPresentation::guide();
    EXPECT_NE(guide.find("桌面全局快捷键"), std::string::npos);
    EXPECT_NE(guide.find("GlobalShortcuts"), std::string::npos);
    EXPECT_NE(guide.find("X11 会话"), std::string::npos);
    EXPECT_EQ(guide.find("XWayland 提供"), std::string::npos) << "no advice to install XWayland";
}

// Looks for a message left in Chinese: the interface name must survive translation, while the
// Chinese word for the portal must not appear.
TEST(KeysWithoutGlobalShortcuts, TheMessageIsTranslatedInEveryShippedLanguage) {
    const auto bundle = std::filesystem::path(TESSALY_SOURCE_DIR) / "resources" / "Tessaly_Tessaly.bundle";
    int languages = 0;
    for (const auto& entry : std::filesystem::directory_iterator(bundle)) {
        const std::string language = entry.path().stem().string();
        // For en.lproj the stem gives the language "en". Chinese folders are skipped, because
        // Chinese text is no sign of a missing translation there.
        if (entry.path().extension() != ".lproj" || language.starts_with("zh")) continue;
        ++languages;
        L10n::pinLanguageForTesting(language);
        const std::string message = KeysPanePresentation::noGlobalKeysMessage();
        EXPECT_NE(message.find("GlobalShortcuts"), std::string::npos) << language;
        EXPECT_EQ(message.find("门户"), std::string::npos) << language << ": " << message;
    }
    // The pin is not bound to this test's scope, so it is put back for whatever runs next in the
    // process.
    L10n::pinLanguageForTesting(L10n::sourceLanguage);
    // A loop that found no folders would pass without checking anything; the lower bound rules
    // that out.
    EXPECT_GE(languages, 14);
}

}  // namespace
}  // namespace tessaly
