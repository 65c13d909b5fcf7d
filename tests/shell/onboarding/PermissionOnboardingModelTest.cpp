// The first-time setup's state and behaviour without widgets: steps and their persistence, the
// finish, the audio step's poll, the key permission request and guide, the consent host.

#include "OnboardingHarness.h"

#include "shell/SettingsKeys.h"
#include "shell/onboarding/OptionalSetupGuides.h"
#include "telemetry/TelemetryConsent.h"
#include "telemetry/core/AppAnalytics.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using test::OnboardingHarness;

// Counts the recorded entries of one event, whatever else was logged between them.
std::size_t eventCount(const RecordingAppAnalytics& recorder, AnalyticsEvent event) {
    return static_cast<std::size_t>(std::count_if(recorder.entries().begin(), recorder.entries().end(),
                                                  [&](const auto& entry) { return entry.event == event; }));
}

TEST(OnboardingFlow, StepsAreStoredOnlyWhenTheyChange) {
    OnboardingHarness h;
    // In place before the model acts, so that its interactions land in this recorder.
    ScopedRecordingAnalytics analytics;
    auto model = h.makeModel(1);
    EXPECT_EQ(model->step(), 1);
    EXPECT_FALSE(h.settings.contains("permissionIntroductionStep")) << "opening at the saved step writes nothing";

    model->back();
    // Each change of step is stored at once, not when the window closes.
    EXPECT_EQ(read(h.settings, keys::permissionIntroductionStep), 0);
    model->next();
    EXPECT_EQ(read(h.settings, keys::permissionIntroductionStep), 1);
    model->next();  // beyond the last step: nothing
    EXPECT_EQ(model->step(), 1);
    // Three presses, three entries: the second "next" changes no step but is still logged as a
    // click.
    EXPECT_EQ(analytics->interactions(),
              (std::vector{AnalyticsControl::appNavigationBarButton1, AnalyticsControl::appNavigationBarButton2,
                           AnalyticsControl::appNavigationBarButton2}));

    // A window closed without finishing keeps the step and leaves the introduction incomplete.
    model.reset();
    // Destroying the model stands for closing the window; step 1 stays stored for the next
    // opening.
    EXPECT_EQ(read(h.settings, keys::permissionIntroductionStep), 1);
    EXPECT_EQ(h.audio.completions, 0);
}

TEST(OnboardingFlow, FinishWaitsForTheAudioSetupAndRunsOnce) {
    OnboardingHarness h;
    ScopedRecordingAnalytics analytics;
    auto model = h.makeModel(1);
    // Written by hand because opening at the saved step stores nothing. It gives finish() a key to
    // remove, which is checked below.
    write(h.settings, keys::permissionIntroductionStep, 1);
    EXPECT_FALSE(model->navigationBar().finishEnabled);
    model->finish();  // a disabled button takes no click
    EXPECT_EQ(h.audio.completions, 0);
    EXPECT_TRUE(analytics->entries().empty());

    model->setPermissionPageVisible(true);  // the page starts the audio set-up
    EXPECT_TRUE(model->navigationBar().finishEnabled) << "enabled at once";

    model->finish();
    // The second call must be swallowed whole: one completion, one event, one interaction and one
    // close.
    model->finish();
    EXPECT_EQ(h.audio.completions, 1);
    EXPECT_EQ(eventCount(analytics.recorder(), AnalyticsEvent::onboarding), 1u);
    EXPECT_EQ(analytics->interactions(), std::vector{AnalyticsControl::appNavigationBarButton4});
    EXPECT_EQ(h.closes, 1);
    EXPECT_FALSE(h.settings.contains("permissionIntroductionStep"));
    // The model stays in its finishing state afterwards, which is what keeps the button disabled.
    EXPECT_TRUE(model->navigationBar().showsProgress);
    EXPECT_FALSE(model->navigationBar().finishEnabled);
    // Finishing asks no consent and stores no answer.
    EXPECT_FALSE(model->showsTelemetryConsent());
    EXPECT_FALSE(h.settings.contains("telemetry.combined.answered.v1"));
}

