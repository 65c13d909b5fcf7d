// The browser views in the quick panel's application list over a real tab controller and exchange
// folder; and the renders "browser-tabs-*", "browser-namehelp-*" and "browser-menu-*".

#include "BrowserTabFixtures.h"

#include "../panel/PanelFakes.h"
#include "../panel/PanelRenderFixture.h"

#include "browser/BrowserTabController.h"
#include "browser/views/BrowserExtensionMenu.h"
#include "browser/views/BrowserTabViews.h"
#include "browser/views/BrowserTabVolumeView.h"
#include "foundation/concurrency/Executor.h"
#include "foundation/l10n/L10n.h"
#include "panel/rows/ApplicationOutputDragSession.h"
#include "panel/rows/ApplicationRowsView.h"
#include "panel/rows/ApplicationVolumeRow.h"
#include "panel/rows/ApplicationsSectionContent.h"
#include "panel/sections/ApplicationsSection.h"
#include "panel/sections/PanelSectionContext.h"
#include "panel/sections/PanelWidgets.h"
#include "panel/visual/PanelVolumeSlider.h"
#include "panel/visual/QuickPanelNameHelp.h"

#include "support/ShownTexts.h"

#include <QApplication>
#include <QMenu>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Ends a drag at once as ignored, so no test enters the event loop that a real drag runs.
struct NoDrag final : ApplicationDragLauncher {
    Qt::DropAction exec(QDrag&) override { return Qt::IgnoreAction; }
};

// The panel's application section over a real tab controller reading a temporary exchange folder,
// with the browser views the app gives it.
struct PanelWithTabs {
    // The order of these members matters: later ones hold references to earlier ones, and
    // destruction runs the other way round.
    TemporaryDirectory folder;
    InMemorySettingsStore settings;
    ManualScheduler scheduler;
    FakeRunningBrowsers running;
    FakeSafari safari;
    ManualExecutor mainThread;
    BrowserTabController tabs{BrowserTabController::Services{scheduler.clock(), settings, [this] { return folder.path(); },
                                                             running, safari, mainThread, std::string("org.tessaly.Tessaly")}};
    FakePanelAudioSource audio{settings};
    FakeDemoAudioSource demo;
    FakeMediaPlayback media;
    FakeEqualizerEditor editor;
    FakeWindowServices windows;
    // Stands before model, whose services are built from it. The constructor's argument is
    // therefore in place by then.
    std::string bundle_;
    VolumeMenuModel model{VolumeMenuModel::Services{audio, audio, audio, audio, audio, audio, audio, audio.visibility, audio.bluetooth, audio.soundOptions, audio.applicationList, audio.routeControls, audio.mediaKeys, audio.introduction, demo, tabs, media, editor, windows, settings, scheduler,
                                                    PanelBundle{bundle_, std::nullopt}}};
    BrowserTabViews views{nullptr};
    // Built by a lambda called on the spot, because the tab views have to be set before anything
    // copies or uses the context.
    PanelSectionContext context = [this] {
        PanelSectionContext made{model, windows, settings, scheduler, [] { return true; }, std::nullopt};
        made.browserTabViews = &views;
        return made;
    }();
    ApplicationOutputDragSession session{scheduler, [] { return true; }};
    NoDrag launcher;
    // Last member, so the widgets go before the model, session and launcher they use.
    std::unique_ptr<ApplicationsSection> section;

    explicit PanelWithTabs(std::string bundle = "org.tessaly.Tessaly") : bundle_(std::move(bundle)) {
        // The source texts, or the language a render run asks for.
        L10n::pinLanguageForTesting(test::testLanguage());
    }

