// The General tab over fakes: the browser-tab request, the browser card, the display, start-up
// and about cards, and the rules behind them.

#include "SettingsFakes.h"

#include "browser/BrowserTabController.h"
#include "browser/views/BrowserExtensionGuides.h"
#include "design/controls/ProductButton.h"
#include "design/controls/ProductLabel.h"
#include "design/controls/ProductSwitch.h"
#include "foundation/l10n/L10n.h"
#include "foundation/SettingsKeys.h"
#include "platform/desktop/workspace/ScriptedWorkspace.h"
#include "platform/desktop/UrlOpener.h"
#include "platform/desktop/workspace/XdgWorkspace.h"
#include "platform/processes/ScriptedProcessInformation.h"
#include "settings/SettingsView.h"
#include "settings/kit/SettingsMenuPicker.h"
#include "settings/kit/SettingsScroll.h"
#include "settings/kit/SettingsSection.h"
#include "settings/kit/SettingsToggleRow.h"
#include "settings/panes/GeneralPaneModel.h"
#include "shell/WindowControllers.h"
#include "support/TestSupport.h"
#include "telemetry/core/AppAnalytics.h"

#include <QScrollBar>

#include <filesystem>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

class RecordingOpener final : public UrlOpener {
public:
    std::vector<std::string> opened;
    bool open(const std::string& url) override {
        opened.push_back(url);
        return true;
    }
};

class GeneralPaneTest : public ::testing::Test {
protected:
    test::SettingsRootHarness harness;
    ScriptedWorkspace workspace;
    RecordingOpener urls;
    std::unique_ptr<SettingsView> view;
    std::vector<std::string> toasts;

    SettingsView& open() { return open(harness.services()); }
    // Replaces the fixture's view. The new view is constructed before the old one is released, so
    // a test that wants them strictly one after the other resets `view` first.
    SettingsView& open(SettingsViewServices services) {
        view = std::make_unique<SettingsView>(std::move(services), harness.paneServices(&workspace, &urls));
        view->resize(SettingsView::idealSize);
        view->show();
        QObject::connect(&view->state(), &SettingsViewState::toastChanged, [this] {
            toasts.push_back(view->state().toastMessage().value_or("<none>"));
        });
        return *view;
    }
    // Looked up on each call because the content changes with the pane; null when the current
    // content is not a scrolling page.
    SettingsScroll* page() { return qobject_cast<SettingsScroll*>(view->paneContent()); }
    QWidget* card(const char* name) { return view->paneContent()->findChild<QWidget*>(name); }
    // Measured in the coordinates of the scrolled widget, not the viewport, so the result does not
    // move with scrolling and can be compared with the scroll bar's value.
    int browserCardTop() { return card("browser-tabs-settings")->mapTo(page()->widget(), QPoint()).y(); }
    std::vector<std::string> browserRows() {
        std::vector<std::string> names;
        auto* rows = card("browserRows");
        // Direct children only: the rows' own labels and buttons would otherwise appear in the
        // list.
        for (QWidget* row : rows->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            names.push_back(row->objectName().toStdString());
        }
        return names;
    }
    // Total since the harness was made, including the refresh on opening the tab; tests that care
    // about one step subtract an earlier reading.
    int refreshes() {
        return int(std::count(harness.browserTabs->calls.begin(), harness.browserTabs->calls.end(), "refresh"));
    }
    // Returns a copy of the identifier, or nullopt with no dialog, so the result stays valid after
    // the dialog is replaced or dismissed.
    std::optional<std::string> shownDialog() {
        const auto& item = view->state().supportDialog().item();
        return item ? std::optional(item->id) : std::nullopt;
    }
};

