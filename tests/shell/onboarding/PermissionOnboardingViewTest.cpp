// The first-time setup window's content as the user meets it, and its renders in the light and
// the dark scheme ("onboarding-*.png" in the test output).

#include "OnboardingHarness.h"

#include "design/controls/ProductButton.h"
#include "design/controls/ProductProgressSpinner.h"
#include "design/controls/ProductToast.h"
#include "design/dialogs/ProductInfoDialog.h"
#include "design/dialogs/ProductInfoDialogHost.h"
#include "foundation/l10n/L10n.h"
#include "shell/SettingsKeys.h"
#include "shell/status/StatusSymbolIcon.h"
#include "shell/onboarding/OnboardingPermissionStep.h"
#include "shell/onboarding/OnboardingWelcomeView.h"
#include "shell/onboarding/PermissionOnboardingView.h"
#include "shell/onboarding/TelemetryConsentDialog.h"
#include "shell/onboarding/WelcomeActivationView.h"
#include "support/RenderSupport.h"
#include "support/TextContrast.h"
#include "telemetry/SettingsKeys.h"
#include "telemetry/core/AppAnalytics.h"

#include <QApplication>
#include <QLabel>
#include <QStackedWidget>
#include <QTest>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using test::OnboardingHarness;

// Drives the two-step setup view with simulated clicks and keys, then reads back widget texts,
// settings, opened addresses and recorded analytics. The view tests share one pattern: a harness
// stands in for audio, settings and scheduler, makeView builds the view over it, and showAndSettle
// shows it. State assigned to h.audio before makeView is what the view finds at its start, while
// h.audio.set() changes it under a living view. Scheduled work moves on when a test calls
// h.scheduler. The render tests put the same view into fixed states and hand it on as a raw
// pointer.
constexpr QSize windowSize{760, 540};

// The view keeps a callback that refers to the harness, so the harness must outlive it; the tests
// ensure this by declaring h before view. The view comes back sized but not shown, which leaves a
// caller free to change state first.
std::unique_ptr<PermissionOnboardingView> makeView(OnboardingHarness& h, int step) {
    auto view = std::make_unique<PermissionOnboardingView>(h.services(), step, [&h] { ++h.closes; },
                                                           StatusSymbolIcon::applicationIcon());
    view->resize(windowSize);
    return view;
}

// isVisible() is false for a child as long as its window is hidden, so visibility checks need the
// view shown. Processing the events lets the pending layout and show work finish before the first
// check.
void showAndSettle(QWidget& view) {
    view.show();
    QApplication::processEvents();
}

TEST(OnboardingView, FinishEnablesWithTheAudioSetupAndRunsOnce) {
    OnboardingHarness h;
    ScopedRecordingAnalytics analytics;
    h.audio.setupInProgress = true;  // the probe of an earlier start still runs: nothing starts anew
    auto view = makeView(h, 1);
    showAndSettle(*view);
    EXPECT_TRUE(view->header()->isVisible());
    EXPECT_TRUE(view->permissionStep()->isVisible());
    EXPECT_TRUE(view->navigationBar()->isVisible());
    EXPECT_EQ(view->headerSubtitle()->text(), QStringLiteral("首次设置 · 2/2"));
    // Opening straight on the permission step must not write the step setting; the navigation
    // buttons write it, as the next test shows.
    EXPECT_FALSE(h.settings.contains("permissionIntroductionStep"));
    EXPECT_FALSE(view->finishButton()->isEnabled());
    EXPECT_FALSE(view->finishSpinner()->isVisible());

    // No events are processed between this change and the check, so the button has to follow the
    // audio state synchronously.
    h.audio.set(h.audio.setupStarted, true);
    EXPECT_TRUE(view->finishButton()->isEnabled()) << "at once, without any other action";

    QTest::mouseClick(view->finishButton(), Qt::LeftButton);
    // The second click meets a button that the first has already disabled. Completion, closing and
    // the analytics record must therefore each stay at one.
    QTest::mouseClick(view->finishButton(), Qt::LeftButton);
    EXPECT_EQ(h.audio.completions, 1);
    EXPECT_EQ(h.closes, 1);
    EXPECT_FALSE(view->finishButton()->isEnabled());
    EXPECT_TRUE(view->finishSpinner()->isVisible());
    EXPECT_EQ(analytics->interactions(), std::vector{AnalyticsControl::appNavigationBarButton4});
}