    // Writes the snapshot file as a browser session would, stamped with the manual time. A second
    // report for the same session replaces the first; another session adds a file beside it.
    void report(BrowserKind browser, std::vector<BrowserAudioTab> tabsOfSession, const std::string& session = sessionS) {
        BrowserTabExchange::writeFile(folder / (session + ".snapshot"),
                                      snapshot(session, secondsSince1970(scheduler.wallNow()), std::move(tabsOfSession), browser)
                                          .encode());
    }
    // Refreshes the tabs first, so the section finds them when it builds its list. The returned
    // widget still belongs to section.
    QWidget* open() {
        tabs.refresh();
        section = std::make_unique<ApplicationsSection>(context, [this] { return model.applications(std::nullopt); }, true,
                                                        true, std::nullopt, ApplicationVolumeList::factory(session, launcher));
        section->resize(356, 600);
        section->show();
        settle();
        return section.get();
    }
    // Timers that are due run first, then the Qt events they posted, then timers those events
    // started. Each call moves the manual time on by 2 s, which also ages the reports.
    void settle() {
        scheduler.advance(1s);
        QApplication::processEvents();
        scheduler.advance(1s);
    }
    // Valid only after open(), which passes the factory that this cast relies on.
    ApplicationRowsColumn& column() { return *static_cast<ApplicationVolumeList*>(section->list())->column(); }
};

// No browser is set as running, so the group must come from the report alone.
TEST(BrowserTabsInThePanel, AReportedChromeTabIsListedAndItsSliderWritesACommand) {
    PanelWithTabs panel;
    BrowserAudioTab lecture = tab(5, 0.5);
    lecture.title = "Lecture";
    panel.report(BrowserKind::chrome, {lecture});
    panel.open();

    ApplicationRowEntry* chrome = panel.column().entry(ApplicationRowsColumn::browserKey(BrowserKind::chrome));
    ASSERT_TRUE(chrome) << "a supplemental group for the browser without an application row";
    ASSERT_TRUE(chrome->groupButton());
    // The expected labels are source texts, which is why the harness pins the language.
    EXPECT_EQ(chrome->groupButton()->accessibleName(), "Chrome · 浏览器标签页");
    ASSERT_TRUE(chrome->extensionMenu());
    EXPECT_EQ(static_cast<BrowserExtensionMenu*>(chrome->extensionMenu())->anchor()->accessibleName(), "Chrome · 更多");
    auto* list = static_cast<BrowserTabVolumeView*>(chrome->tabList());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->rows().size(), 1u);
    BrowserTabRow* row = list->rows()[0];
    EXPECT_EQ(row->entry().tab.title, "Lecture");
    EXPECT_TRUE(row->isVisibleTo(panel.section.get()));

    // Emitted directly in place of a user's drag. Nothing is settled afterwards, so the command
    // must be on disk by the time the signal returns.
    Q_EMIT row->slider()->valueEdited(0.3);
    const fs::path command = panel.folder / (sessionS + "-5.command");
    ASSERT_TRUE(fs::exists(command));
    const BrowserTabCommand written = BrowserTabCommand::decode(BrowserTabExchange::readFile(command, 4096).value());
    EXPECT_EQ(written.volume, 0.3);
    // A volume edit carries the mute state too, here the tab's unmuted one.
    EXPECT_EQ(written.muted, false);
    // The last report still says 50%, so this value can only come from the pending command.
    EXPECT_EQ(row->percentage()->text(), "30%") << "the commanded value shows at once";

    // The extension menu leads to the settings window's browser-tab section, no guide asked for.
    panel.windows.calls.clear();
    static_cast<BrowserExtensionMenu*>(chrome->extensionMenu())->perform(
        ApplicationMenuAction::plain(ApplicationMenuAction::Kind::tabSettings));
    // The calls were cleared first, so this also proves that nothing else was opened.
    EXPECT_EQ(panel.windows.calls, std::vector<std::string>{"showSettings tabs"});
}

TEST(BrowserTabsInThePanel, AFailedCommandBecomesThePanelsToast) {
    PanelWithTabs panel;
    panel.report(BrowserKind::edge, {tab(2, 0.5)});
    panel.open();
    auto* list = static_cast<BrowserTabVolumeView*>(
        panel.column().entry(ApplicationRowsColumn::browserKey(BrowserKind::edge))->tabList());
    ASSERT_TRUE(list && list->tabCount() == 1);
    // Asks for 0.8 while the reports in this test stay at 0.5, so the command is never confirmed.
    Q_EMIT list->rows()[0]->slider()->valueEdited(0.8);
    // The browser keeps reporting the old volume: after 3 s the controller gives up with its message.
    panel.scheduler.advance(4s);
    // Opening took 2 s and the wait 4 s, so the first report is 6 s old. A fresh one keeps the tab
    // listed, and the refresh then finds the command overdue.
    panel.report(BrowserKind::edge, {tab(2, 0.5)});
    panel.tabs.refresh();
    EXPECT_EQ(panel.model.deviceHiddenToast(), "浏览器连接不可用，请重试。");
}

