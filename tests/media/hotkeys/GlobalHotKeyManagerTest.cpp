/*
 * Checks shortcuts from key mapping through storage to a real key press. The mapping tests turn Qt
 * keys into X keysyms and portal triggers. The manager is then driven with a fake registrar that
 * refuses chosen keys, which shows how the stored shortcuts, the registrations and the status of
 * each action move together when something fails. The last tests use the X11 registrar on a
 * private X server, where presses come from a second client and reach the handler through the Qt
 * event loop.
 */
#include "../keys/X11TestServer.h"
#include "foundation/Log.h"
#include "foundation/settings/SettingsStore.h"
#include "media/core/GlobalHotKeyManager.h"
#include "media/core/HotKeyKeyMapping.h"
#include "media/core/SettingsKeys.h"
#include "media/core/X11GlobalHotKeyRegistrar.h"
#include "support/TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <set>

namespace tessaly {
namespace {

using Kind = GlobalHotKeyStatus::Kind;
// X keysyms, the form in which a shortcut's key code is kept here; JSON has to write them in
// decimal, so F5 appears there as 65474.
constexpr std::uint32_t f5 = 0xFFC2;
constexpr std::uint32_t f6 = 0xFFC3;
const HotKeyModifiers controlOption{HotKeyModifiers::control | HotKeyModifiers::option};

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(HotKeyKeyMapping, QtKeysAndModifiersBecomeKeysymsAndBack) {
    struct Case {
        int key;
        Qt::KeyboardModifiers qt;
        std::uint32_t keysym;
        std::uint32_t modifiers;
    };
    // Letters map to the lowercase keysym: Qt::Key_A is 0x41, but the result is 0x61. Function
    // keys count up from F1 at 0xFFBE, so F35 is 0xFFBE + 34 = 0xFFE0, just below the keysyms of
    // the modifier keys. Qt's Meta stands for command.
    const Case cases[] = {
        {Qt::Key_F5, Qt::ControlModifier | Qt::AltModifier, 0xFFC2, HotKeyModifiers::control | HotKeyModifiers::option},
        {Qt::Key_A, Qt::ControlModifier | Qt::MetaModifier, 0x61, HotKeyModifiers::control | HotKeyModifiers::command},
        {Qt::Key_Left, Qt::ShiftModifier | Qt::AltModifier, 0xFF51, HotKeyModifiers::shift | HotKeyModifiers::option},
        {Qt::Key_5, Qt::MetaModifier, 0x35, HotKeyModifiers::command},
        {Qt::Key_F35, Qt::ControlModifier, 0xFFE0, HotKeyModifiers::control},
        {Qt::Key_Slash, Qt::ControlModifier, 0x2F, HotKeyModifiers::control},
    };
    for (const Case& c : cases) {
        const auto mapped = HotKeyKeyMapping::fromQt(c.key, c.qt);
        ASSERT_TRUE(mapped) << c.key;
        EXPECT_EQ(mapped->keysym, c.keysym) << c.key;
        EXPECT_EQ(mapped->modifiers.rawValue, c.modifiers) << c.key;
        // The way back must restore the same Qt values, so a recorded shortcut can be shown as it
        // was pressed.
        EXPECT_EQ(HotKeyKeyMapping::qtKey(c.keysym), c.key);
        EXPECT_EQ(HotKeyKeyMapping::qtModifiers(HotKeyModifiers{c.modifiers}), c.qt);
    }
    // While a shortcut is being typed, Control arrives first as a key of its own; it must not be
    // taken for a finished shortcut.
    EXPECT_FALSE(HotKeyKeyMapping::fromQt(Qt::Key_Control, Qt::ControlModifier));
    EXPECT_FALSE(HotKeyKeyMapping::qtKey(0xFFE3));  // Control_L alone is no shortcut key
}

TEST(HotKeyKeyMapping, ShortcutsBecomePortalTriggersWithXkbKeyNames) {
    struct Case {
        std::uint32_t keysym;
        std::uint32_t modifiers;
        std::optional<std::string> trigger;
    };
    // Modifiers come out as CTRL, ALT, SHIFT, LOGO in that order, however they were combined.
    // Punctuation is spelled by its key name, since a bare "," or "~" is no keysym name, and Page
    // Up has the name Prior. A key without modifiers gives its name with no leading plus sign.
    const Case cases[] = {
        {0xFF52, HotKeyModifiers::control | HotKeyModifiers::option, "CTRL+ALT+Up"},
        {0x61, HotKeyModifiers::command | HotKeyModifiers::shift, "SHIFT+LOGO+a"},
        {0x35, HotKeyModifiers::control, "CTRL+5"},
        {0x2C, HotKeyModifiers::option, "ALT+comma"},
        {0x20, HotKeyModifiers::control, "CTRL+space"},
        {0x7E, HotKeyModifiers::control, "CTRL+asciitilde"},
        {0x5F, HotKeyModifiers::control, "CTRL+underscore"},
        {0xFFC9, HotKeyModifiers::control | HotKeyModifiers::option | HotKeyModifiers::shift | HotKeyModifiers::command,
         "CTRL+ALT+SHIFT+LOGO+F12"},
        {0xFF55, HotKeyModifiers::control, "CTRL+Prior"},
        {0x1008FF13, 0, "XF86AudioRaiseVolume"},
        {0xFFE3, HotKeyModifiers::control, std::nullopt},  // Control_L alone has no name here
    };
    for (const Case& c : cases) {
        // The label "x" appears in no expected trigger: the trigger is built from key and
        // modifiers alone.
        EXPECT_EQ(HotKeyKeyMapping::portalTrigger({c.keysym, HotKeyModifiers{c.modifiers}, "x"}), c.trigger) << c.keysym;
    }
}

// A registrar that refuses the combinations it is told to and records the rest.
struct FakeRegistrar final : GlobalHotKeyRegistering {
    // When false, presses cannot be received at all, unlike a refusal, which concerns a single
    // key.
    bool installs = true;
    // Compared with the key code alone, so a key listed here is refused with whatever modifiers it
    // comes.
    std::set<std::uint32_t> refusedKeys;
    // What is held at present, by hot key id; tests read it to see what the manager left
    // registered.
    std::map<std::uint32_t, HotKeyDefinition> registered;
    // Tests call this directly to play a key press.
    std::function<void(std::uint32_t)> handler;

