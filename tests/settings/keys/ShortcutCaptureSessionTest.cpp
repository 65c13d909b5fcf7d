/*
 * Checks how a recording session judges key presses, and how the application-wide monitor feeds
 * it. The first group calls handle() directly with a counting monitor, and closures log each
 * outcome as text, so the order and the state at the call can be compared. The second group sends
 * key events to real widgets: the monitor must swallow them while recording, pass them to the
 * session on a later turn of the event loop, and leave the window alone otherwise. The last test
 * covers the translation from Qt events to presses by itself.
 */
#include "settings/keys/ShortcutCaptureSession.h"
#include "support/CompilerQuirks.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <string>
#include <vector>

namespace tessaly {
namespace {

// The same text is expected for every refused press in the table, also when the modifiers are fine
// but no label can be made.
constexpr const char* rejection = "快捷键必须包含 Ctrl、Alt 或 Super";
// X11 keysyms; printable characters such as space equal their character code.
constexpr std::uint32_t backSpace = 0xFF08, escape = 0xFF1B, f5 = 0xFFC2, space = 0x20, insert = 0xFF63;
// One bit each, so they combine with |: control | option is 6. The value 16 used below lies
// outside these four.
constexpr std::uint32_t command = 1, option = 2, control = 4, shift = 8;

// Listens to nothing, so presses reach the session only through handle(). The counts show whether
// the session gives back what it installed.
class CountingMonitor final : public ShortcutKeyMonitoring {
public:
    int installs = 0, removals = 0;
    bool install(ShortcutCaptureSession&) override { return ++installs, true; }
    void remove() override { ++removals; }
};

// A session recording `action` whose closures write what they were given into `events`.
struct Recording {
    // Borrowed: the session owns the monitor. Null when the test supplies its own. It must stay
    // declared before session, whose initializer wraps this pointer.
    CountingMonitor* monitor = nullptr;
    ShortcutCaptureSession session;
    std::vector<std::string> events;
    std::vector<HotKeyDefinition> captured;
    int messages = 0;