// The demonstration's tabs take the place of the real ones in the same groups, and back.
TEST(BrowserTabsInThePanel, TheRowsFollowTheDisplayedControllerIntoDemonstrationMode) {
    PanelWithTabs panel("org.tessaly.Tessaly.dev");
    BrowserAudioTab lecture = tab(5, 0.5);
    lecture.title = "Lecture";
    panel.report(BrowserKind::chrome, {lecture});
    // Also a Chrome tab, so the same group key finds a row in both modes.
    panel.demo.tabs.tabEntries = {BrowserTabEntry{BrowserKind::chrome, "demo", {1, "d", "Demo radio", 0.4}}};
    panel.open();
    // Looks the list up anew each time, as a pointer kept across a mode switch might refer to a
    // list that has been replaced.
    const auto chromeRows = [&] {
        ApplicationRowEntry* chrome = panel.column().entry(ApplicationRowsColumn::browserKey(BrowserKind::chrome));
        return chrome ? static_cast<BrowserTabVolumeView*>(chrome->tabList()) : nullptr;
    };
    ASSERT_TRUE(chromeRows());
    // Compares addresses: the view must use this very controller, not one with equal contents.
    EXPECT_EQ(&chromeRows()->tabs(), &panel.tabs);

    panel.settings.set("storeDemoMode", SettingsValue(true));
    panel.settle();
    ASSERT_TRUE(chromeRows());
    EXPECT_EQ(&chromeRows()->tabs(), &panel.demo.tabs);
    ASSERT_EQ(chromeRows()->rows().size(), 1u);
    EXPECT_EQ(chromeRows()->rows()[0]->entry().tab.title, "Demo radio");
    Q_EMIT chromeRows()->rows()[0]->slider()->valueEdited(0.2);
    // The call names session and tab id, then the volume with six decimals: 0.2 becomes 0.200000.
    EXPECT_EQ(panel.demo.tabs.calls.back(), "set demo:1 0.200000 unmuted");
    // Tab 5 is the real lecture tab, so this is the file a misdirected edit would have written.
    EXPECT_FALSE(fs::exists(panel.folder / (sessionS + "-5.command"))) << "the real tab is not touched";

    panel.settings.set("storeDemoMode", SettingsValue(false));
    panel.settle();
    ASSERT_TRUE(chromeRows());
    EXPECT_EQ(&chromeRows()->tabs(), &panel.tabs);
}

// --- Renders

std::vector<BrowserAudioTab> renderTabs() {
    // An eighth is 12.5%, which does not fall on a whole percentage.
    BrowserAudioTab quiet = tab(1, 0.125);
    quiet.title = "Lo-fi radio";
    // Muted at 0.6, to be told apart in the picture from the next tab, which is unmuted at volume
    // 0.
    BrowserAudioTab muted = tab(2, 0.6, true);
    muted.title = "Lecture 4: Fourier series";
    BrowserAudioTab zero = tab(3, 0);
    zero.title = "News";
    // Has to stay last: the name-help render takes the last row as the one with the cut title.
    BrowserAudioTab longTitle = tab(4, 0.8);
    longTitle.title = "A conference talk with a title far too long for its row";
    return {quiet, muted, zero, longTitle};
}

QWidget* onPanel(QWidget* content) {
    auto* desktop = new Desktop();
    QVBoxLayout* column = panel(desktop);
    column->addWidget(card(content, desktop));
    // The stretch takes up the spare height, so the card keeps its own height at the top.
    column->addStretch(1);
    return desktop;
}