TEST_F(GeneralPaneTest, BrowserTabRequestScrollsOneTurnLaterAndOpensTheLastGuide) {
    open();
    // Another tab and an unrelated dialog, so the request has both a switch and a dismissal to
    // make.
    view->state().choosePane(SettingsPane::devices);
    view->state().supportDialog().setItem(ProductInfoDialogConfiguration{.id = "other"});

    // Two requests before the run acts: Chrome, then Edge.
    harness.navigation.setBrowserGuide(BrowserKind::chrome);
    // The guide is set before the request number, so it is already in place when the changed
    // number is noticed.
    harness.navigation.setBrowserTabsRequest(1);
    harness.navigation.setBrowserGuide(BrowserKind::edge);
    harness.navigation.setBrowserTabsRequest(2);
    // First stage, at once: the tab switches and the old dialog closes. The scroll and the handled
    // number wait for the scheduler.
    EXPECT_EQ(view->state().selectedPane(), SettingsPane::general);
    EXPECT_EQ(shownDialog(), std::nullopt);
    EXPECT_EQ(page()->verticalScrollBar()->value(), 0);
    EXPECT_EQ(view->state().handledBrowserTabsRequest(), 0);

    const int before = refreshes();
    harness.scheduler.runDue();
    // Without this check a card at the very top would let the scroll comparison pass with no
    // scrolling.
    EXPECT_GT(browserCardTop(), 0);
    // A scroll bar stops at its maximum: with a card at 900 and a maximum of 700, the page would
    // rest at 700.
    EXPECT_EQ(page()->verticalScrollBar()->value(), std::min(browserCardTop(), page()->verticalScrollBar()->maximum()));
    // One run goes from 0 straight to 2, and the guide shown is the later one; the Chrome guide is
    // not shown in between.
    EXPECT_EQ(view->state().handledBrowserTabsRequest(), 2);
    EXPECT_EQ(shownDialog(), std::optional<std::string>("edge-tab-volume-guide"));
    // The guide is used up, so a later request does not inherit it.
    EXPECT_EQ(harness.navigation.browserGuide(), std::nullopt);
    EXPECT_EQ(refreshes() - before, 1);  // the guide's refresh, once

    // Coming back to General later neither scrolls nor opens a guide.
    view->state().supportDialog().dismiss();
    view->state().choosePane(SettingsPane::sound);
    view->state().choosePane(SettingsPane::general);
    // Gives a wrongly repeated request the chance to act; request 2 is already marked as handled,
    // so nothing happens.
    harness.scheduler.runDue();
    EXPECT_EQ(page()->verticalScrollBar()->value(), 0);
    EXPECT_EQ(shownDialog(), std::nullopt);
}

TEST_F(GeneralPaneTest, BraveRequestRefreshesWithoutAGuideAndAPlainRequestOnlyScrolls) {
    open();
    harness.navigation.setBrowserGuide(BrowserKind::brave);
    harness.navigation.setBrowserTabsRequest(1);
    int before = refreshes();
    harness.scheduler.runDue();
    // Brave has no guide to open, but naming it still causes one refresh and is used up like the
    // others.
    EXPECT_EQ(refreshes() - before, 1);
    EXPECT_EQ(harness.navigation.browserGuide(), std::nullopt);
    EXPECT_EQ(shownDialog(), std::nullopt);

    // Back to the top, so that the second request's scroll can be told from the first one's.
    page()->verticalScrollBar()->setValue(0);
    harness.navigation.setBrowserGuide(std::nullopt);
    harness.navigation.setBrowserTabsRequest(2);
    before = refreshes();
    harness.scheduler.runDue();
    EXPECT_GT(page()->verticalScrollBar()->value(), 0);
    // A request without a browser leaves the count as it was: the refresh belongs to the named
    // browser, not to the scroll.
    EXPECT_EQ(refreshes(), before);
    EXPECT_EQ(shownDialog(), std::nullopt);
}

TEST_F(GeneralPaneTest, AWindowOpenedForTheBrowserTabsScrollsOnceAndAReopenedOneStaysAtTheTop) {
    // The window controller calls this factory for the view it shows; the view gets the window's
    // parent and the same harness services.
    SettingsWindowController windows(harness.navigation, [this](QWidget* parent) {
        return new SettingsView(harness.services(), harness.paneServices(&workspace, &urls), parent);
    });
    windows.show(true, BrowserKind::chrome);
    // Finds the page anew at each call, because the window that is open at the end need not hold
    // the earlier view.
    auto pageOf = [&] {
        return qobject_cast<SettingsScroll*>(windows.window()->findChild<SettingsView*>()->paneContent());
    };
    harness.scheduler.runDue();
    EXPECT_GT(pageOf()->verticalScrollBar()->value(), 0);
    EXPECT_EQ(windows.window()->findChild<SettingsView*>()->state().supportDialog().item()->id, "chrome-tab-volume-guide");

    windows.window()->close();
    // Objects released with deleteLater() normally wait for an event loop, which this test does
    // not run. Delivering those events by hand finishes the close before the window is shown
    // again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Shown without the browser-tab arguments: the earlier request must neither scroll the new
    // view nor open its guide again.
    windows.show();
    harness.scheduler.runDue();
    EXPECT_EQ(pageOf()->verticalScrollBar()->value(), 0);
    EXPECT_FALSE(windows.window()->findChild<SettingsView*>()->state().supportDialog().isPresented());
}