// The key permission is the key controls' own: its change is shown at once, as the controller's are.
TEST(OnboardingPoll, AKeyPermissionChangeIsShownWithoutWaitingForThePoll) {
    OnboardingHarness h;
    auto model = h.makeModel(1);
    QSignalSpy changes(model.get(), &PermissionOnboardingModel::changed);
    // The fake's value is set before the signal, so the model finds the new state if it reads it
    // in its handler. The page is not visible and the scheduler never advances, so the one change
    // can come only from the signal.
    h.audio.keyPermission = true;
    Q_EMIT h.audio.mediaKeys.mediaKeyPermissionGrantedChanged(true);
    EXPECT_EQ(changes.count(), 1);
}

// Time moves only through scheduler.advance(), so the interval can be checked to the millisecond:
// nothing at 1999 ms, one refresh at 2000 ms, and two more at 4000 and 6000 ms.
TEST(OnboardingPoll, StartsTheSetupOnceAndRefreshesEveryTwoSeconds) {
    OnboardingHarness h;
    auto model = h.makeModel(1);
    model->setPermissionPageVisible(true);
    EXPECT_EQ(h.audio.audioSetups, 1);
    // Compares an optional with false: the permission has been read when the page shows, not just
    // left unknown.
    EXPECT_EQ(model->keyboardAuthorized(), false);

    h.audio.keyPermission = true;
    h.scheduler.advance(1999ms);
    EXPECT_EQ(h.audio.refreshes, 0);
    h.scheduler.advance(1ms);
    EXPECT_EQ(h.audio.refreshes, 1);
    EXPECT_EQ(model->keyboardAuthorized(), true);
    h.scheduler.advance(4s);
    EXPECT_EQ(h.audio.refreshes, 3);
    EXPECT_EQ(h.audio.audioSetups, 1) << "the set-up starts once per poll";

    model->setPermissionPageVisible(false);
    // Ten seconds would bring five more refreshes if the poll were still alive.
    h.scheduler.advance(10s);
    EXPECT_EQ(h.audio.refreshes, 3) << "the poll ends with the page";
}

TEST(OnboardingPoll, EachReturnToTheAppStartsAFreshPollAndTheReplacedOneFallsSilent) {
    OnboardingHarness h;
    auto model = h.makeModel(1);
    model->setPermissionPageVisible(true);
    h.scheduler.advance(1500ms);

    // The count of 3 set-ups is one from the first poll, one from the return itself and one from
    // the poll it starts. The refresh at 1.5 s comes from the return too, as no poll has reached
    // its 2 s yet.
    model->applicationBecameActive();
    EXPECT_EQ(model->keyboardAuthorizationRefreshID(), 1);
    EXPECT_EQ(h.audio.audioSetups, 3) << "the handler's probe and the new poll's start";
    EXPECT_EQ(h.audio.refreshes, 1);
    h.scheduler.advance(1s);
    model->applicationBecameActive();
    EXPECT_EQ(model->keyboardAuthorizationRefreshID(), 2);
    // Two returns, two refreshes. The first poll's turn at 2 s lay between them, so a poll left
    // running would have made this 3.
    EXPECT_EQ(h.audio.refreshes, 2);

    // The first two polls would have refreshed at 2 s and 3.5 s: only the newest one does, at 4.5 s.
    h.scheduler.advance(1999ms);
    EXPECT_EQ(h.audio.refreshes, 2);
    h.scheduler.advance(1ms);
    EXPECT_EQ(h.audio.refreshes, 3);

    model->setPermissionPageVisible(false);
    model->applicationBecameActive();
    EXPECT_EQ(h.audio.refreshes, 3) << "off the page, a return does nothing";
}