// Follows the step setting along the round trip: Next stores 1 and starts the audio set-up, Back
// stores 0 and brings a new welcome page.
TEST(OnboardingView, WelcomeLeadsToThePermissionStepAndBack) {
    OnboardingHarness h;
    auto view = makeView(h, 0);
    showAndSettle(*view);
    EXPECT_TRUE(view->welcomePage()->isVisible());
    EXPECT_FALSE(view->header()->isVisible());
    EXPECT_EQ(h.audio.audioSetups, 0) << "the audio set-up waits for its page";

    QTest::mouseClick(view->welcomePage()->activationSurface(), Qt::LeftButton);
    // The welcome animation takes 2 s to converge and another 450 ms to ease in its completion,
    // 2450 ms together, so 2500 ms is just enough for the Next button to be there.
    h.scheduler.advance(2500ms);
    ASSERT_TRUE(view->nextButton()->isVisible());
    QTest::mouseClick(view->nextButton(), Qt::LeftButton);
    EXPECT_EQ(read(h.settings, keys::permissionIntroductionStep), 1);
    EXPECT_TRUE(view->permissionStep()->isVisible());
    EXPECT_EQ(h.audio.audioSetups, 1);

    QTest::mouseClick(view->backButton(), Qt::LeftButton);
    EXPECT_EQ(read(h.settings, keys::permissionIntroductionStep), 0);
    EXPECT_FALSE(view->model().permissionPageVisible());
    // Going back replaces the welcome page, so it is asked for again through the view; a pointer
    // kept from before the click could be stale. The surface below is a second sign of a new page,
    // since activation removes the old one.
    EXPECT_FALSE(view->welcomePage()->model().started()) << "a welcome page made afresh waits again";
    EXPECT_NE(view->welcomePage()->activationSurface(), nullptr);
}

// Walks the action area through its pages: 0 is the spinner, 1 the granted status, 2 the error
// with its button. The expected precedence is set-up in progress first, then granted volume, then
// the error, and the spinner again when none of these holds.
TEST(OnboardingView, AudioCardActionsAndTheErrorToast) {
    OnboardingHarness h;
    ScopedRecordingAnalytics analytics;
    auto view = makeView(h, 1);
    showAndSettle(*view);
    auto* step = view->permissionStep();
    EXPECT_EQ(step->audioActions()->currentIndex(), 0) << "neither granted nor failed: the spinner, never the button";

    // One change of the error has to reach three places: the action page, the card's detail line
    // and the toast.
    h.audio.set(h.audio.error, std::optional<std::string>("无法读取默认音频输出"));
    EXPECT_EQ(step->audioActions()->currentIndex(), 2);
    EXPECT_EQ(step->audioDetail()->text(), QStringLiteral("无法读取默认音频输出"));
    EXPECT_EQ(view->toast()->display().displayedMessage(), QStringLiteral("无法读取默认音频输出"));

    QTest::mouseClick(step->privacyButton(), Qt::LeftButton);
    EXPECT_EQ(h.urls.opened, std::vector<std::string>{OnboardingPresentation::soundSettingsAddress});
    EXPECT_EQ(analytics->interactions(), std::vector{AnalyticsControl::appAudioPermissionActionsButton1});

    // The error set above is not cleared by the test, so page 1 here also shows that working
    // volume outranks an error. With both flags set the status tells of the started channel;
    // native volume alone gives other words, as the simulated-world test checks.
    h.audio.set(h.audio.nativeVolume, true);
    h.audio.set(h.audio.softwareVolume, true);
    EXPECT_EQ(step->audioActions()->currentIndex(), 1);
    EXPECT_EQ(step->audioStatusTitle()->text(), QStringLiteral("音频通道已启动"));
    // A status that fits the column keeps to one line (some languages' words are this long).
    QLabel* status = step->audioStatusTitle();
    status->setText("No permission needed");
    QApplication::processEvents();
    // A precondition for the next check: the text must fit the column on one line, otherwise a
    // wrapped label would be correct and the height would prove nothing.
    ASSERT_LT(status->fontMetrics().horizontalAdvance(status->text()), step->audioActions()->width());
    // Asks the label which height it needs at its present width. Anything below two line spacings
    // means that it did not wrap although there was room.
    EXPECT_LT(status->heightForWidth(status->width()), 2 * status->fontMetrics().lineSpacing());
    h.audio.set(h.audio.setupInProgress, true);
    EXPECT_EQ(step->audioActions()->currentIndex(), 0) << "in progress: the spinner even with native volume";
}