// One input set for the listing rule: the connected browsers, the installed application ids and
// the expected list in display order.
struct ListingCase {
    // Becomes part of the generated test name, so it has to be unique and without spaces.
    const char* name;
    std::set<BrowserKind> connected;
    std::vector<std::string> installed;
    std::vector<BrowserKind> listed;
};

class BrowserListingTest : public ::testing::TestWithParam<ListingCase> {};

TEST_P(BrowserListingTest, ListsThePresentChromiumBrowsersAndNeverSafari) {
    const ListingCase& c = GetParam();
    // The rule receives the installed check as a function, so no workspace is needed here.
    EXPECT_EQ(GeneralPaneModel::listedBrowsers(c.connected,
                                               [&](const std::string& bundleID) {
                                                   return std::find(c.installed.begin(), c.installed.end(), bundleID) !=
                                                          c.installed.end();
                                               }),
              c.listed);
}

// Being connected or being installed is enough on its own. In "Both", Chrome is connected and Edge
// only installed, and both are listed; Safari and Brave stay out even when they are both connected
// and installed.
INSTANTIATE_TEST_SUITE_P(
    Browsers, BrowserListingTest,
    ::testing::Values(ListingCase{"NothingPresent", {}, {}, {}},
                      ListingCase{"SafariNever", {BrowserKind::safari}, {"com.apple.Safari"}, {}},
                      ListingCase{"EdgeConnectedNotInstalled", {BrowserKind::edge}, {}, {BrowserKind::edge}},
                      ListingCase{"ChromeInstalled", {}, {"com.google.Chrome"}, {BrowserKind::chrome}},
                      ListingCase{"ChromiumSnapInstalled", {}, {"chromium_chromium"}, {BrowserKind::chrome}},
                      ListingCase{"BraveNever", {BrowserKind::brave}, {"com.brave.Browser"}, {}},
                      ListingCase{"Both", {BrowserKind::chrome}, {"com.microsoft.edgemac"},
                                  {BrowserKind::chrome, BrowserKind::edge}}),
    [](const auto& info) { return std::string(info.param.name); });

// Before any pairing the card lists a browser found among the desktop entries, under whichever
// id its package gives the entry: the distribution's, the vendor's, Flatpak's, a snap's. Brave is
// never offered, nor is a browser that cannot exist here.
TEST_F(GeneralPaneTest, BrowsersInstalledUnderTheirLinuxDesktopIDsAreListedWithTheirGuide) {
    // Pairs the name of one desktop entry with the row names expected from it; an empty list means
    // that no row appears.
    struct Spelling {
        const char* desktopID;
        std::vector<std::string> rows;
    };
    const std::vector<std::string> chrome{"chrome"};
    const std::vector<std::string> edge{"edge"};
    for (const Spelling& c : {Spelling{"chromium", chrome}, Spelling{"google-chrome", chrome},
                              Spelling{"com.google.Chrome", chrome}, Spelling{"org.chromium.Chromium", chrome},
                              Spelling{"chromium_chromium", chrome}, Spelling{"microsoft-edge", edge},
                              Spelling{"com.microsoft.Edge", edge}, Spelling{"brave-browser", {}},
                              Spelling{"firefox-esr", {}}}) {
        SCOPED_TRACE(c.desktopID);
        // A fresh data folder per spelling, so an entry from an earlier round cannot be found
        // again.
        test::TemporaryDirectory data;
        std::filesystem::create_directories(data / "applications");
        // The contents are the same each time, so only the file name, which is the desktop id, can
        // decide the row.
        test::writeText(data / "applications" / (std::string(c.desktopID) + ".desktop"),
                        "[Desktop Entry]\nType=Application\nName=Browser\nExec=/usr/bin/browser %U\n");
        ScriptedProcessInformation processes;
        XdgWorkspace desktop({data.path()}, processes);
        // Built by hand, since open() would pass the scripted workspace and not the one reading
        // this folder.
        view = std::make_unique<SettingsView>(harness.services(), harness.paneServices(&desktop, &urls));
        view->resize(SettingsView::idealSize);
        view->show();
        EXPECT_EQ(browserRows(), c.rows);
        if (!c.rows.empty()) {
            // The row name also begins the guide's identifier: "edge" leads to
            // "edge-tab-volume-guide".
            const std::string& browser = c.rows.back();
            card(browser.c_str())->findChild<ProductButton*>()->click();
            EXPECT_EQ(shownDialog(), std::optional<std::string>(browser + "-tab-volume-guide"));
        }
        // The workspace and its folder are local to this round while `view` belongs to the
        // fixture, so the view has to go first.
        view.reset();
    }
}

