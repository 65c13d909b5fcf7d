// Renders the settings window's General tab in the light and the dark scheme
// ("settings-general-*.png" under the build's test-output folder), for a person to look at; and
// the about card's update rows over a real update controller.

#include "SettingsFakes.h"

#include "design/controls/ProductButton.h"
#include "foundation/l10n/L10n.h"
#include "platform/desktop/workspace/ScriptedWorkspace.h"
#include "settings/SettingsView.h"
#include "settings/kit/SettingsScroll.h"
#include "settings/kit/SettingsToggleRow.h"
#include "design/controls/ProductSwitch.h"
#include "design/controls/ProductLabel.h"
#include "telemetry/core/AppAnalytics.h"
#include "telemetry/updates/SoftwareUpdateController.h"

#include "support/RenderSupport.h"

#include <QScrollBar>

#include <gtest/gtest.h>

#include <list>

namespace tessaly {
namespace {

// A harness with a workspace where Chrome is installed and an update controller whose feed
// answers with `feed` on the next turn.
struct RenderHarness {
    // Members are built in declaration order, and the controller at the end takes its defaults and
    // scheduler from this one, so root has to stay above it.
    test::SettingsRootHarness root;
    ScriptedWorkspace workspace;
    // Read when the queued answer runs, not when the check starts, so a test may replace it at any
    // time before runDue.
    SoftwareUpdateController::FetchOutcome feed = SoftwareUpdateResult::available("2.2 (50)", "https://example.org/brivane-2.2.zip");
    int fetches = 0;
    // The fetch function keeps `this`, so a harness must stay at the address where it was built.
    SoftwareUpdateController updates{root.defaults, "website", "2.1 (45)", root.scheduler,
                                     [this](std::function<void(SoftwareUpdateController::FetchOutcome)> done) {
                                         ++fetches;
                                         // Answering through the scheduler, even with no delay,
                                         // means that a check finishes only when the test runs the
                                         // due work.
                                         root.scheduler.after(Duration::zero(), [this, done] { done(feed); });
                                         return HttpRequestHandle();
                                     }};