// With no sound server the card never claims PipeWire access: it tells of the simulated world.
TEST(OnboardingView, AudioCardTellsOfTheSimulatedWorld) {
    for (const bool simulated : {false, true}) {
        OnboardingHarness h;
        h.audio.nativeVolume = true;
        // The expected words are taken from the notice itself, so the simulated case checks that
        // the card passes them on unchanged. Both rounds build the notice, but only the simulated
        // one gives it to the audio state.
        const SoundSystemNotice notice = soundSystemNotice({AudioSystemKind::simulated, "no PipeWire answers", false});
        if (simulated) h.audio.simulated = notice;
        auto view = makeView(h, 1);
        showAndSettle(*view);
        auto* step = view->permissionStep();
        EXPECT_EQ(step->audioTitle()->text().toStdString(), simulated ? notice.title : "PipeWire 音频访问");
        EXPECT_EQ(step->audioDetail()->text().toStdString(), simulated ? notice.detail : "当前设备可直接调节音量。");
        EXPECT_EQ(step->audioStatusTitle()->text().toStdString(), simulated ? "模拟" : "无需授权");
    }
}

TEST(OnboardingView, KeyGuideDialogAndPausedControl) {
    OnboardingHarness h;
    // Marks the keyboard authorization as already attempted before the view exists, the state from
    // which this test expects the button to lead to the guide.
    write(h.settings, keys::onboardingKeyboardAuthorizationAttempted, true);
    auto view = makeView(h, 1);
    showAndSettle(*view);
    auto* step = view->permissionStep();
    QTest::mouseClick(step->keyboardButton(), Qt::LeftButton);
    // The click only queues the guide: runDue carries out the queued work, and finishTransitions
    // then ends the animation, so that the card can be examined in its final state.
    h.scheduler.runDue();
    view->dialogHost()->finishTransitions();
    ProductInfoDialog* card = view->dialogHost()->card();
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(view->dialogHost()->isPresented());
    EXPECT_EQ(card->actionButtons().size(), 1u);

    // A plain assignment, not set(): nothing tells the view of the change. It has to notice by
    // itself while the scheduler advances, and 2 s is the time the test allows for that.
    h.audio.keyPermission = true;
    h.scheduler.advance(2s);
    // The card is fetched again through the host instead of using the pointer from above, so the
    // check does not depend on the same card object surviving the update.
    EXPECT_EQ(view->dialogHost()->card()->configuration().status, "已授权");
    EXPECT_TRUE(view->dialogHost()->card()->configuration().actions.empty());

    // The permission has to be taken back first: the guide should then close because control is
    // switched off, not because access was granted.
    h.audio.keyPermission = false;  // withdrawn again
    h.scheduler.advance(2s);
    h.audio.set(h.audio.controlEnabled, false);
    EXPECT_FALSE(view->dialogHost()->isPresented()) << "control switched off closes the guide";
    EXPECT_FALSE(step->keyboardButton()->isEnabled());
    EXPECT_TRUE(step->pausedNote()->isVisible());
}

