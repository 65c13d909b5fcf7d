#include "platform/desktop/portal/GlobalShortcutsPortal.h"

#include "support/StandInShortcutsPortal.h"
#include "support/TestSupport.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using State = GlobalShortcutsPortal::State;
using Answer = test::StandInShortcutsPortal::Answer;

constexpr int patience = 30000;  // ms; the stand-in answers at once, the limit only guards a hang

// The last one has no preferred trigger, so the tests can see that none is sent for it and that
// the desktop may still assign one.
const std::vector<PortalShortcut> shortcuts{
    {"volumeUp", "Raise the volume", "XF86AudioRaiseVolume"},
    {"masterMute", "Mute", "CTRL+ALT+m"},
    {"nextOutputDevice", "Next output", ""},
};

// A private bus with the app's own connection to it.
class PortalTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests can use bus without
    // checking it.
    void SetUp() override {
        ASSERT_FALSE(daemon.address().isEmpty()) << "dbus-daemon did not start";
        bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(daemon.address(), "app"));
        ASSERT_TRUE(bus->isConnected());
    }
    // This runs even if SetUp failed, when bus may still be null and reset does nothing. The name
    // must be released because Qt keeps connections by name: the next test would otherwise get the
    // old connection, whose daemon is gone.
    void TearDown() override {
        bus.reset();
        QDBusConnection::disconnectFromBus("app");
    }

    // False means that the state was not reached within the time limit. States passed through on
    // the way do not end the wait.
    static bool reaches(GlobalShortcutsPortal& portal, State state) {
        return test::runEventLoopUntil([&] { return portal.state() == state; }, patience);
    }
    // Returns the desktop's description of the trigger, not the preferred one that was sent. The
    // text for an unbound id differs from every trigger used here, so waiting for a trigger simply
    // goes on until the shortcut is bound.
    static std::string trigger(const GlobalShortcutsPortal& portal, const std::string& id) {
        for (const auto& shortcut : portal.bound()) {
            if (shortcut.id == id) return shortcut.triggerDescription;
        }
        return "(not bound)";
    }

    // GoogleTest builds a new fixture for each test, so each gets its own daemon and no session is
    // left over from another.
    test::PrivateBusDaemon daemon;
    std::unique_ptr<QDBusConnection> bus;
};

TEST_F(PortalTest, BindsTheShortcutsReadsTheTriggersBackAndHearsPresses) {
    test::StandInShortcutsPortal desktop(daemon.address());
    // The desktop's choice for the shortcut that asks for no trigger itself.
    desktop.assignTrigger("nextOutputDevice", "Meta+N");
    GlobalShortcutsPortal portal(*bus);
    portal.start(shortcuts);
    ASSERT_TRUE(reaches(portal, State::bound)) << "state " << int(portal.state());
    // The list is waited for separately, because reaching the bound state does not promise that
    // the triggers have been read back.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return portal.bound().size() == 3; }, patience));

    // The preferred triggers travel with the descriptions; the desktop's own choice wins.
    ASSERT_EQ(desktop.lastBind().size(), 3u);
    // The bind keeps the order of the list, so index 2 is nextOutputDevice. Its empty trigger is
    // left out of the values altogether instead of being sent as an empty string.
    EXPECT_EQ(desktop.lastBind()[0].values.value("preferred_trigger").toString(), "XF86AudioRaiseVolume");
    EXPECT_EQ(desktop.lastBind()[1].values.value("description").toString(), "Mute");
    EXPECT_FALSE(desktop.lastBind()[2].values.contains("preferred_trigger"));
    // CTRL+ALT+m was sent and Ctrl+Alt+m comes back: the description has the desktop's spelling
    // and does not compare equal to the preferred text.
    EXPECT_EQ(trigger(portal, "masterMute"), "Ctrl+Alt+m");
    EXPECT_EQ(trigger(portal, "nextOutputDevice"), "Meta+N");

    QSignalSpy activated(&portal, &GlobalShortcutsPortal::activated);
    QSignalSpy deactivated(&portal, &GlobalShortcutsPortal::deactivated);
    desktop.press("masterMute");
    // The release follows the press, so once it is heard, activated has its final count.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return deactivated.count() == 1; }, patience));
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.at(0).at(0).toString(), "masterMute");

    desktop.changeTrigger("masterMute", "Ctrl+F9");
    EXPECT_TRUE(test::runEventLoopUntil([&] { return trigger(portal, "masterMute") == "Ctrl+F9"; }, patience));
    // The changed trigger arrived within the existing session; no new one was needed.
    EXPECT_EQ(desktop.sessionsCreated(), 1);
}