TEST_F(GeneralPaneTest, BrowserCardFollowsTheControllerWhileOnScreen) {
    workspace.registerApplication("com.google.Chrome", "/usr/share/applications/google-chrome.desktop");
    open();
    EXPECT_EQ(browserRows(), (std::vector<std::string>{"chrome"}));
    // The application is registered, yet the mark is shown: it goes away only once the browser is
    // connected, below.
    EXPECT_NE(card("chrome")->findChild<QWidget*>("notInstalled"), nullptr);
    EXPECT_EQ(refreshes(), 1);  // at once

    // The Chrome guide from its row, then Chrome connects: the open guide shows it in place.
    card("chrome")->findChild<ProductButton*>()->click();
    ASSERT_EQ(shownDialog(), std::optional<std::string>("chrome-tab-volume-guide"));
    // The dialog stays open and is not asked for again; its status changes in place, and the row
    // loses its mark.
    harness.browserTabs->setConnected({BrowserKind::chrome});
    EXPECT_EQ(view->state().supportDialog().item()->status, std::optional<std::string>(L10n::text("已连接")));
    EXPECT_EQ(card("chrome")->findChild<QWidget*>("notInstalled"), nullptr);

    // Safari answers every 3 s after its previous answer; only a change is stored.
    ASSERT_EQ(harness.browserTabs->safariReads.size(), 1u);
    // The same answer twice reaches the setter once, because the second one equals what is already
    // stored.
    harness.browserTabs->safariReads.back()(true);
    harness.browserTabs->safariReads.back()(true);
    EXPECT_EQ(std::count(harness.browserTabs->calls.begin(), harness.browserTabs->calls.end(), "setSafariExtensionEnabled"), 1);

    // Failures: each new identifier with a message is toasted.
    harness.browserTabs->fail("浏览器连接不可用，请重试。");
    harness.browserTabs->fail("浏览器连接不可用，请重试。");
    harness.browserTabs->error.reset();
    harness.browserTabs->errorIdentifier = "new";
    Q_EMIT harness.browserTabs->changed();
    EXPECT_EQ(toasts, (std::vector<std::string>{"浏览器连接不可用，请重试。", "浏览器连接不可用，请重试。"}));

    // Completes the first three-second wait, which brings the second refresh.
    harness.scheduler.advance(std::chrono::seconds(3));
    EXPECT_EQ(refreshes(), 2);
    // Leaving the tab stops the rounds; coming back refreshes at once.
    view->state().choosePane(SettingsPane::sound);
    // Nine seconds would be three more rounds if the timer still ran; the count stays at 2.
    harness.scheduler.advance(std::chrono::seconds(9));
    EXPECT_EQ(refreshes(), 2);
    view->state().choosePane(SettingsPane::general);
    EXPECT_EQ(refreshes(), 3);
}