// From the keyboard: "Settings" on the keys card opens the guide; when the guide goes, the focus
// comes back to the card rather than falling to "Back", where the next key would leave the page.
TEST(OnboardingView, TheKeyboardFocusStaysOnThePageAroundTheKeyGuide) {
    OnboardingHarness h;
    write(h.settings, keys::onboardingKeyboardAuthorizationAttempted, true);
    auto view = makeView(h, 1);
    showAndSettle(*view);
    // Qt gives keyboard focus to widgets of the active window, so without this both hasFocus() and
    // QApplication::focusWidget() would tell nothing about the page.
    QApplication::setActiveWindow(view.get());
    auto* step = view->permissionStep();
    step->keyboardButton()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(step->keyboardButton()->hasFocus());
    QTest::keyClick(step->keyboardButton(), Qt::Key_Space);
    h.scheduler.runDue();
    QApplication::processEvents();
    // Checked before the transition is finished, because the focus could slip to Back in the
    // moment between the click and the card's arrival.
    EXPECT_NE(QApplication::focusWidget(), view->backButton()) << "while the guide comes up";
    view->dialogHost()->finishTransitions();
    ASSERT_TRUE(view->dialogHost()->isPresented());
    EXPECT_NE(QApplication::focusWidget(), view->backButton()) << "while the guide is up";

    view->dialogHost()->setPresented(false);
    view->dialogHost()->finishTransitions();
    QApplication::processEvents();
    QWidget* focus = QApplication::focusWidget();
    // The exact widget is left open: the step itself or something inside it will do. With no focus
    // at all the check fails, since isAncestorOf(nullptr) is false.
    EXPECT_TRUE(focus == step || step->isAncestorOf(focus)) << "back on the page";
    // Return and Space are the keys that would trigger a focused button. Sending both and finding
    // the step still 1 shows that neither reached Back.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    h.scheduler.runDue();
    EXPECT_EQ(view->model().step(), 1) << "still on the permission page";

    // The card's button disabled while it has the focus: the focus stays on the page.
    view->dialogHost()->setPresented(false);
    // The keys sent above may have opened the guide again, so it is closed and its transition
    // ended before the second case begins.
    view->dialogHost()->finishTransitions();
    step->keyboardButton()->setFocus(Qt::TabFocusReason);
    // Qt moves the focus on to the next widget when the focused one is disabled, and that could be
    // Back.
    h.audio.set(h.audio.controlEnabled, false);
    QApplication::processEvents();
    EXPECT_NE(QApplication::focusWidget(), view->backButton()) << "a disabled button's focus";
}

// The setup window's two pages in the app's appearance, as the window controller shows them:
// every text readable on what lies behind it ("onboarding-window-*.png").
TEST(OnboardingWindowAppearance, BothPagesAreReadableInBothAppearances) {
    for (auto scheme : {ColorScheme::dark, ColorScheme::light}) {
        // The scheme is set on the shared environment and so outlasts the view; the reset after
        // the loops keeps it from leaking into later tests.
        AppearanceEnvironment::shared().setApplicationScheme(scheme);
        const std::string name = scheme == ColorScheme::dark ? "dark" : "light";
        for (int step : {0, 1}) {
            OnboardingHarness h;
            auto view = makeView(h, step);
            showAndSettle(*view);
            if (step == 0) {
                // The welcome page shows its title and button only after completion, so step 0 is
                // played to its end first; a waiting page would leave those texts unchecked.
                QTest::mouseClick(view->welcomePage()->activationSurface(), Qt::LeftButton);
                h.scheduler.advance(2500ms);
                QApplication::processEvents();
            }
            // The helper returns how many texts it examined. Requiring more than zero stops the
            // test from passing on a page where it found nothing.
            EXPECT_GT(test::expectReadableTexts(*view, "onboarding-window-step" + std::to_string(step) + "-" + name), 0);
        }
    }
    AppearanceEnvironment::shared().setApplicationScheme(std::nullopt);
}

