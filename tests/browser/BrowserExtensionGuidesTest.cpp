/*
 * Checks the setup guides for the Chrome and Edge extensions: their status line, steps and copy
 * actions, the parsing of action ids, the English texts and rendered pictures. The fixture writes
 * a snapshot file into a temporary folder and lets a BrowserTabController read it with refresh();
 * a guide asked for afterwards reflects what the controller then knows. Guides are plain values,
 * so a test has to fetch a new one after a change. Time comes from a manual clock, so a connection
 * goes stale only when a test advances it.
 */
#include "BrowserTabFixtures.h"

#include "browser/BrowserTabController.h"
#include "browser/views/BrowserExtensionGuides.h"
#include "design/dialogs/ProductInfoDialogHost.h"
#include "foundation/concurrency/Executor.h"
#include "foundation/l10n/L10n.h"
#include "foundation/settings/SettingsStore.h"

#include "support/RenderSupport.h"

#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace test;
using Guide = ProductInfoDialogConfiguration;
using GuideAction = BrowserExtensionGuides::Action;

// Member order matters here: the controller is built from the clock, the settings, the fakes and
// the executor, and the guides from the controller. Members are constructed top to bottom and
// destroyed in reverse, so whatever is used has to be declared above its user.
class BrowserExtensionGuidesTest : public ::testing::Test {
protected:
    TemporaryDirectory folder;
    ManualClock clock;
    SettingsStore settings;
    FakeRunningBrowsers running;
    FakeSafari safari;
    ManualExecutor mainThread;
    BrowserTabController controller{BrowserTabController::Services{
        clock, settings, [this] { return folder.path(); }, running, safari, mainThread, std::string("com.kovrin.corvexa.dev")}};
    BrowserExtensionGuides guides{controller};

    // The source texts, or the language a render run asks for.
    void SetUp() override { L10n::pinLanguageForTesting(test::testLanguage()); }

    // A snapshot of `browser` written now and read by the controller.
    void reportNow(BrowserKind browser) {
        // The timestamp comes from the same manual clock the controller was given, so the snapshot
        // has age zero at the refresh below.
        const double now = secondsSince1970(clock.wallNow());
        BrowserTabExchange::writeFile(folder / (sessionS + ".snapshot"),
                                      snapshot(sessionS, now, {tab(1)}, browser).encode());
        controller.refresh();
    }
    // Lets the last snapshot grow 40 seconds old without a successor. The file stays in the
    // folder, so the change of status comes from its age and not from its absence.
    void silence() {
        clock.advance(std::chrono::seconds(40));
        controller.refresh();
    }
};

struct StatusShown {
    std::string text;
    bool positive;
    bool disconnected;
};

StatusShown shown(const Guide& guide) { return {guide.status.value_or("<none>"), guide.statusIsPositive, guide.statusIsDisconnected}; }

void expectStatus(const Guide& guide, const StatusShown& expected, const char* when) {
    const StatusShown actual = shown(guide);
    EXPECT_EQ(actual.text, expected.text) << when;
    EXPECT_EQ(actual.positive, expected.positive) << when;
    EXPECT_EQ(actual.disconnected, expected.disconnected) << when;
    EXPECT_TRUE(guide.statusInHeader) << when;
}

TEST_F(BrowserExtensionGuidesTest, ChromiumStatusFollowsTheConnection) {
    // Both browsers run through one fixture, so when Edge starts, Chrome has already reported and
    // gone silent. Edge must still read as never installed, which shows that the status is kept
    // per browser.
    for (BrowserKind browser : {BrowserKind::chrome, BrowserKind::edge}) {
        SCOPED_TRACE(std::string(browser.rawValue()));
        expectStatus(*guides.guide(browser), {"未安装", false, false}, "never seen");
        // Both browsers report under the same session, so Edge's snapshot replaces Chrome's file.
        reportNow(browser);
        expectStatus(*guides.guide(browser), {"已连接", true, false}, "reporting");
        silence();
        expectStatus(*guides.guide(browser), {"未连接", false, true}, "silent");
    }
}