TEST_F(GeneralPaneTest, ChromeRowOpensTheControllersOwnGuide) {
    // The window's browser tabs as the app makes them, over a real controller.
    workspace.registerApplication("com.google.Chrome", "/usr/share/applications/google-chrome.desktop");
    // Only observes the controller; the view's browser tabs own it, so the pointer is good as long
    // as the view is.
    const BrowserTabController* controller = nullptr;
    SettingsViewServices services = harness.services();
    services.makeBrowserTabs = [&controller] {
        auto made = std::make_unique<BrowserTabController>(std::vector<BrowserTabSource::Entry>{},
                                                           std::set<BrowserKind>{}, std::nullopt);
        // Read before the move, after which `made` is null.
        controller = made.get();
        return SettingsBrowserTabs::over(std::move(made));
    };
    open(std::move(services));
    // Also proves that opening the view called the factory, which is what fills the pointer.
    ASSERT_NE(controller, nullptr);

    card("chrome")->findChild<ProductButton*>()->click();
    const auto& shown = view->state().supportDialog().item();
    ASSERT_TRUE(shown.has_value());
    // Compares the whole dialog with a guide built separately from the same controller, so a
    // difference in any compared field fails.
    EXPECT_EQ(*shown, BrowserExtensionGuides(*controller).chromeExtensionGuide());
    EXPECT_EQ(shown->status, std::optional<std::string>(L10n::text("未安装")));

    // The guide's own copy action is carried out by the window.
    view->state().supportDialog().select("chrome-extension-settings");
    EXPECT_EQ(harness.clipboard, std::vector<std::string>{"chrome://extensions"});
    EXPECT_EQ(toasts, std::vector<std::string>{L10n::text("已复制")});
}

TEST_F(GeneralPaneTest, DisplayCardShowsStoredChoicesAndStoresChanges) {
    ScopedRecordingAnalytics recording;
    open();
    // Nothing stored: dark, as for any text that names no theme.
    auto* appearance = view->findChild<SettingsMenuLabel*>("appearancePicker");
    EXPECT_EQ(appearance->text(), L10n::qtext("深色"));
    // A text that is no theme name falls back to dark instead of failing.
    harness.defaults.set("appTheme", SettingsValue(std::string("blue")));
    EXPECT_EQ(selectedAppTheme(harness.defaults), AppTheme::dark);

    // A template class cannot carry Q_OBJECT, so the lookup goes through its base and the cast is
    // unchecked. It holds only while "languagePicker" is a picker of AppLanguage.
    auto* language = static_cast<SettingsMenuPicker<AppLanguage>*>(view->findChild<SettingsMenuLabel*>("languagePicker"));
    EXPECT_EQ(language->text(), L10n::qtext("跟随系统"));
    // Triggering the current choice is no change: no record and no restart alert.
    language->actions()[0]->trigger();  // the language already chosen
    EXPECT_TRUE(recording->interactions().empty());
    EXPECT_FALSE(view->state().isLanguageRestartAlertPresented());

    language->actions()[4]->trigger();  // 日本語
    // The choice is stored at once, before the alert has been answered.
    EXPECT_EQ(harness.defaults.stringValue("selectedAppLanguage"), std::optional<std::string>("ja"));
    EXPECT_TRUE(view->state().isLanguageRestartAlertPresented());
    EXPECT_EQ(language->text(), QStringLiteral("日本語"));
    // Declining the restart keeps the stored language and is recorded as an interaction of its
    // own.
    view->state().answerLanguageRestartAlert(false);
    language->actions()[0]->trigger();  // 跟随系统
    EXPECT_EQ(harness.defaults.stringValue("selectedAppLanguage"), std::optional<std::string>("system"));
    EXPECT_FALSE(harness.defaults.contains("AppleLanguages"));
    // Choice, answer, choice: three entries in that order. The first trigger, on the language
    // already chosen, is absent.
    EXPECT_EQ(recording->interactions(), (std::vector<AnalyticsControl>{AnalyticsControl::settingsGeneralDisplaySectionPicker2,
                                                                        AnalyticsControl::settingsBodyButton1,
                                                                        AnalyticsControl::settingsGeneralDisplaySectionPicker2}));
    EXPECT_TRUE(view->state().isLanguageRestartAlertPresented());
}