    explicit Recording(std::unique_ptr<ShortcutKeyMonitoring> given = nullptr)
        : monitor(given ? nullptr : new CountingMonitor),
          session(given ? std::move(given) : std::unique_ptr<ShortcutKeyMonitoring>(monitor)) {
        // Counts signals, not distinct texts, so a repeated rejection is seen as a second message.
        QObject::connect(&session, &SettingsShortcutCapture::validationMessageChanged, [this] { ++messages; });
    }
    void start(GlobalHotKeyAction action) {
        // Copied into the closures, so an entry names the action its recording was started with,
        // even after another has begun.
        const std::string name(GlobalHotKeyActions::rawValue(action));
        session.start(
            action,
            [this, name](const HotKeyDefinition& definition) {
                captured.push_back(definition);
                events.push_back("capture " + name);
            },
            [this, name] { events.push_back("clear " + name); },
            [this, name] {
                // Runs on an idle session.
                events.push_back(std::string("cancel ") + name + (session.activeAction() ? " recording" : " idle"));
            });
    }
};

// One press on a fresh recording of masterVolumeUp, with everything expected of it.
struct PressCase {
    const char* name;
    ShortcutKeyPress press;
    std::vector<std::string> events;
    std::optional<HotKeyDefinition> definition;  // captured
    bool stillRecording;
};

TESSALY_TABLE_OF_OPTIONALS_BEGIN
TEST(ShortcutCaptureSessionTest, DecidesEachPress) {
    // The rules behind the rows: Escape cancels whatever the modifiers; Backspace clears only when
    // bare; any other press needs Ctrl, Alt or Super, and Shift alone is not enough. The label
    // comes from the key table first, then from the characters in upper case, and blank characters
    // give none. An unknown bit spoils even a valid set: control | 16 is refused.
    const std::vector<PressCase> cases{
        {"backspace alone clears", {backSpace, {}, std::nullopt}, {"clear masterVolumeUp"}, std::nullopt, false},
        {"super backspace records", {backSpace, {command}, std::nullopt}, {"capture masterVolumeUp"},
         HotKeyDefinition{backSpace, {command}, "Backspace"}, false},
        {"shift backspace is rejected", {backSpace, {shift}, std::nullopt}, {}, std::nullopt, true},
        {"escape with super alt cancels", {escape, {command | option}, std::nullopt},
         {"cancel masterVolumeUp idle"}, std::nullopt, false},
        {"escape alone cancels", {escape, {}, std::nullopt}, {"cancel masterVolumeUp idle"}, std::nullopt, false},
        {"letter alone is rejected", {'m', {}, "m"}, {}, std::nullopt, true},
        {"shift letter is rejected", {'m', {shift}, "m"}, {}, std::nullopt, true},
        {"ctrl shift letter records upper case", {'m', {control | shift}, "m"}, {"capture masterVolumeUp"},
         HotKeyDefinition{'m', {control | shift}, "M"}, false},
        {"the table wins over characters", {space, {command}, " "}, {"capture masterVolumeUp"},
         HotKeyDefinition{space, {command}, "Space"}, false},
        {"function key", {f5, {control | option}, std::nullopt}, {"capture masterVolumeUp"},
         HotKeyDefinition{f5, {control | option}, "F5"}, false},
        {"white-space characters give no label", {insert, {control}, " \n"}, {}, std::nullopt, true},
        {"no characters give no label", {insert, {control}, std::nullopt}, {}, std::nullopt, true},
        {"unknown modifier bit is rejected", {'m', {control | 16}, "m"}, {}, std::nullopt, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // A new recording for each row, so the counts below start at zero.
        Recording recording;
        recording.start(GlobalHotKeyAction::masterVolumeUp);
        recording.session.handle(test.press);
        EXPECT_EQ(recording.events, test.events);
        if (test.definition) {
            ASSERT_EQ(recording.captured.size(), 1u);
            EXPECT_EQ(recording.captured[0], *test.definition);
        } else {
            EXPECT_TRUE(recording.captured.empty());
        }
        EXPECT_EQ(recording.session.activeAction().has_value(), test.stillRecording);
        // A finished recording gives its monitor back exactly once; a refused press keeps it
        // installed, as the user may try again.
        EXPECT_EQ(recording.monitor->removals, test.stillRecording ? 0 : 1);
        EXPECT_EQ(recording.messages, test.stillRecording ? 1 : 0);
        if (test.stillRecording) {
            EXPECT_EQ(recording.session.validationMessage(), std::string(rejection));
        }
    }
}
TESSALY_TABLE_OF_OPTIONALS_END

TEST(ShortcutCaptureSessionTest, PublishesEveryRejectionAndResetsOnStart) {
    Recording recording;
    recording.start(GlobalHotKeyAction::masterMute);
    // The same rejection twice must signal twice although the text does not change, or the second
    // wrong press would go unanswered.
    recording.session.handle({'m', {}, "m"});
    recording.session.handle({'m', {}, "m"});
    EXPECT_EQ(recording.messages, 2);
    // Stopping keeps the text; a new recording clears it.
    recording.session.stop(false);
    EXPECT_TRUE(recording.session.validationMessage());
    recording.start(GlobalHotKeyAction::masterMute);
    EXPECT_FALSE(recording.session.validationMessage());
}

TEST(ShortcutCaptureSessionTest, IgnoresPressesWithoutRecording) {
    Recording recording;
    recording.session.handle({'m', {}, "m"});
    recording.session.handle({backSpace, {}, std::nullopt});
    EXPECT_EQ(recording.messages, 0);
    EXPECT_TRUE(recording.events.empty());
    // A press queued before a capture ended the recording toasts nothing afterwards.
    recording.start(GlobalHotKeyAction::masterMute);
    // This capture ends the recording, so the next press, which would otherwise be refused with a
    // message, finds the session idle.
    recording.session.handle({'m', {control}, "m"});
    recording.session.handle({'m', {}, "m"});
    EXPECT_EQ(recording.messages, 0);
    EXPECT_EQ(recording.events, std::vector<std::string>{"capture masterMute"});
}

TEST(ShortcutCaptureSessionTest, StartingAnotherActionCancelsTheFirstAndKeepsOneMonitor) {
    Recording recording;
    recording.start(GlobalHotKeyAction::masterVolumeUp);
    recording.start(GlobalHotKeyAction::masterVolumeDown);
    // "idle" shows that the first recording was already closed when its cancel closure ran, so
    // that closure sees no active action.
    EXPECT_EQ(recording.events, std::vector<std::string>{"cancel masterVolumeUp idle"});
    EXPECT_EQ(recording.session.activeAction(), GlobalHotKeyAction::masterVolumeDown);
    // The difference is compared, not the counts, so the session may either keep its monitor or
    // remove and install it again.
    EXPECT_EQ(recording.monitor->installs - recording.monitor->removals, 1);

    // Stopping with false ends the recording without the cancel closure: the log still has its
    // single entry.
    recording.session.stop(false);
    recording.session.stop(true);  // idle: nothing
    EXPECT_EQ(recording.events.size(), 1u);
    EXPECT_EQ(recording.monitor->installs - recording.monitor->removals, 0);
}

// --- The application-wide monitor over real widgets.

struct MonitoredWindow {
    // Declared first, because the button and the action are created as its children and are
    // deleted with it.
    QWidget window;
    QPushButton* button = new QPushButton("Go", &window);
    QAction* shortcut = new QAction(&window);
    int clicks = 0, shortcuts = 0;

    MonitoredWindow() {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(button);
        // A window shortcut that is also a valid recording, so the test can tell which of the two
        // received the press.
        shortcut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
        window.addAction(shortcut);
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        QObject::connect(shortcut, &QAction::triggered, [this] { ++shortcuts; });
        window.show();
        // Key focus and window shortcuts depend on an active window, so it is activated and its
        // events processed before a test types.
        window.activateWindow();
        button->setFocus();
        QApplication::processEvents();
    }
};

TEST(ApplicationShortcutKeyMonitorTest, ConsumesPressesAndHandsThemToTheSessionLater) {
    MonitoredWindow view;
    Recording recording(std::make_unique<ApplicationShortcutKeyMonitor>());

    // Without a recording the window acts as usual.
    QTest::keyClick(view.button, Qt::Key_Space);
    QTest::keyClick(&view.window, Qt::Key_Comma, Qt::ControlModifier);
    // Fatal: if the keys did not work before recording, the unchanged counts later would prove
    // nothing.
    ASSERT_EQ(view.clicks, 1);
    ASSERT_EQ(view.shortcuts, 1);

    recording.start(GlobalHotKeyAction::masterVolumeUp);
    // Return and Space have no modifier, so each is refused and gives one message; neither may
    // click the focused button.
    QTest::keyClick(view.button, Qt::Key_Return);
    QTest::keyClick(view.button, Qt::Key_Space);
    EXPECT_EQ(recording.messages, 0);  // handed over on the next turn, not at once
    QApplication::processEvents();
    EXPECT_EQ(recording.messages, 2);
    QTest::keyClick(&view.window, Qt::Key_Comma, Qt::ControlModifier);
    QApplication::processEvents();
    // Still the counts from before the recording: Space did not click and Ctrl+Comma did not
    // trigger the action, but was captured instead.
    EXPECT_EQ(view.clicks, 1);
    EXPECT_EQ(view.shortcuts, 1);
    ASSERT_EQ(recording.captured.size(), 1u);
    EXPECT_EQ(recording.captured[0], (HotKeyDefinition{',', {control}, ","}));

    // Idle again: the window's own keys work.
    QTest::keyClick(view.button, Qt::Key_Space);
    EXPECT_EQ(view.clicks, 2);
}

TEST(ApplicationShortcutKeyMonitorTest, DropsPressesOfAReleasedSession) {
    MonitoredWindow view;
    int handled = 0;
    {
        ShortcutCaptureSession session(std::make_unique<ApplicationShortcutKeyMonitor>());
        session.start(GlobalHotKeyAction::masterMute, [&](const HotKeyDefinition&) { ++handled; }, {}, {});
        // A valid combination that would be captured, but the scope ends before the event loop can
        // hand it over.
        QTest::keyClick(view.button, Qt::Key_M, Qt::ControlModifier);
    }
    QApplication::processEvents();
    EXPECT_EQ(handled, 0);
    // The monitor went with its session, so the button gets its keys again.
    QTest::keyClick(view.button, Qt::Key_Space);
    EXPECT_EQ(view.clicks, 1);
}

TEST(ApplicationShortcutKeyMonitorTest, TranslatesKeyEvents) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        std::optional<ShortcutKeyPress> press;
    };
    // Letters become the lower-case keysym and character, with Shift kept as a bit: Shift+Super+A
    // gives 'a' with 9. The keypad flag is dropped, empty text becomes no characters, and a
    // modifier or lock key alone is no press.
    const std::vector<Case> cases{
        {Qt::Key_A, Qt::ShiftModifier | Qt::MetaModifier, "A", ShortcutKeyPress{'a', {shift | command}, "a"}},
        {Qt::Key_F5, Qt::ControlModifier | Qt::AltModifier | Qt::KeypadModifier, {},
         ShortcutKeyPress{f5, {control | option}, std::nullopt}},
        {Qt::Key_Backspace, Qt::NoModifier, {}, ShortcutKeyPress{backSpace, {}, std::nullopt}},
        {Qt::Key_Control, Qt::ControlModifier, {}, std::nullopt},
        {Qt::Key_CapsLock, Qt::NoModifier, {}, std::nullopt},
    };
    for (const auto& test : cases) {
        QKeyEvent event(QEvent::KeyPress, test.key, test.modifiers, test.text);
        const auto press = ApplicationShortcutKeyMonitor::press(event);
        // Fatal on a mismatch, so past the next line both values are known to exist.
        ASSERT_EQ(press.has_value(), test.press.has_value()) << test.key;
        if (!press) continue;
        EXPECT_EQ(press->keysym, test.press->keysym);
        EXPECT_EQ(press->modifiers, test.press->modifiers);
        EXPECT_EQ(press->characters, test.press->characters);
    }
}

}  // namespace
}  // namespace tessaly