TEST_F(BrowserExtensionGuidesTest, ChromeAndEdgeGuidesCarryTheirStepsAndCopyActions) {
    const struct {
        BrowserKind browser;
        const char* id;
        const char* title;
        const char* address;
        AnalyticsControl folder;
        AnalyticsControl settings;
    } rows[] = {
        {BrowserKind::chrome, "chrome-tab-volume-guide", "Chrome · 浏览器扩展", "chrome://extensions",
         AnalyticsControl::browserChromeFolder, AnalyticsControl::browserChromeSettings},
        {BrowserKind::edge, "edge-tab-volume-guide", "Edge · 浏览器扩展", "edge://extensions",
         AnalyticsControl::browserEdgeFolder, AnalyticsControl::browserEdgeSettings},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        const Guide guide = *guides.guide(row.browser);
        EXPECT_EQ(guide.id, row.id);
        EXPECT_EQ(guide.title, row.title);
        EXPECT_FALSE(guide.link);
        EXPECT_TRUE(guide.statusUsesPlainText);
        EXPECT_FALSE(guide.dismissTitle);
        EXPECT_EQ(guide.dismissAnalytics, AnalyticsControl::infoBodyButton1);
        EXPECT_TRUE(guide.showsDismissButton);
        ASSERT_EQ(guide.actions.size(), 2u);
        // Action ids start with the browser's raw value, as in "chrome-extension-folder".
        // BrowserExtensionGuides::action() parses the same ids back, so a change here has to be
        // made there too.
        const std::string raw(row.browser.rawValue());
        EXPECT_EQ(guide.actions[0], (Guide::Action{raw + "-extension-folder", "复制文件夹路径", row.folder, false, true,
                                                   "安装包路径", "doc.on.doc"}));
        EXPECT_EQ(guide.actions[1], (Guide::Action{raw + "-extension-settings", "复制管理页地址", row.settings, false,
                                                   true, row.address, "doc.on.doc"}));
        // Each inline link sits on a phrase of the message: the address in step 1, the path in step 4.
        EXPECT_EQ(guide.message.find(row.address), guide.message.find("1. ") + std::string_view("1. 在 ").size() +
                                                       row.browser.shortName().size() + std::string_view(" 地址栏粘贴 ").size());
        EXPECT_NE(guide.message.find("粘贴安装包路径"), std::string::npos);
        EXPECT_NE(guide.message.find("Ctrl+L"), std::string::npos);
    }
}

TEST_F(BrowserExtensionGuidesTest, ARefreshedGuideFollowsTheControllerAndLeavesOtherDialogsAlone) {
    // Kept as a copy from before the report, so that the two states can be compared once the
    // controller has moved on.
    const Guide before = *guides.refreshed("chrome-tab-volume-guide");
    reportNow(BrowserKind::chrome);
    const Guide after = *guides.refreshed("chrome-tab-volume-guide");
    EXPECT_EQ(after.id, before.id);
    EXPECT_NE(after, before);
    // refreshed() answers an optional, so these comparisons demand both that a guide exists and
    // that it equals the one built directly.
    EXPECT_EQ(guides.refreshed("chrome-tab-volume-guide"), guides.chromeExtensionGuide());
    EXPECT_EQ(guides.refreshed("edge-tab-volume-guide"), guides.edgeExtensionGuide());
    EXPECT_FALSE(guides.refreshed("website-media-key-guide"));
    EXPECT_FALSE(guides.guide(BrowserKind::brave));
    EXPECT_FALSE(guides.guide(BrowserKind::safari)) << "no guide for a browser that cannot exist here";
    EXPECT_FALSE(guides.refreshed("safari-tab-volume-guide"));
}