    void setHandler(std::function<void(std::uint32_t)> h) override { handler = std::move(h); }
    bool installHandler() override { return installs; }
    bool registerHotKey(const HotKeyDefinition& definition, std::uint32_t id) override {
        // The old entry goes before the refusal is decided, so a refused id is left with nothing.
        // The manager has to register the earlier shortcut again to keep it.
        registered.erase(id);
        if (refusedKeys.contains(definition.keyCode)) return false;
        registered[id] = definition;
        return true;
    }
    void unregisterHotKey(std::uint32_t id) override { registered.erase(id); }
    void unregisterAll() override { registered.clear(); }
};

TEST(GlobalHotKeyManager, StoredMembersAreDecodedEachOnTheirOwn) {
    struct Case {
        const char* stored;
        HotKeyShortcuts loaded;
    };
    // The same key, modifiers and label as the good entries below.
    const HotKeyDefinition s{1, HotKeyModifiers{1}, "S"};
    // In the first row both actions want one combination and masterMute keeps it. In the second
    // masterMute lacks its label and falls out, which leaves the combination free for
    // nextOutputDevice. In the third a number in place of an object and a key code given as text
    // cost just their own entries.
    const Case cases[] = {
        {R"({"masterMute":{"keyCode":1,"modifiers":1,"keyDisplay":"S"},"nextOutputDevice":{"keyCode":1,"modifiers":1,"keyDisplay":"S"},"bogus":{"keyCode":2,"modifiers":1,"keyDisplay":"D"}})",
         {{GlobalHotKeyAction::masterMute, s}}},
        {R"({"masterMute":{"keyCode":1,"modifiers":1},"nextOutputDevice":{"keyCode":1,"modifiers":1,"keyDisplay":"S"},"bogus":{"keyCode":2,"modifiers":1,"keyDisplay":"D"}})",
         {{GlobalHotKeyAction::nextOutputDevice, s}}},
        {R"({"masterMute":7,"nextOutputDevice":{"keyCode":"1","modifiers":1,"keyDisplay":"S"},"masterVolumeUp":{"keyCode":1,"modifiers":1,"keyDisplay":"S"}})",
         {{GlobalHotKeyAction::masterVolumeUp, s}}},
    };
    for (const Case& c : cases) {
        SettingsStore defaults;
        write(defaults, keys::globalHotKeyDefinitions, bytesOf(c.stored));
        FakeRegistrar registrar;
        GlobalHotKeyManager manager(defaults, registrar);
        // The shortcuts are there before start() is called: the constructor loads them.
        EXPECT_EQ(manager.shortcuts(), c.loaded) << c.stored;
        for (GlobalHotKeyAction action : GlobalHotKeyActions::allCases) {
            // Nothing has been registered before start(), so a loaded shortcut reports
            // registrationFailed until then, not active.
            EXPECT_EQ(manager.status(action).kind, c.loaded.contains(action) ? Kind::registrationFailed : Kind::unassigned)
                << c.stored << " " << GlobalHotKeyActions::rawValue(action);
        }
        // A later change keeps the good members.
        manager.start([](GlobalHotKeyAction) {});
        // None of the rows stores a shortcut for this action, so the expected set remains the
        // loaded one.
        manager.clearShortcut(GlobalHotKeyAction::previousOutputDevice);
        EXPECT_EQ(GlobalHotKeyPolicy::loadShortcuts(defaults), c.loaded) << c.stored;
    }
}

TEST(GlobalHotKeyManager, AValueThatIsNoObjectIsKeptAsideBeforeTheFirstSave) {
    // An array, broken text and a JSON string: two of the three parse, but none is an object with
    // actions as its members.
    for (const char* stored : {"[1,2]", "not json", "\"text\""}) {
        SettingsStore defaults;
        write(defaults, keys::globalHotKeyDefinitions, bytesOf(stored));
        FakeRegistrar registrar;
        GlobalHotKeyManager manager(defaults, registrar);
        EXPECT_TRUE(manager.shortcuts().empty());
        // This save replaces the stored value, so the old text must have been copied to the other
        // key by then.
        manager.setShortcut(HotKeyDefinition{f5, controlOption, "F5"}, GlobalHotKeyAction::masterVolumeUp);
        // The copy holds the original text unchanged, even where it is not JSON.
        EXPECT_EQ(textOf(read(defaults, keys::globalHotKeyDefinitionsUnreadable)), stored);
        EXPECT_EQ(GlobalHotKeyPolicy::loadShortcuts(defaults).size(), 1u);
    }
}

TEST(GlobalHotKeyManager, StatusesFollowSetClearAndResume) {
    SettingsStore defaults;
    FakeRegistrar registrar;
    GlobalHotKeyManager manager(defaults, registrar);
    std::vector<GlobalHotKeyAction> fired;
    manager.start([&](GlobalHotKeyAction action) { fired.push_back(action); });
    const HotKeyDefinition a{f5, controlOption, "F5"};
    const HotKeyDefinition b{f6, controlOption, "F6"};

    manager.setShortcut(a, GlobalHotKeyAction::masterVolumeUp);
    EXPECT_EQ(manager.status(GlobalHotKeyAction::masterVolumeUp).kind, Kind::active);
    // The same combination for a second action: the status names the action that already holds it.
    manager.setShortcut(a, GlobalHotKeyAction::masterMute);
    EXPECT_EQ(manager.status(GlobalHotKeyAction::masterMute),
              GlobalHotKeyStatus::duplicate(GlobalHotKeyAction::masterVolumeUp));
    // Shift alone is not enough of a modifier. The status moves from duplicate to invalid, and
    // neither attempt leaves a shortcut behind.
    manager.setShortcut(HotKeyDefinition{f6, HotKeyModifiers{HotKeyModifiers::shift}, "F6"}, GlobalHotKeyAction::masterMute);
    EXPECT_EQ(manager.status(GlobalHotKeyAction::masterMute).kind, Kind::invalid);
    EXPECT_FALSE(manager.shortcuts().contains(GlobalHotKeyAction::masterMute));

    // A refused combination: the earlier one stays registered and stored.
    registrar.refusedKeys.insert(f6);
    manager.setShortcut(b, GlobalHotKeyAction::masterVolumeUp);
    EXPECT_EQ(manager.status(GlobalHotKeyAction::masterVolumeUp).kind, Kind::registrationFailed);
    EXPECT_EQ(manager.shortcuts().at(GlobalHotKeyAction::masterVolumeUp), a);
    // The fake dropped id 1 before it refused F6, so finding F5 here means that the manager
    // registered it again.
    EXPECT_EQ(registrar.registered.at(1), a);
    EXPECT_EQ(GlobalHotKeyPolicy::loadShortcuts(defaults).at(GlobalHotKeyAction::masterVolumeUp), a);
    // With true the earlier failure stays visible although F5 itself registers; with false the
    // status is worked out anew and becomes active.
    manager.resumeRegistrations(true);
    EXPECT_EQ(manager.status(GlobalHotKeyAction::masterVolumeUp).kind, Kind::registrationFailed);
    EXPECT_EQ(manager.status(GlobalHotKeyAction::masterMute).kind, Kind::invalid) << "no shortcut: unchanged";
    manager.resumeRegistrations(false);
    EXPECT_EQ(manager.status(GlobalHotKeyAction::masterVolumeUp).kind, Kind::active);
    EXPECT_EQ(manager.status(GlobalHotKeyAction::masterMute).kind, Kind::invalid);

    // Presses map ids to actions; others drop.
    registrar.handler(1);
    // 99 is the id of no action, so this press must not reach the callback.
    registrar.handler(99);
    EXPECT_EQ(fired, std::vector<GlobalHotKeyAction>{GlobalHotKeyAction::masterVolumeUp});

    manager.clearShortcut(GlobalHotKeyAction::masterVolumeUp);
    // This action had no shortcut; clearing it is harmless and leaves it unassigned.
    manager.clearShortcut(GlobalHotKeyAction::nextOutputDevice);
    EXPECT_EQ(manager.status(GlobalHotKeyAction::masterVolumeUp).kind, Kind::unassigned);
    EXPECT_EQ(manager.status(GlobalHotKeyAction::nextOutputDevice).kind, Kind::unassigned);
    EXPECT_TRUE(registrar.registered.empty());
    // With the last shortcut gone an empty object is stored; the key is not removed.
    EXPECT_EQ(textOf(read(defaults, keys::globalHotKeyDefinitions)), "{}");

    // No way to reach presses (no X11 display): every shortcut says so, and a new one is not kept.
    manager.setShortcut(a, GlobalHotKeyAction::masterVolumeDown);
    registrar.installs = false;
    manager.resumeRegistrations(false);
    EXPECT_EQ(manager.status(GlobalHotKeyAction::masterVolumeDown).kind, Kind::unavailable);
    // F6 is still among the refused keys, yet the status is unavailable and not
    // registrationFailed: a missing handler is reported first.
    manager.setShortcut(b, GlobalHotKeyAction::masterMute);
    EXPECT_EQ(manager.status(GlobalHotKeyAction::masterMute).kind, Kind::unavailable);
    EXPECT_FALSE(manager.shortcuts().contains(GlobalHotKeyAction::masterMute));
}

// Under the private X server, with the registrar's own connection.
struct X11HotKeys : ::testing::Test {
    // Skipping here also skips the test body, so the tests can use both pointers without checking
    // them.
    void SetUp() override {
        if (test::sharedTestDisplay().empty()) GTEST_SKIP() << "Xvfb did not start";
        display = std::make_unique<test::ScopedDisplay>(test::sharedTestDisplay());
        keyboard = std::make_unique<test::XClient>(test::sharedTestDisplay());
        keyboard->makePlainKey(f5);
        keyboard->makePlainKey(f6);
    }
    // Declared before the keyboard client and therefore destroyed after it.
    std::unique_ptr<test::ScopedDisplay> display;
    std::unique_ptr<test::XClient> keyboard;
};

TEST_F(X11HotKeys, ARecordedShortcutFiresAfterTheDispatchAndARefusedOneKeepsTheOld) {
    SettingsStore defaults;
    // Declared before the manager, which keeps using it, so that it outlives the manager.
    X11GlobalHotKeyRegistrar registrar;
    GlobalHotKeyManager manager(defaults, registrar);
    std::vector<GlobalHotKeyAction> fired;
    manager.start([&](GlobalHotKeyAction action) { fired.push_back(action); });

    const HotKeyDefinition controlAltF5{f5, controlOption, "F5"};
    manager.setShortcut(controlAltF5, GlobalHotKeyAction::masterVolumeUp);
    EXPECT_EQ(manager.status(GlobalHotKeyAction::masterVolumeUp).kind, Kind::active);
    EXPECT_EQ(GlobalHotKeyPolicy::loadShortcuts(defaults).at(GlobalHotKeyAction::masterVolumeUp), controlAltF5);

    keyboard->tapWithControlAlt(f5);
    // The press comes back over the X connection, so the event loop has to run before the callback
    // can.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !fired.empty(); }));
    EXPECT_EQ(fired, std::vector<GlobalHotKeyAction>{GlobalHotKeyAction::masterVolumeUp});

    // With Num Lock on as well.
    keyboard->toggleNumLock();
    keyboard->tapWithControlAlt(f5);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return fired.size() == 2; }));
    // Turned off again because the display is shared with the other tests.
    keyboard->toggleNumLock();

    // Ctrl+Alt+F6 is held by another program: refused, and F5 stays.
    test::XClient other(test::sharedTestDisplay());
    // X lets one client at a time grab a combination, so the registrar's own attempt for it must
    // now fail.
    ASSERT_TRUE(other.grabKey(f6, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
    manager.setShortcut(HotKeyDefinition{f6, controlOption, "F6"}, GlobalHotKeyAction::masterVolumeUp);
    EXPECT_EQ(manager.status(GlobalHotKeyAction::masterVolumeUp).kind, Kind::registrationFailed);
    EXPECT_EQ(GlobalHotKeyPolicy::loadShortcuts(defaults).at(GlobalHotKeyAction::masterVolumeUp), controlAltF5);
    // A third call shows that F5 is still grabbed on the server, not merely stored.
    keyboard->tapWithControlAlt(f5);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return fired.size() == 3; }));
    manager.resumeRegistrations(true);
    EXPECT_EQ(manager.status(GlobalHotKeyAction::masterVolumeUp).kind, Kind::registrationFailed);
}