// The list the portal asks for after binding may answer after a change the desktop announced
// meanwhile: the newer change stands.
TEST_F(PortalTest, AListAnsweredAfterAChangeDoesNotUndoIt) {
    test::StandInShortcutsPortal desktop(daemon.address());
    // Holding the answer makes the race repeatable: the list is asked for, the trigger changes,
    // and only then does the old list arrive.
    desktop.holdListAnswers();
    GlobalShortcutsPortal portal(*bus);
    portal.start(shortcuts);
    ASSERT_TRUE(reaches(portal, State::bound));
    // The question has to be out before the change. Asked later, the list would already hold the
    // new trigger and the test would prove nothing.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return desktop.listsAsked() == 1; }, patience));
    desktop.changeTrigger("masterMute", "Ctrl+F9");
    ASSERT_TRUE(test::runEventLoopUntil([&] { return trigger(portal, "masterMute") == "Ctrl+F9"; }, patience));
    // The held answer (the old trigger) goes out, then a press: once the press is heard, so is the answer.
    QSignalSpy deactivated(&portal, &GlobalShortcutsPortal::deactivated);
    desktop.releaseListAnswers();
    desktop.press("masterMute");
    ASSERT_TRUE(test::runEventLoopUntil([&] { return deactivated.count() == 1; }, patience));
    EXPECT_EQ(trigger(portal, "masterMute"), "Ctrl+F9");
}

TEST_F(PortalTest, HearsOnlyThePortalItsOwnSessionAndWellFormedLists) {
    test::StandInShortcutsPortal desktop(daemon.address());
    GlobalShortcutsPortal portal(*bus);
    portal.start(shortcuts);
    ASSERT_TRUE(reaches(portal, State::bound));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return portal.bound().size() == 3; }, patience));
    // Kept for comparison at the end: a malformed list must neither replace nor clear what is
    // bound.
    const auto bound = portal.bound();
    QSignalSpy activated(&portal, &GlobalShortcutsPortal::activated);
    // The true session path and well-typed arguments leave the sender as the only thing wrong with
    // the first signal.
    const QVariant session = QVariant::fromValue(QDBusObjectPath(desktop.currentSession()));
    const QVariant stamp = QVariant::fromValue(qulonglong(1));

    // Another program sends the portal's signal for this session.
    auto other = QDBusConnection::connectToBus(daemon.address(), "other program");
    auto forged = QDBusMessage::createSignal("/org/freedesktop/portal/desktop", "org.freedesktop.portal.GlobalShortcuts",
                                             "Activated");
    forged.setArguments({session, QString("masterMute"), stamp, QVariantMap{}});
    other.send(forged);
    QDBusConnection::disconnectFromBus("other program");
    // The portal itself, for another session, with arguments of the wrong types, with a list of
    // another shape.
    desktop.emitSignal("Activated", {QVariant::fromValue(QDBusObjectPath("/org/freedesktop/portal/desktop/session/1_1/x")),
                                     QString("masterMute"), stamp, QVariantMap{}});
    // The number 7 stands where the shortcut's id belongs; the signal after it ends right behind
    // the session, so reading further arguments without counting them would go past the end.
    desktop.emitSignal("Activated", {session, 7, stamp, QVariantMap{}});
    desktop.emitSignal("Activated", {session});
    desktop.emitSignal("ShortcutsChanged", {session, QStringList{"masterMute", "Ctrl+Q"}});
    // The portal's own press in this session comes last: when it is heard, the others were.
    desktop.press("volumeUp");
    // Waiting for at least one lets a wrongly accepted signal end the wait at once and fail on the
    // exact count below, instead of running into the time limit.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return activated.count() >= 1; }, patience));
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.at(0).at(0).toString(), "volumeUp");
    EXPECT_EQ(portal.bound(), bound);
}