TEST(BrowserExtensionGuideActions, IdsNameWhatTheOwnerDoes) {
    using Kind = GuideAction::Kind;
    // An id has to match exactly: a trailing space, an empty id, or a browser without a guide
    // gives no action rather than a near match.
    const struct {
        const char* id;
        std::optional<GuideAction> action;
    } rows[] = {
        {"chrome-extension-folder", GuideAction{Kind::copyFolder, BrowserKind::chrome}},
        {"chrome-extension-settings", GuideAction{Kind::copyExtensionsAddress, BrowserKind::chrome}},
        {"edge-extension-folder", GuideAction{Kind::copyFolder, BrowserKind::edge}},
        {"edge-extension-settings", GuideAction{Kind::copyExtensionsAddress, BrowserKind::edge}},
        {"open-safari-extension-settings", std::nullopt},
        {"brave-extension-folder", std::nullopt},
        {"chrome-extension-folder ", std::nullopt},
        {"reduce-equalizer-range", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(BrowserExtensionGuides::action(row.id), row.action) << row.id;
    EXPECT_EQ(BrowserExtensionGuides::extensionsAddress(BrowserKind::edge), "edge://extensions");
    EXPECT_EQ(BrowserExtensionGuides::extensionsAddress(BrowserKind::chrome), "chrome://extensions");
}

TEST_F(BrowserExtensionGuidesTest, EnglishGuidesKeepTheirLinkedPhrases) {
    // Replaces the language pinned in SetUp(), so this test reads English even when a render run
    // asks for another language.
    L10n::pinLanguageForTesting("en");
    for (BrowserKind browser : {BrowserKind::chrome, BrowserKind::edge}) {
        const Guide guide = *guides.guide(browser);
        SCOPED_TRACE(guide.id);
        EXPECT_EQ(guide.message.find("。"), std::string::npos) << "untranslated message";
        EXPECT_EQ(guide.title.find("扩展"), std::string::npos);
        for (const auto& action : guide.actions) {
            // These bytes lead the UTF-8 form of U+5000 to U+9FFF, where common Chinese characters
            // lie; 复, for example, is E5 A4 8D. Plain English text contains none of them.
            EXPECT_EQ(action.title.find_first_of("\xE5\xE6\xE7\xE8\xE9"), std::string::npos) << action.title;
            if (action.inlineText) {
                // The link is placed by searching the message for this text, so a translation must
                // spell the phrase the same way in both places.
                EXPECT_NE(guide.message.find(*action.inlineText), std::string::npos) << *action.inlineText;
            }
        }
    }
    // The pin is set through a static call and outlives the fixture, so it is put back for tests
    // that do not pin a language themselves.
    L10n::pinLanguageForTesting(L10n::sourceLanguage);
}

// --- Renders

QWidget* guideOverSettings(const Guide& guide) {
    // The window has no parent, so it belongs to the caller. The host is created as its child and
    // goes with it.
    auto* window = new QWidget();
    window->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget();
    content->setAutoFillBackground(true);
    auto* host = new ProductInfoDialogHost(content, {}, window);
    layout->addWidget(host);
    host->presentation().setItem(guide);
    return window;
}

TEST_F(BrowserExtensionGuidesTest, Renders) {
    const auto render = [](const std::string& stem, const Guide& guide) {
        // The callback holds its own copy of the guide and builds a new window whenever it is
        // called, so no widget is shared between renders.
        renderBothSchemes("browser-guide-" + stem, {620, 460}, [guide] { return guideOverSettings(guide); });
    };
    // The two "not installed" pictures have to come before the first report, because nothing later
    // returns the controller to never having seen a browser.
    render("chrome-not-installed", guides.chromeExtensionGuide());
    render("edge-not-installed", guides.edgeExtensionGuide());
    reportNow(BrowserKind::chrome);
    render("chrome-connected", guides.chromeExtensionGuide());
    silence();
    render("chrome-disconnected", guides.chromeExtensionGuide());
    reportNow(BrowserKind::edge);
    render("edge-connected", guides.edgeExtensionGuide());
}

}  // namespace
}  // namespace tessaly