TEST_F(GeneralPaneTest, LoginSwitchShowsTheStateReachedAndReopenOpensTheSetup) {
    ScopedRecordingAnalytics recording;
    open();
    // Makes the login item report "off" even after a request to turn it on.
    harness.audio.loginReports = false;  // registered but not enabled
    // Picked by position among the toggle rows; the title check below stops the test if the order
    // changes.
    auto* startup = page()->findChildren<SettingsToggleRow*>()[2];
    ASSERT_EQ(startup->titleLabel()->text(), L10n::qtext("登录时启动"));
    startup->toggle()->click();
    EXPECT_FALSE(startup->toggle()->isChecked());
    // The toast follows the state reached, "off", although the request in the next line was for
    // "on".
    EXPECT_EQ(toasts, std::vector<std::string>{"已关闭登录时启动"});
    EXPECT_EQ(harness.audio.calls, std::vector<std::string>{"setLaunchAtLoginEnabled true"});
    EXPECT_EQ(recording->interactions(), std::vector<AnalyticsControl>{AnalyticsControl::settingsGeneralStartupSectionsettingToggle3});

    for (ProductButton* button : view->findChildren<ProductButton*>()) {
        // No count is kept here; the single reopen expected below fails if no button matched or if
        // two did.
        if (button->text() == L10n::qlocalizable("重新打开")) button->click();
    }
    EXPECT_EQ(harness.onboardingReopens, 1);
}

// A row leading to an address that does not exist (the .invalid placeholders of a build whose
// project configured no hosts) is not shown; a configured rating page shows its row.
TEST_F(GeneralPaneTest, RatingAndWebsiteRowsHideWhileTheirAddressesArePlaceholders) {
    // Searches the view that is open at the time of the call, so the same check serves both views.
    const auto rateShown = [this] {
        for (ProductButton* button : view->findChildren<ProductButton*>()) {
            if (button->text() == L10n::qlocalizable("前往评分")) return true;
        }
        return false;
    };
    harness.general.webHost = "tessaly.invalid";
    open();
    EXPECT_EQ(view->findChild<QAbstractButton*>("website"), nullptr);
    EXPECT_FALSE(rateShown()) << "the default rating page is a placeholder";
    // The first view is gone before the addresses change, so the second half looks at a newly
    // built tab.
    view.reset();

    harness.general.webHost = "example.org";
    // The two rows have separate sources: the website row follows the web host, the rating row
    // this stored address.
    harness.defaults.set("reviewPrompt.reviewPageURL.v1", SettingsValue(std::string("https://example.org/rate")));
    open();
    EXPECT_NE(view->findChild<QAbstractButton*>("website"), nullptr);
    EXPECT_TRUE(rateShown());
}

TEST_F(GeneralPaneTest, AboutCardShowsVersionAndOpensTheProductPage) {
    open();
    EXPECT_EQ(view->findChild<QLabel*>("appVersion")->text(), QStringLiteral("2.1 (45)"));
    // The click ends in RecordingOpener, so the address can be compared without starting a
    // browser.
    view->findChild<QAbstractButton*>("website")->click();
    EXPECT_EQ(urls.opened, std::vector<std::string>{"https://example.org/app/tessaly"});
}

// Absent and empty are kept apart in the input, because the rule has to cope with both.
struct VersionCase {
    std::optional<std::string> version, build;
    std::string shown;
};

TEST(GeneralPaneModelTest, VersionAndCopyright) {
    // A missing version is shown as a dash, while a missing or empty build drops the parentheses:
    // "2.1" with "" gives "2.1", not "2.1 ()".
    for (const VersionCase& c : {VersionCase{"2.1", "45", "2.1 (45)"}, VersionCase{"2.1", "", "2.1"},
                                 VersionCase{std::nullopt, "45", "— (45)"}, VersionCase{"2.1", std::nullopt, "2.1"}}) {
        EXPECT_EQ(GeneralPaneModel::appVersion(BundleInfo{.shortVersion = c.version, .build = c.build}), c.shown);
    }
    EXPECT_EQ(GeneralPaneModel::appCopyright(BundleInfo{.copyright = ""}), "");
    EXPECT_FALSE(GeneralPaneModel::appCopyright(BundleInfo{}).empty());
}

}  // namespace
}  // namespace tessaly