// The first press asks the desktop for the permission and remembers in the settings that it did; a
// later press finds that mark and opens the guide instead.
TEST(OnboardingKeyboard, AsksTheDesktopOnceThenOpensTheGuide) {
    OnboardingHarness h;
    ScopedRecordingAnalytics analytics;
    auto model = h.makeModel(1);
    model->setPermissionPageVisible(true);

    // A press only queues the request. It stays pending, with the button disabled, until the
    // scheduler runs it in runDue().
    model->pressKeyboardSetup();
    EXPECT_TRUE(model->keyboardRequestGate().isPending());
    EXPECT_FALSE(model->keyboardCard().buttonEnabled) << "one request at a time";
    h.scheduler.runDue();
    EXPECT_EQ(h.audio.keyPermissionSetups, 1);
    EXPECT_FALSE(model->keyboardDialog().isPresented());
    EXPECT_TRUE(read(h.settings, keys::onboardingKeyboardAuthorizationAttempted));
    EXPECT_FALSE(model->keyboardRequestGate().isPending());

    model->pressKeyboardSetup();
    h.scheduler.runDue();
    EXPECT_EQ(h.audio.keyPermissionSetups, 1);
    ASSERT_TRUE(model->keyboardDialog().isPresented());
    EXPECT_EQ(model->keyboardDialog().item(), OptionalSetupGuides::keyboard(false));
    EXPECT_EQ(analytics->interactions(), (std::vector{AnalyticsControl::appPermissionSetupStepButton1,
                                                      AnalyticsControl::appPermissionSetupStepButton1}));

    // "去授权" asks the controller; any other action does nothing here.
    model->keyboardDialog().select("something-else");
    EXPECT_EQ(h.audio.keyPermissionSetups, 1);
    // Requests the guide anew, so that it is open for the action that counts.
    model->pressKeyboardSetup();
    h.scheduler.runDue();
    model->keyboardDialog().select(OptionalSetupGuides::enableMediaKeysAction);
    // Choosing the action asks for the permission a second time, despite the stored mark, and
    // closes the guide.
    EXPECT_EQ(h.audio.keyPermissionSetups, 2);
    EXPECT_FALSE(model->keyboardDialog().isPresented());
}

// The request reads the permission afresh instead of trusting the last poll. It finds it granted,
// so it asks for nothing, opens the granted form and updates the card before the poll's next turn.
TEST(OnboardingKeyboard, AGrantedPermissionOpensTheGrantedGuideAndTheCardFollows) {
    OnboardingHarness h;
    auto model = h.makeModel(1);
    model->setPermissionPageVisible(true);
    EXPECT_FALSE(model->keyboardCard().granted);
    h.audio.keyPermission = true;  // not yet seen by the poll
    model->pressKeyboardSetup();
    h.scheduler.runDue();
    EXPECT_EQ(h.audio.keyPermissionSetups, 0);
    EXPECT_EQ(model->keyboardDialog().item(), OptionalSetupGuides::keyboard(true));
    EXPECT_TRUE(model->keyboardCard().granted);
}

TEST(OnboardingKeyboard, TheOpenGuideFollowsThePermissionEveryTwoSecondsUntilClosed) {
    OnboardingHarness h;
    // Marks the desktop as already asked, so that the first press opens the guide.
    write(h.settings, keys::onboardingKeyboardAuthorizationAttempted, true);
    auto model = h.makeModel(1);
    model->setPermissionPageVisible(true);
    model->pressKeyboardSetup();
    h.scheduler.runDue();
    ASSERT_EQ(model->keyboardDialog().item(), OptionalSetupGuides::keyboard(false));

    h.audio.keyPermission = true;
    // runDue() moved no time, so the poll's first turn is still 2 s after the page became visible.
    h.scheduler.advance(1999ms);
    EXPECT_EQ(model->keyboardDialog().item(), OptionalSetupGuides::keyboard(false));
    h.scheduler.advance(1ms);
    EXPECT_EQ(model->keyboardDialog().item(), OptionalSetupGuides::keyboard(true)) << "\"已授权\", no action";

    model->keyboardDialog().dismiss();
    // The page is still visible and its poll goes on, so five turns pass here and none may bring
    // the guide back.
    h.scheduler.advance(10s);
    EXPECT_FALSE(model->keyboardDialog().isPresented()) << "a closed guide stays closed";
}