TEST(BrowserTabsRender, TabRowsInTheirStates) {
    // Returns a builder for render to call. The flags are captured by value because the outer call
    // has ended by then.
    const auto build = [](bool controls, bool twoSessions) {
        return [controls, twoSessions] {
            // On the heap, because the view is used after this builder returns and its widgets
            // refer to the harness.
            auto* harness = new PanelWithTabs();
            harness->report(BrowserKind::chrome, renderTabs());
            if (twoSessions) {
                BrowserAudioTab other = tab(9, 0.45);
                other.title = "Second window: podcast";
                // A different session, so its file does not overwrite the first four tabs.
                harness->report(BrowserKind::chrome, {other}, sessionT);
            }
            // Set before open(), so the rows are built with their controls already off.
            if (!controls) harness->audio.controlEnabled = false;
            QWidget* view = onPanel(harness->open());
            // The section now belongs to the view's widget tree; keeping it in the unique_ptr as
            // well would delete it twice.
            harness->section.release();
            // A widget deletes its children before it announces its destruction, so the harness
            // outlives the rows that use it.
            QObject::connect(view, &QObject::destroyed, [harness] { delete harness; });
            return view;
        };
    };
    render("browser-tabs", build(true, false));
    render("browser-tabs-controls-off", build(false, false));
    render("browser-tabs-two-sessions", build(true, true));
}

TEST(BrowserTabsRender, NameHelpOfACutTitle) {
    render("browser-namehelp", [] {
        auto* harness = new PanelWithTabs();
        harness->report(BrowserKind::chrome, renderTabs());
        QWidget* section = harness->open();
        auto* list = static_cast<BrowserTabVolumeView*>(
            harness->column().entry(ApplicationRowsColumn::browserKey(BrowserKind::chrome))->tabList());
        BrowserTabRow* row = list->rows().back();
        QWidget* view = onPanel(section);
        harness->section.release();
        // Sized, shown and processed first, because the title's position is known only once the
        // layout has run.
        view->resize(404, 420);
        view->show();
        QApplication::processEvents();
        // The tool-tip window drawn into the render where it would float: 4 points below the title.
        auto* tip = new QuickPanelNameHelpPanel(QString::fromStdString("Chrome · " + row->entry().tab.title), nullptr);
        // Turns the floating window into a child of the view, so it is drawn with it and deleted
        // with it. Changing the parent hides a widget, hence the show() below.
        tip->setParent(view, Qt::Widget);
        // Maps from the title's coordinates into the view's, which requires the title to be inside
        // the view.
        tip->move(row->title()->mapTo(view, QPoint(0, row->title()->height() + 4)));
        tip->show();
        QObject::connect(view, &QObject::destroyed, [harness] { delete harness; });
        return view;
    });
}

// Puts the menu button and an opened menu side by side in one widget, so that a single render
// shows both.
class OpenMenuHost final : public QWidget {
public:
    OpenMenuHost() {
        setAutoFillBackground(true);
        auto* layout = new QHBoxLayout(this);
        layout->addWidget(new BrowserExtensionMenu(BrowserExtensionMenuArguments{tabs_, BrowserKind::edge}, this));
        layout->addStretch(1);
    }

protected:
    void showEvent(QShowEvent*) override {
        // A widget can be shown more than once; this keeps it to one menu.
        if (findChild<QMenu*>()) return;
        QMenu* opened = ApplicationNativeMenu::build({ApplicationNativeMenu::browserItem()}, {}, this);
        // As a plain child the menu takes part in the layout instead of popping up in its own
        // window.
        opened->setParent(this, Qt::Widget);
        // Position 1 lies between the button and the stretch. The cast holds because the
        // constructor installs this layout.
        static_cast<QHBoxLayout*>(layout())->insertWidget(1, opened);
        opened->show();
    }

private:
    // Already built when the constructor body hands it to the menu button.
    InertBrowserTabSource tabs_;
};

// Renders the button within the panel's list first, then the open menu in a host of its own.
TEST(BrowserTabsRender, ExtensionMenuButtonAndOpenMenu) {
    render("browser-menu", [] {
        auto* harness = new PanelWithTabs();
        BrowserAudioTab radio = tab(1, 0.5);
        radio.title = "Radio";
        harness->report(BrowserKind::edge, {radio});
        QWidget* view = onPanel(harness->open());
        harness->section.release();
        QObject::connect(view, &QObject::destroyed, [harness] { delete harness; });
        return view;
    });
    // The open menu as the button pops it, drawn beside its button. Built once the host has its
    // colours, as a menu takes its view's palette when it opens.
    renderBothSchemes("browser-menu-open", {260, 60}, [] { return new OpenMenuHost(); });
}

}  // namespace
}  // namespace tessaly