TEST(TelemetryConsent, VariantsAnswersAndTheLink) {
    struct Variant {
        bool afterCrash;
        const char* title;
        const char* message;
    };
    for (const Variant& variant :
         {Variant{false, "帮助改善 Tessaly", "是否允许分享功能使用情况和崩溃诊断信息，帮助我们改进功能与稳定性？"},
          Variant{true, "检测到发生闪退，是否上报错误？", "同意后将同时开启使用统计与崩溃诊断，并发送可用的错误报告。"}}) {
        // Only the texts are read in this loop, so the answer and link callbacks may stay empty.
        TelemetryConsentDialog dialog(variant.afterCrash, {}, {});
        EXPECT_EQ(dialog.title()->text(), QString::fromUtf8(variant.title));
        EXPECT_EQ(dialog.message()->text(), QString::fromUtf8(variant.message));
    }

    ScopedRecordingAnalytics analytics;
    std::vector<std::string> calls;
    std::vector<std::string> opened;
    TelemetryConsentDialog dialog(
        false,
        [&](bool accepted) {
            // Notes how many analytics entries exist at the moment of the answer, which makes the
            // order of recording and answering visible in the result.
            calls.push_back(std::string(accepted ? "accept" : "decline") + " after " +
                            std::to_string(analytics->entries().size()) + " records");
        },
        [&](const std::string& address) { opened.push_back(address); });
    dialog.show();
    // Escape counts as declining. The dialog does not stop after one answer: three inputs give
    // three calls, and closing it is left to its host.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QTest::mouseClick(dialog.declineButton(), Qt::LeftButton);
    QTest::mouseClick(dialog.acceptButton(), Qt::LeftButton);
    // The counts show the order. A refusal is recorded before the callback runs, hence 1 and then
    // 2 entries; an acceptance calls back first, so it still sees 2, and its own record comes
    // third.
    EXPECT_EQ(calls, (std::vector<std::string>{"decline after 1 records", "decline after 2 records",
                                               "accept after 2 records"}));
    EXPECT_EQ(analytics->interactions(),
              (std::vector{AnalyticsControl::onboardingTelemetryDecline, AnalyticsControl::onboardingTelemetryDecline,
                           AnalyticsControl::onboardingTelemetryAccept}));

    // The privacy page's address is a placeholder that leads nowhere: no link to it is shown.
    EXPECT_FALSE(dialog.privacyLink()->isVisibleTo(&dialog));
    EXPECT_TRUE(opened.empty());
}

// Measures the same dialog with its source text and with a message of about 700 characters (12
// times 58). The width must stay 440 while the height takes up the extra lines.
TEST(TelemetryConsent, ALongTranslationKeepsTheCardWideAndMakesItTaller) {
    TelemetryConsentDialog plain(false, {}, {});
    plain.adjustSize();
    const int plainHeight = plain.height();
    EXPECT_EQ(plain.width(), 440);

    test::TemporaryDirectory bundle;
    std::filesystem::create_directories(bundle / "en.lproj");
    std::string longMessage;
    for (int i = 0; i < 12; ++i) longMessage += "May we share how features are used and crash diagnostics? ";
    // The key is the source text, which must match the dialog's message exactly for the
    // translation to be found. The stream is a temporary, so the file is written and closed by the
    // end of this statement, before L10n reads it.
    std::ofstream(bundle / "en.lproj/Localizable.json")
        << nlohmann::json{{"是否允许分享功能使用情况和崩溃诊断信息，帮助我们改进功能与稳定性？", longMessage}}.dump();
    L10n::configureForTesting(bundle.path(), "en");
    TelemetryConsentDialog translated(false, {}, {});
    translated.adjustSize();
    // Restored before the checks, so that later tests meet the source language again. The dialog
    // has taken its words by now and keeps them, as the last check shows.
    L10n::pinLanguageForTesting(L10n::sourceLanguage);
    EXPECT_EQ(translated.width(), 440);
    EXPECT_GT(translated.height(), plainHeight + 60) << "taller, nothing cut off";
    EXPECT_EQ(translated.message()->text().toStdString(), longMessage);
}

TEST(OnboardingView, ConsentHostedBehindItsSwitch) {
    OnboardingHarness h;
    auto view = makeView(h, 1);
    showAndSettle(*view);
    EXPECT_EQ(view->consentDialog(), nullptr) << "no step asks the question";
    view->model().setShowsTelemetryConsent(true);
    ASSERT_NE(view->consentDialog(), nullptr);
    view->consentHost()->finishTransitions();
    QTest::keyClick(view->consentDialog(), Qt::Key_Escape);
    // Two separate settings: answered becomes true and consent stays false, which tells a refusal
    // from a question not yet asked.
    EXPECT_TRUE(read(h.settings, keys::telemetryAnswered));
    EXPECT_FALSE(read(h.settings, keys::telemetryConsent));
    EXPECT_FALSE(view->consentHost()->isPresented());
}

// --- Renders

void render(const std::string& name, const std::function<QWidget*(OnboardingHarness&)>& build) {
    OnboardingHarness h;
    // The harness lives until the rendering is done, as the views refer to it. Should a builder
    // run more than once, it meets the state and clock left by its earlier run.
    test::renderBothSchemes("onboarding-" + name, windowSize, [&] { return build(h); });
}