// Nothing marks the desktop as asked here, so a request that wrongly went through would show up in
// keyPermissionSetups.
TEST(OnboardingKeyboard, AStaleRequestChangesNothing) {
    OnboardingHarness h;
    auto model = h.makeModel(1);
    model->setPermissionPageVisible(true);

    // Leaving the step right after the press: no prompt, no dialog, the button usable again.
    model->pressKeyboardSetup();
    // Leaving the page cancels the pending request. runDue() then gives any work still queued its
    // chance to act, and it must have no effect.
    model->setPermissionPageVisible(false);
    h.scheduler.runDue();
    EXPECT_EQ(h.audio.keyPermissionSetups, 0);
    EXPECT_FALSE(model->keyboardDialog().isPresented());
    model->setPermissionPageVisible(true);
    EXPECT_TRUE(model->keyboardCard().buttonEnabled);

    // A request that ends after a cancel and a newer press leaves the newer token in place.
    OnboardingKeyboardRequestGate gate;
    // Each request holds its own token, and the gate accepts or clears only the one that is
    // pending. finish(first) therefore leaves `second` alone; otherwise a late old request would
    // open the button while the newer one still runs.
    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
    gate.pending = first;
    gate.pending.reset();  // cancelled
    gate.pending = second;
    EXPECT_FALSE(gate.accepts(first));
    gate.finish(first);
    EXPECT_TRUE(gate.accepts(second));
    gate.finish(second);
    EXPECT_FALSE(gate.isPending());

    // The same order of events through the model: two requests are started and the first is
    // cancelled, so running everything due may ask the desktop only once.
    model->openKeyboardSetup();
    model->cancelKeyboardAuthorizationQuery();
    model->openKeyboardSetup();
    EXPECT_TRUE(model->keyboardRequestGate().isPending());
    h.scheduler.runDue();
    EXPECT_EQ(h.audio.keyPermissionSetups, 1) << "only the newer request acted";
    EXPECT_FALSE(model->keyboardRequestGate().isPending());
}

TEST(OnboardingKeyboard, ControlSwitchedOffPausesTheCardAndClosesTheGuide) {
    OnboardingHarness h;
    write(h.settings, keys::onboardingKeyboardAuthorizationAttempted, true);
    auto model = h.makeModel(1);
    model->setPermissionPageVisible(true);
    model->pressKeyboardSetup();
    h.scheduler.runDue();
    ASSERT_TRUE(model->keyboardDialog().isPresented());

    model->pressKeyboardSetup();  // a request in flight when control goes off
    // The model reacts to the change itself: guide and request are gone before the scheduler has
    // run anything.
    h.audio.set(h.audio.controlEnabled, false);
    EXPECT_FALSE(model->keyboardDialog().isPresented());
    EXPECT_FALSE(model->keyboardRequestGate().isPending());
    const auto card = model->keyboardCard();
    EXPECT_FALSE(card.buttonEnabled);
    EXPECT_TRUE(card.showsPausedNote);
    // Called directly, past the disabled button: with control off the model itself must refuse.
    model->openKeyboardSetup();
    h.scheduler.runDue();
    EXPECT_FALSE(model->keyboardDialog().isPresented());
}

// Each block has a harness of its own, so no stored answer carries over: consent given, window
// closed during the question, and question never shown.
TEST(OnboardingConsent, TheAnswerReachesTelemetryOnlyThroughItsAdapter) {
    {
        OnboardingHarness h;
        auto model = h.makeModel(1);
        model->setShowsTelemetryConsent(true);
        model->answerTelemetryConsent(true);
        EXPECT_TRUE(read(h.settings, keys::telemetryAnswered));
        EXPECT_TRUE(TelemetryConsent::hasAccepted(h.settings));
        EXPECT_FALSE(model->showsTelemetryConsent());
        EXPECT_EQ(h.audio.completions, 1) << "the host's flow goes on with its finish";
        EXPECT_EQ(h.closes, 1);
    }
    {
        OnboardingHarness h;
        auto model = h.makeModel(1);
        model->setShowsTelemetryConsent(true);
        model.reset();  // the host goes while the question shows
        // Closing the window during the question is stored as an answer, and that answer is a
        // refusal.
        EXPECT_TRUE(read(h.settings, keys::telemetryAnswered));
        EXPECT_FALSE(read(h.settings, keys::telemetryConsent));
        EXPECT_EQ(h.audio.completions, 0) << "a closed window does not finish the introduction";
    }
    {
        OnboardingHarness h;
        // The model is made and destroyed at once, to show that its destruction stores an answer
        // only if the question was showing.
        h.makeModel(1).reset();
        EXPECT_FALSE(h.settings.contains("telemetry.combined.answered.v1")) << "no question, no answer";
    }
}

}  // namespace
}  // namespace tessaly