    RenderHarness() {
        workspace.registerApplication("com.google.Chrome", "/usr/share/applications/google-chrome.desktop");
        root.updates = &updates;
        // Each scheme is rendered as the desktop's: the appearance the window shows must follow it.
        root.theme.setSelection(AppTheme::system);
    }
    // The view is made without a parent and belongs to the caller. It uses this harness's services
    // and workspace, so the harness has to outlive it.
    SettingsView* view() {
        auto* made = new SettingsView(root.services(), root.paneServices(&workspace));
        made->resize(SettingsView::idealSize);
        made->show();
        return made;
    }
};

// Null when the pane's content is not a SettingsScroll, so call it only while such a pane is
// shown.
SettingsScroll* pageOf(SettingsView* view) { return qobject_cast<SettingsScroll*>(view->paneContent()); }

void render(const std::string& name, const std::function<void(RenderHarness&, SettingsView*)>& prepare) {
    // A list leaves its elements in place as it grows, which the pointers into each harness need.
    // Standing outside the builder, it also keeps the harnesses alive until both schemes are
    // drawn.
    std::list<RenderHarness> harnesses;
    test::renderBothSchemes("settings-general-" + name, SettingsView::idealSize, [&] {
        RenderHarness& harness = harnesses.emplace_back();
        SettingsView* view = harness.view();
        // By now the view is already shown, so prepare acts on a live window. Passing nullptr
        // leaves the freshly opened tab as it is.
        if (prepare) prepare(harness, view);
        return view;
    });
}

TEST(SettingsGeneralRender, Top) { render("top", nullptr); }

TEST(SettingsGeneralRender, BrowserSectionWithTheChromeGuide) {
    render("browser-guide", [](RenderHarness& harness, SettingsView*) {
        harness.root.navigation.setBrowserGuide(BrowserKind::chrome);
        harness.root.navigation.setBrowserTabsRequest(1);
        harness.root.scheduler.runDue();
    });
}

TEST(SettingsGeneralRender, AboutCardWithANewerRelease) {
    render("about-update", [](RenderHarness& harness, SettingsView* view) {
        harness.updates.checkManually();
        // Delivers the feed's answer, which the check has only queued.
        harness.root.scheduler.runDue();
        QApplication::processEvents();
        // The answer can change the height of the content, so it is sized again before the scroll
        // bar's maximum is read; an outdated maximum could stop short of the bottom.
        pageOf(view)->widget()->adjustSize();
        pageOf(view)->verticalScrollBar()->setValue(pageOf(view)->verticalScrollBar()->maximum());
    });
}

TEST(SettingsGeneralRender, Toast) {
    render("toast", [](RenderHarness& harness, SettingsView*) { harness.root.audio.reportMaintenance("配置已导入并生效"); });
}

TEST(SettingsGeneralRender, StandardRangeDialog) {
    // Built-in presets (named through the tables) among the user's own, more than the list names.
    render("range-dialog", [](RenderHarness& harness, SettingsView* view) {
        const std::pair<const char*, bool> presets[] = {{"低音增强", true},
                                                        {"清晰明亮", true},
                                                        {"Late Night Extra Loud Preset For Films And Series", false},
                                                        {"柔和听感", true},
                                                        {"Podcast", false},
                                                        {"Rock", false}};
        for (const auto& [name, builtIn] : presets) harness.root.equalizers.addWidePresets({{name, builtIn}});
        // Asked for last, so that all six presets are in place when the dialog opens.
        view->state().requestStandardEqualizerRange();
    });
}

// The alert that offers a restart after another language was picked.
TEST(SettingsGeneralRender, LanguageRestartAlert) {
    std::list<RenderHarness> harnesses;
    // Declared after the harnesses and so destroyed before them, because each view uses its
    // harness to the end.
    std::list<std::unique_ptr<SettingsView>> views;
    const auto alert = [&]() -> QWidget* {
        RenderHarness& harness = harnesses.emplace_back();
        SettingsView* view = views.emplace_back(harness.view()).get();
        view->state().setLanguageRestartAlertPresented(true);
        return view->findChild<QWidget*>("languageRestartAlert");
    };
    // The size has to be known before rendering starts, so one alert is built just to be measured.
    QWidget* probe = alert();
    ASSERT_NE(probe, nullptr);
    const QSize size = probe->size();
    // Deleting a child takes it out of its parent, so the view kept in the list will not delete it
    // a second time.
    delete probe;
    test::renderBothSchemes("settings-language-restart", size, alert);
}

TEST(SettingsGeneralAbout, UpdateRowFollowsTheUpdateControllerAndRepeatedChecksToastTwice) {
    RenderHarness harness;
    std::unique_ptr<SettingsView> view(harness.view());
    std::vector<std::string> toasts;
    // Every emission is recorded, and a toast being cleared would add an empty string, so the
    // count checked below also covers unwanted changes.
    QObject::connect(&view->state(), &SettingsViewState::toastChanged,
                     [&] { toasts.push_back(view->state().toastMessage().value_or("")); });
    auto* download = view->findChild<QWidget*>("downloadUpdate");
    auto* check = view->findChild<QWidget*>("checkForUpdates");
    // isHidden asks about the row's own state only; isVisible would also depend on its ancestors.
    EXPECT_TRUE(download->isHidden());

    harness.updates.checkManually();
    harness.root.scheduler.runDue();
    EXPECT_FALSE(download->isHidden());

    harness.feed = SoftwareUpdateResult::upToDate("2.1 (45)");
    for (int round = 0; round < 2; ++round) {
        harness.updates.checkManually();
        harness.root.scheduler.runDue();
    }
    EXPECT_TRUE(download->isHidden());
    EXPECT_TRUE(check->isEnabled());
    // One toast for the newer release and one for each of the two rounds: the second round has to
    // be announced although its text is the same.
    ASSERT_EQ(toasts.size(), 3u);
    EXPECT_EQ(toasts[1], toasts[2]);
    EXPECT_EQ(view->findChild<ProductLabel*>("updateStatus")->text().toStdString(), toasts[2]);
}

TEST(SettingsGeneralAbout, WritingTheShownAutomaticCheckValueChangesNothing) {
    RenderHarness harness;
    ScopedRecordingAnalytics recording;
    std::unique_ptr<SettingsView> view(harness.view());
    SettingsToggleRow* automatic = nullptr;
    for (auto* row : view->findChildren<SettingsToggleRow*>()) {
        if (row->titleLabel()->text() == L10n::qtext("自动检查更新")) automatic = row;
    }
    ASSERT_NE(automatic, nullptr);
    // Taken as a baseline, so the test does not depend on the number the controller starts with.
    const auto revision = harness.updates.preferenceRevision();

    automatic->toggle()->click();
    EXPECT_FALSE(harness.updates.automaticallyChecks());
    // Comparing with an optional tells a stored false from a key that is absent.
    EXPECT_EQ(harness.root.defaults.boolValue("automaticallyCheckForUpdates"), std::optional<bool>(false));
    EXPECT_EQ(harness.updates.preferenceRevision(), revision + 1);
    EXPECT_EQ(recording->interactions(),
              std::vector<AnalyticsControl>{AnalyticsControl::settingsGeneralAboutSectionsettingToggle4});

    // The value shown, written again: nothing stored, the revision kept.
    harness.root.defaults.remove("automaticallyCheckForUpdates");
    // With the key removed, a needless write would show: storing false again would bring the key
    // back.
    harness.updates.setAutomaticallyChecks(false);
    EXPECT_EQ(harness.updates.preferenceRevision(), revision + 1);
    EXPECT_FALSE(harness.root.defaults.contains("automaticallyCheckForUpdates"));
}

}  // namespace
}  // namespace tessaly