TEST(OnboardingRender, WelcomePage) {
    render("welcome-waiting", [](OnboardingHarness& h) {
        h.scheduler.advance(1700ms);
        return makeView(h, 0).release();
    });
    render("welcome-flight", [](OnboardingHarness& h) {
        auto view = makeView(h, 0);
        h.scheduler.advance(1200ms);
        view->welcomePage()->model().activate();
        // Activation plus 1 s is the middle of the 2 s flight; the 1.2 s before it let the
        // keywords float away from their first positions.
        h.scheduler.advance(1s);
        return view.release();
    });
    render("welcome-completed", [](OnboardingHarness& h) {
        auto view = makeView(h, 0);
        view->welcomePage()->model().activate();
        // 3 s exceeds the 2.45 s that convergence and ease-in take together, so the picture shows
        // the page at rest.
        h.scheduler.advance(3s);
        return view.release();
    });
}

TEST(OnboardingRender, PermissionStepInEachAudioStatus) {
    struct Row {
        const char* name;
        std::function<void(test::FakeShellAudio&)> state;
    };
    // Each entry sets just the flags that matter to its picture, and the name becomes part of the
    // image's file name. The pending row sets nothing: neither set-up, nor volume, nor error.
    const Row rows[] = {
        {"audio-waiting", [](auto& a) { a.setupInProgress = true; }},
        {"audio-in-progress", [](auto& a) { a.setupStarted = a.setupInProgress = true; }},
        {"audio-software", [](auto& a) { a.softwareVolume = a.nativeVolume = true; }},
        {"audio-native", [](auto& a) { a.nativeVolume = true; }},
        {"audio-error", [](auto& a) { a.error = "无法读取默认音频输出"; }},
        {"audio-pending", [](auto&) {}},
        {"audio-simulated",
         [](auto& a) {
             a.nativeVolume = true;
             a.simulated = soundSystemNotice({AudioSystemKind::simulated, "no PipeWire answers", false});
         }},
    };
    for (const auto& row : rows) {
        render(row.name, [&](OnboardingHarness& h) {
            // The state comes before the view, so each picture shows what a newly opened page
            // makes of it, not the result of a change.
            row.state(h.audio);
            return makeView(h, 1).release();
        });
    }
}

TEST(OnboardingRender, KeyboardCardAndGuide) {
    render("keyboard-granted", [](OnboardingHarness& h) {
        h.audio.nativeVolume = true;
        h.audio.keyPermission = true;
        return makeView(h, 1).release();
    });
    render("keyboard-paused", [](OnboardingHarness& h) {
        h.audio.nativeVolume = true;
        h.audio.controlEnabled = false;
        return makeView(h, 1).release();
    });
    render("keyboard-dialog", [](OnboardingHarness& h) {
        h.audio.nativeVolume = true;
        write(h.settings, keys::onboardingKeyboardAuthorizationAttempted, true);
        auto view = makeView(h, 1);
        // This one is shown before the guide is asked for, so that the guide opens over a laid-out
        // page. Its transition is left unfinished here, because the host is a child of the view
        // and the render finishes those.
        view->show();
        QApplication::processEvents();
        view->model().openKeyboardSetup();
        h.scheduler.runDue();
        return view.release();
    });
}

TEST(OnboardingRender, ConsentVariants) {
    render("consent", [](OnboardingHarness& h) {
        h.audio.nativeVolume = true;
        auto view = makeView(h, 1);
        view->model().setShowsTelemetryConsent(true);
        return view.release();
    });
    // Nothing asks the question after a crash yet: the card over the window by hand.
    render("consent-after-crash", [](OnboardingHarness& h) {
        h.audio.nativeVolume = true;
        // Here the modal host is the outermost widget and the view its content, the reverse of the
        // consent picture above, where the view hosts the dialog itself.
        auto* host = new ProductModalPresentation(makeView(h, 1).release());
        host->setDialog(new TelemetryConsentDialog(true, {}, {}));
        host->setPresented(true);
        host->finishTransitions();  // the render finishes only those of the children
        return host;
    });
}

}  // namespace
}  // namespace tessaly