TEST_F(X11HotKeys, HandlerRunsOnALaterTurnAndNothingFiresWhileUnregistered) {
    SettingsStore defaults;
    X11GlobalHotKeyRegistrar registrar;
    GlobalHotKeyManager manager(defaults, registrar);
    std::vector<GlobalHotKeyAction> fired;
    manager.start([&](GlobalHotKeyAction action) { fired.push_back(action); });
    manager.setShortcut(HotKeyDefinition{f5, controlOption, "F5"}, GlobalHotKeyAction::masterMute);

    // A grabbed key goes to the grabbing client, so this window sees F5 once the grab is gone. Its
    // arrival gives the test something definite to wait for, where the absence of a call would
    // need a guess at the time.
    test::XClient window(test::sharedTestDisplay());
    window.createFocusedWindow();
    // Called on the registrar, past the manager, which is why the status below still says active.
    registrar.unregisterAll();
    keyboard->tapWithControlAlt(f5);
    // The key now reaches the focused window; by then a press the registrar saw would have fired.
    ASSERT_TRUE(test::runEventLoopUntil([&] {
        const auto& presses = window.receivedPresses();
        return std::find(presses.begin(), presses.end(), f5) != presses.end();
    }));
    // One more turn, for a handler call that might have been queued in the meantime.
    QCoreApplication::processEvents();
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(manager.status(GlobalHotKeyAction::masterMute).kind, Kind::active) << "statuses stay as they were";

    // Registers the shortcut again from what the manager still holds; it is not set a second time.
    manager.resumeRegistrations(false);
    keyboard->tapWithControlAlt(f5);
    // The press is dispatched without running the handler: it runs on a later turn.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !fired.empty(); }));
    EXPECT_EQ(fired, std::vector<GlobalHotKeyAction>{GlobalHotKeyAction::masterMute});
}

TEST_F(X11HotKeys, AWaylandSessionRegistersNothing) {
    // Set before the registrar and manager exist. The X display is still reachable, so it is this
    // variable that makes the shortcut unavailable.
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    SettingsStore defaults;
    // 65474 is 0xFFC2, the keysym of F5. The entry is valid, so the status cannot come from a
    // failed load, which would leave the action unassigned.
    write(defaults, keys::globalHotKeyDefinitions, bytesOf(R"({"masterMute":{"keyCode":65474,"modifiers":6,"keyDisplay":"F5"}})"));
    X11GlobalHotKeyRegistrar registrar;
    GlobalHotKeyManager manager(defaults, registrar);
    manager.start([](GlobalHotKeyAction) {});
    EXPECT_EQ(manager.status(GlobalHotKeyAction::masterMute).kind, Kind::unavailable);
    // The environment belongs to the whole process; left set, it would reach the tests that run
    // later.
    qunsetenv("WAYLAND_DISPLAY");
}

}  // namespace
}  // namespace tessaly