TEST_F(PortalTest, ACancelledOrRefusedBindIsReportedAndAskedAgainOnRequest) {
    struct Row {
        const char* name;
        Answer answer;
        State state;
    };
    for (const Row& row : {Row{"cancelled in the dialog", Answer::cancelled, State::cancelled},
                           Row{"refused by the desktop", Answer::refused, State::refused}}) {
        SCOPED_TRACE(row.name);
        test::StandInShortcutsPortal desktop(daemon.address());
        // Holds for one bind only, so the request made further down is granted.
        desktop.answerNextBind(row.answer);
        GlobalShortcutsPortal portal(*bus);
        portal.start(shortcuts);
        ASSERT_TRUE(reaches(portal, row.state)) << "state " << int(portal.state());
        EXPECT_TRUE(portal.bound().empty());

        // The Keys tab's button: a new bind in the same session.
        portal.requestChange();
        ASSERT_TRUE(reaches(portal, State::bound));
        EXPECT_EQ(desktop.binds(), 2);
        EXPECT_EQ(desktop.sessionsCreated(), 1);
        EXPECT_TRUE(test::runEventLoopUntil([&] { return portal.bound().size() == 3; }, patience));
    }
}

TEST_F(PortalTest, ARestartedPortalGetsANewSessionAndTheShortcutsAgain) {
    test::StandInShortcutsPortal desktop(daemon.address());
    GlobalShortcutsPortal portal(*bus);
    portal.start(shortcuts);
    ASSERT_TRUE(reaches(portal, State::bound));
    // Checked before the restart, so that 2 afterwards means exactly one further bind.
    ASSERT_EQ(desktop.binds(), 1);

    desktop.restart();
    // The restarted portal knows no session: presses need the new one, bound again.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return desktop.binds() == 2 && portal.state() == State::bound &&
                                                     !desktop.currentSession().isEmpty() && portal.bound().size() == 3; },
                                        patience))
        << "state " << int(portal.state()) << ", binds " << desktop.binds();
    EXPECT_EQ(desktop.lastBind().size(), 3u);

    QSignalSpy activated(&portal, &GlobalShortcutsPortal::activated);
    // Hearing this press shows that the signals of the new session are accepted, not just that a
    // second bind was sent.
    desktop.press("volumeUp");
    ASSERT_TRUE(test::runEventLoopUntil([&] { return activated.count() == 1; }, patience));
}

TEST_F(PortalTest, WithoutTheInterfaceOrAPortalItIsUnavailableUntilOneAppears) {
    {
        test::StandInShortcutsPortal settingsOnly(daemon.address(), false);
        GlobalShortcutsPortal portal(*bus);
        portal.start(shortcuts);
        EXPECT_TRUE(reaches(portal, State::unavailable));
    }
    GlobalShortcutsPortal portal(*bus);
    portal.start(shortcuts);
    ASSERT_TRUE(reaches(portal, State::unavailable));
    test::StandInShortcutsPortal desktop(daemon.address());
    // start is not called again: the waiting object notices the portal when it appears and binds
    // by itself.
    EXPECT_TRUE(reaches(portal, State::bound));
}

TEST_F(PortalTest, NewPreferredTriggersAreBoundOnceTogether) {
    test::StandInShortcutsPortal desktop(daemon.address());
    GlobalShortcutsPortal portal(*bus);
    portal.start(shortcuts);
    ASSERT_TRUE(reaches(portal, State::bound));
    std::vector<PortalShortcut> changed = shortcuts;
    changed[1].preferredTrigger = "CTRL+ALT+n";
    portal.setShortcuts(shortcuts);  // the same again: nothing to bind
    portal.setShortcuts(changed);
    changed[2].preferredTrigger = "CTRL+ALT+Right";
    portal.setShortcuts(changed);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return trigger(portal, "nextOutputDevice") == "Ctrl+Alt+Right"; }, patience));
    // One bind comes from start and one covers both edits. The event loop does not run between the
    // setShortcuts calls, so only the last list is sent, with the new triggers of masterMute and
    // nextOutputDevice together.
    EXPECT_EQ(desktop.binds(), 2);
    EXPECT_EQ(trigger(portal, "masterMute"), "Ctrl+Alt+n");
}

TEST(GlobalShortcutsPortalRequests, AnswerWhereThePortalWritesThem) {
    // The path is made from the caller's bus name, without its colon and with dots turned into
    // underscores, and the token: :1.42 and tessaly3 give 1_42/tessaly3. As it is known
    // beforehand, a caller can listen there before sending the request and not miss a quick
    // answer.
    EXPECT_EQ(GlobalShortcutsPortal::requestPath(":1.42", "tessaly3"),
              "/org/freedesktop/portal/desktop/request/1_42/tessaly3");
}

}  // namespace
}  // namespace tessaly
