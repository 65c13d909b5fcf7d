/*
 * Checks the info dialog from its plain data up to real clicks and key presses. A configuration
 * holds the message, status and actions; actions with inline text become links in the message and
 * the others become buttons. A presentation holds the configuration on show and reports the id of
 * a chosen action. The host joins these over a content widget: it shows a card, shields what lies
 * beneath and restores the window afterwards. Cards come and go in transitions, so host tests call
 * finishTransitions() before checking the end state.
 */
#include "telemetry/core/AppAnalytics.h"
#include "design/controls/ProductButton.h"
#include "design/dialogs/ProductInfoDialog.h"
#include "design/dialogs/ProductInfoDialogHost.h"
#include "design/dialogs/ProductInfoLinkedMessage.h"
#include "foundation/l10n/L10n.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using Configuration = ProductInfoDialogConfiguration;
using Action = Configuration::Action;
using LinkRange = ProductInfoLinkedMessage::LinkRange;

// Builds an action that appears as a link inside the message. It keeps the dialog open, so
// choosing it does not take the message away from the reader.
Action inlineAction(std::string id, std::string text, std::optional<std::string> symbol = std::nullopt) {
    return {.id = std::move(id), .title = "Copy", .analytics = AnalyticsControl::browserChromeFolder,
            .keepsDialogOpen = true, .inlineText = std::move(text), .inlineSystemImage = std::move(symbol)};
}

// The order matters, since the tests reach the actions by index: 0 and 1 are inline links, and 2
// is the only one left as a button. Each call returns a new value that a test may alter freely.
Configuration guide() {
    return {.id = "chrome-guide",
            .title = "安装 Chrome 扩展",
            .message = "打开安装包路径，再打开 chrome://extensions 并选择安装包路径。",
            .actions = {inlineAction("folder", "安装包路径", "doc.on.doc"),
                        inlineAction("settings", "chrome://extensions", "doc.on.doc"),
                        {.id = "done", .title = "完成", .analytics = AnalyticsControl::browserTabsSettings,
                         .isProminent = true}},
            .dismissAnalytics = AnalyticsControl::infoBodyButton1};
}

TEST(ProductInfoDialogConfiguration, ComparesEveryField) {
    const Configuration base = guide();
    // Each copy below departs from the base in one respect: a flag inside an action, the order of
    // the actions, and a status that is set where the base has none.
    Configuration keepsOpen = base;
    keepsOpen.actions[2].keepsDialogOpen = true;
    Configuration reordered = base;
    std::swap(reordered.actions[0], reordered.actions[1]);
    Configuration emptyStatus = base;
    emptyStatus.status = "";
    EXPECT_EQ(base, guide());
    EXPECT_NE(base, keepsOpen);
    EXPECT_NE(base, reordered);
    EXPECT_NE(base, emptyStatus);
}

TEST(ProductInfoLinkedMessage, LinksTheFirstOccurrenceOfEachInlineText) {
    // "打开安装包路径，再打开 chrome://extensions 并选择安装包路径。": the first 安装包路径 is at 2.
    const auto ranges = ProductInfoLinkedMessage::linkRanges(guide());
    EXPECT_EQ(ranges, (std::vector<LinkRange>{{0, 2, 5}, {1, 12, 19}}));

    Configuration missing = guide();
    // Neither a text that the message lacks nor an action with a symbol but no inline text yields
    // a range; the other links are unaffected.
    missing.actions[1].inlineText = "edge://extensions";
    missing.actions.push_back({.id = "symbolOnly", .title = "x", .inlineSystemImage = "link"});
    EXPECT_EQ(ProductInfoLinkedMessage::linkRanges(missing), (std::vector<LinkRange>{{0, 2, 5}}));

    // Positions count UTF-16 units: an emoji before the link takes two.
    Configuration wide{.id = "w", .message = "😀 点这里", .actions = {inlineAction("a", "这里")}};
    // The emoji takes 0 and 1, the space 2 and 点 3, so the link starts at 4.
    EXPECT_EQ(ProductInfoLinkedMessage::linkRanges(wide), (std::vector<LinkRange>{{0, 4, 2}}));
}

TEST(ProductInfoLinkedMessage, ALaterLinkNeverMovesAnEarlierOne) {
    // The second action's text comes first in the message; symbols after both links.
    Configuration configuration{.id = "two",
                                .message = "先点乙，再点甲。",
                                .actions = {inlineAction("a", "甲", "doc.on.doc"), inlineAction("b", "乙", "link")}};
    // Runs follow the message from left to right, while the number in a run is the action's index;
    // 乙 therefore comes first although it carries 1.
    const auto runs = ProductInfoLinkedMessage::runs(configuration, true);
    using Run = ProductInfoLinkedMessage::Run;
    // A no-break space keeps the symbol on the same line as the last word of its link.
    const QString nbsp(QChar(0x00A0));
    const std::vector<Run> expected = {
        {"先点", std::nullopt, {}}, {"乙", 1u, {}},   {nbsp, 1u, {}}, {"", 1u, "link"},
        {"，再点", std::nullopt, {}}, {"甲", 0u, {}}, {nbsp, 0u, {}}, {"", 0u, "doc.on.doc"},
        {"。", std::nullopt, {}},
    };
    EXPECT_EQ(runs, expected);
    // Positions refer to the plain message: 甲 stays at 6 although runs() puts a space and a symbol
    // after 乙.
    EXPECT_EQ(ProductInfoLinkedMessage::linkRanges(configuration), (std::vector<LinkRange>{{1, 2, 1}, {0, 6, 1}}));
    // Without symbols the text is the message itself; an unknown symbol shows nothing.
    configuration.actions[1].inlineSystemImage = "no.such.symbol";
    QString text;
    // Skips the runs of action 0, which is why 甲 is absent from the expected text. For action 1
    // the unknown symbol must leave no stray space behind 乙.
    for (const auto& run : ProductInfoLinkedMessage::runs(configuration, true)) {
        if (!run.action || *run.action == 1) text += run.text;
    }
    EXPECT_EQ(text, "先点乙，再点。");

    // A word straight after a symbol is set off from it by a space outside the link.
    Configuration word{.id = "word", .message = "粘贴甲并回车", .actions = {inlineAction("a", "甲", "doc.on.doc")}};
    // The last space carries no action, so it is not part of the link. In the case above,
    // punctuation follows each symbol and no such space is added.
    const std::vector<Run> spaced = {{"粘贴", std::nullopt, {}}, {"甲", 0u, {}},       {nbsp, 0u, {}},
                                     {"", 0u, "doc.on.doc"},     {nbsp, std::nullopt, {}}, {"并回车", std::nullopt, {}}};
    EXPECT_EQ(ProductInfoLinkedMessage::runs(word, true), spaced);
}

TEST(ProductInfoLinkedMessage, LinkAddressesMatchActionsExactly) {
    const auto configuration = guide();
    // An address is the fixed prefix followed by the action's id, and the lookup below has to
    // reverse exactly this form.
    EXPECT_EQ(ProductInfoLinkedMessage::linkAddress("folder"), "brivane-action://folder");
    struct Row {
        const char* address;
        const char* action;
    };
    const Row rows[] = {
        {"brivane-action://folder", "folder"},
        {"brivane-action://Folder", nullptr},  // compared as written, not lower-cased
        {"brivane-action://done", nullptr},    // a button, not an inline link
        {"https://folder", nullptr},
        {"brivane-action:/folder", nullptr},
        {"", nullptr},
    };
    for (const auto& row : rows) {
        const auto* action = ProductInfoLinkedMessage::actionForLink(configuration, row.address);
        // A missing action is written as "(none)" on both sides, so that neither null pointer is
        // read.
        EXPECT_EQ(action ? action->id : "(none)", row.action ? row.action : "(none)") << row.address;
    }
}

TEST(ProductInfoLinkedMessage, ClickIsAPressAndReleaseOnOneLinkWithinFourPoints) {
    const std::optional<std::string> link = "brivane-action://a";
    const std::optional<std::string> other = "brivane-action://b";
    struct Row {
        const char* name;
        std::optional<std::string> pressed;
        bool drag;
        QPointF release;
        std::optional<std::string> released;
        bool clicks;
    };
    // The press is at (10, 10) and the release must be less than 4 away in a straight line. 2.82
    // along both axes is about 3.99 and counts; exactly 4 does not.
    const Row rows[] = {
        {"same point", link, false, {10, 10}, link, true},
        {"3 points away", link, false, {13, 10}, link, true},
        {"3.99 points diagonal", link, false, {12.82, 12.82}, link, true},
        {"4 points away", link, false, {14, 10}, link, false},
        {"another link", link, false, {10, 10}, other, false},
        {"after a drag", link, true, {10, 10}, link, false},
        {"pressed beside the text", std::nullopt, false, {10, 10}, std::nullopt, false},
    };
    for (const auto& row : rows) {
        ProductInfoLinkedMessage::ClickTracker tracker;
        tracker.press({10, 10}, row.pressed);
        // A drag rules the click out for good, even when the release comes back to the point of
        // the press.
        if (row.drag) tracker.drag();
        EXPECT_EQ(tracker.release(row.release, row.released).has_value(), row.clicks) << row.name;
        // The first release clears the press whether or not it was a click, so a second one at the
        // same spot yields nothing.
        EXPECT_FALSE(tracker.release({10, 10}, row.pressed).has_value()) << row.name << ": back to idle";
    }
}

TEST(ProductInfoLinkedMessage, ClickingALinkRecordsAndSelectsOnce) {
    ScopedRecordingAnalytics recording;
    std::vector<std::string> selected;
    ProductInfoLinkedMessage message(guide(), [&](const std::string& id) { selected.push_back(id); });
    // The widget is never shown, so it must be given a size by hand before points on its text can
    // be found.
    message.resize(300, message.heightForWidth(300));

    // Find a point on the first link by scanning the first line.
    QPoint onLink;
    // isNull() is true only for (0, 0). A found point has a y of 8, so the loop ends at the first
    // hit, and the extra 2 steps inside the edge of the link.
    for (int x = 0; x < 300 && onLink.isNull(); ++x) {
        if (message.linkAt(QPointF(x, 8)) == "brivane-action://folder") onLink = QPoint(x + 2, 8);
    }
    ASSERT_FALSE(onLink.isNull());
    EXPECT_FALSE(message.linkAt(QPointF(299, message.height() - 2)).has_value());  // past the text's end

    QTest::mouseClick(&message, Qt::LeftButton, {}, onLink);
    QTest::mousePress(&message, Qt::LeftButton, {}, onLink);
    QTest::mouseRelease(&message, Qt::LeftButton, {}, onLink + QPoint(0, 40));  // released far away
    // Only the first press and release pair counts; the second ends 40 below the link and adds
    // neither a selection nor a record.
    EXPECT_EQ(selected, std::vector<std::string>{"folder"});
    EXPECT_EQ(recording->interactions(), std::vector{AnalyticsControl::browserChromeFolder});
}

TEST(ProductInfoLinkedMessage, RebuildsOnlyOnChangeAndSizesForAWidth) {
    auto configuration = guide();
    ProductInfoLinkedMessage message(configuration, {});
    // Building the widget renders once, so the counts below start from 1.
    EXPECT_EQ(message.renderCount(), 1);
    configuration.title = "another title";  // not read by the message
    message.setConfiguration(configuration);
    EXPECT_EQ(message.renderCount(), 1);
    // Unlike the dialog's title, an action's title is used by the message, so changing it must
    // render again.
    configuration.actions[0].title = "Copy path";  // the tool tip changes
    message.setConfiguration(configuration);
    EXPECT_EQ(message.renderCount(), 2);

    // The narrower width wraps the same text onto more lines and so needs more height.
    const auto narrow = message.heightFor(120);
    const auto wide = message.heightFor(300);
    ASSERT_TRUE(narrow && wide);
    EXPECT_GT(*narrow, *wide);
    EXPECT_GT(*wide, 0);
    // A width that is zero, negative, infinite or not a number has no height at all, which is
    // reported as nullopt and not as 0.
    for (qreal width : {0.0, -5.0, std::numeric_limits<qreal>::infinity(), std::numeric_limits<qreal>::quiet_NaN()}) {
        EXPECT_FALSE(message.heightFor(width).has_value()) << width;
    }
}

TEST(ProductInfoDialog, StatusShowsByPlace) {
    using Tone = ProductInfoDialog::StatusAppearance::Tone;
    struct Row {
        const char* name;
        bool inHeader, positive, disconnected, plain;
        const char* symbol;  // nullptr: not shown in that place
        Tone tone;
    };
    // In the header, disconnected outranks positive, and a status that is neither is a warning.
    // The plain text flag does not remove the symbol here.
    const Row header[] = {
        {"disconnected wins", true, true, true, false, "link", Tone::secondary},
        {"positive", true, true, false, true, "checkmark.circle.fill", Tone::success},
        {"warning", true, false, false, false, "exclamationmark.triangle.fill", Tone::warning},
    };
    // In a row, disconnected is ignored and a status that is not positive is merely secondary,
    // never a warning. Plain text drops the symbol but keeps the tone.
    const Row row[] = {
        {"disconnected plays no part", false, false, true, false, "circle", Tone::secondary},
        {"positive", false, true, false, false, "checkmark.circle.fill", Tone::success},
        {"not positive is secondary", false, false, false, false, "circle", Tone::secondary},
        {"plain text", false, true, false, true, "", Tone::success},
    };
    // Spans let the two tables, of three and four rows, go through the same loop.
    for (const auto& [place, rows] : {std::pair{"header", std::span<const Row>(header)}, std::pair{"row", std::span<const Row>(row)}}) {
        for (const auto& r : rows) {
            Configuration configuration{.id = "s", .status = "已授权", .statusIsPositive = r.positive,
                                        .statusIsDisconnected = r.disconnected, .statusInHeader = r.inHeader,
                                        .statusUsesPlainText = r.plain};
            auto inHeader = ProductInfoDialog::headerStatus(configuration);
            auto inRow = ProductInfoDialog::rowStatus(configuration);
            auto shown = r.inHeader ? inHeader : inRow;
            ASSERT_TRUE(shown) << place << ": " << r.name;
            // A status appears in one place only, so the other one must return nothing.
            EXPECT_FALSE(r.inHeader ? inRow : inHeader) << place << ": " << r.name;
            EXPECT_EQ(shown->symbol, r.symbol) << place << ": " << r.name;
            // The slash needs both conditions: disconnected in a row leaves the symbol as it is.
            EXPECT_EQ(shown->slashed, r.disconnected && r.inHeader) << place << ": " << r.name;
            EXPECT_EQ(shown->tone, r.tone) << place << ": " << r.name;
            EXPECT_EQ(shown->text, "已授权");
        }
    }
    // Asking for the header place shows nothing as long as no status is set.
    EXPECT_FALSE(ProductInfoDialog::headerStatus(Configuration{.statusInHeader = true}));
    // Indices point into the full list of actions; 0 and 1 are left out because they are inline
    // links.
    EXPECT_EQ(ProductInfoDialog::buttonActions(guide()), std::vector<std::size_t>{2});
}

TEST(ProductInfoDialogPresentation, ChoosingClosesUnlessTheActionKeepsTheDialogOpen) {
    // The flag is read inside the handler, which tells closing before the call apart from closing
    // after it.
    std::vector<std::pair<std::string, bool>> handled;  // action, presented while handling
    ProductInfoDialogPresentation presentation;
    presentation.setOnAction([&](const std::string& id) {
        handled.emplace_back(id, presentation.isPresented());
        // Presents a new dialog from within the handler. If select() closed only after calling it,
        // this new item would be wiped out.
        if (id == "next") presentation.setItem(Configuration{.id = "second"});
    });
    auto configuration = guide();
    // Repeats an id with the opposite setting, to show that the lookup stops at the first match.
    configuration.actions.push_back({.id = "folder", .title = "duplicate", .keepsDialogOpen = false});
    configuration.actions.push_back({.id = "next", .title = "Next"});
    presentation.setItem(configuration);

    presentation.select("folder");  // the first action with this id keeps the dialog open
    EXPECT_TRUE(presentation.isPresented());
    presentation.select("next");  // closes first, so the handler's new dialog shows
    EXPECT_EQ(presentation.item()->id, "second");
    // An id that matches no action is still reported, and the dialog closes since nothing asks for
    // it to stay open.
    presentation.select("unknown");
    EXPECT_FALSE(presentation.isPresented());
    EXPECT_EQ(handled, (std::vector<std::pair<std::string, bool>>{{"folder", true}, {"next", false}, {"unknown", false}}));

    presentation.setItem(guide());
    // dismiss() closes without calling the handler, so the count stays at 3.
    presentation.dismiss();
    EXPECT_FALSE(presentation.isPresented());
    EXPECT_EQ(handled.size(), 3u);  // closing is no action
}

// Sets up an active window filled by a host, whose content holds one button. Chosen action ids and
// opened addresses are gathered in lists, so each test can check what came out of the host and in
// which order.
class InfoDialogHostTest : public ::testing::Test {
protected:
    InfoDialogHostTest() {
        window.resize(640, 420);
        auto* layout = new QVBoxLayout(&window);
        // Without margins the content starts at the window's corner, so the button's coordinates
        // hold for clicks on the window too.
        layout->setContentsMargins(0, 0, 0, 0);
        auto* content = new QWidget();
        contentButton = new QPushButton("content", content);
        contentButton->setGeometry(20, 20, 120, 30);
        host = new ProductInfoDialogHost(content, [this](const std::string& id) { actions.push_back(id); });
        // Replaces the opening of links, so an address ends up in the list.
        host->setOpenAddress([this](const std::string& address) { opened.push_back(address); });
        layout->addWidget(host);
        window.show();
        QApplication::setActiveWindow(&window);
        // A constructor cannot use ASSERT_TRUE, which returns from the function on failure.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // Ends with the card fully in place, or updated, so a test can look at it at once.
    void present(const Configuration& configuration) {
        host->presentation().setItem(configuration);
        host->finishTransitions();
    }

    // Declared before the window, so recording starts before the widgets exist and stops only
    // after they are gone.
    ScopedRecordingAnalytics recording;
    QWidget window;
    QPushButton* contentButton;
    // Belongs to the window through its layout; the fixture must not delete it.
    ProductInfoDialogHost* host;
    std::vector<std::string> actions;
    std::vector<std::string> opened;
};

TEST_F(InfoDialogHostTest, EscapeClosesOncePerPressAndRecordsTheDismissOnce) {
    for (bool showsDismissButton : {true, false}) {
        // Each round must count only its own dismissal.
        recording->clear();
        auto configuration = guide();
        configuration.showsDismissButton = showsDismissButton;
        present(configuration);
        ASSERT_TRUE(host->card());
        // Without the dismiss button there is no close button at all, yet Escape must still work
        // in the second round.
        EXPECT_EQ(host->card()->closeButton() != nullptr, showsDismissButton);
        if (showsDismissButton) {
            EXPECT_TRUE(host->card()->closeButton()->hasFocus());
            EXPECT_EQ(host->card()->closeButton()->text(), L10n::qtext("关闭"));
        }
        // Goes to whichever widget has the focus, as a real key press would, since the close
        // button is there in only one of the rounds.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        EXPECT_FALSE(host->presentation().isPresented());
        host->finishTransitions();
        // With the card gone, another Escape must not record a second dismissal.
        QTest::keyClick(&window, Qt::Key_Escape);
        EXPECT_EQ(recording->interactions(), std::vector{AnalyticsControl::infoBodyButton1}) << showsDismissButton;
    }
    // Closing goes to analytics alone and never reaches the action handler.
    EXPECT_TRUE(actions.empty());
}

TEST_F(InfoDialogHostTest, ActionsCloseOrKeepTheCardOpen) {
    auto configuration = guide();
    // Lets the same button be chosen twice on one card: first staying open, then closing.
    configuration.actions[2].keepsDialogOpen = true;
    configuration.link = Configuration::LinkAction{"Help", "https://example.org/help"};
    present(configuration);
    auto* card = host->card();
    // Three actions give one button, as the two inline ones are links in the message.
    ASSERT_EQ(card->actionButtons().size(), 1u);
    QTest::mouseClick(card->actionButtons()[0], Qt::LeftButton);
    EXPECT_TRUE(host->presentation().isPresented());
    EXPECT_EQ(host->card(), card);

    QTest::mouseClick(static_cast<QAbstractButton*>(card->linkButton()), Qt::LeftButton);  // neither closes nor chooses
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/help"});
    EXPECT_TRUE(host->presentation().isPresented());

    configuration.actions[2].keepsDialogOpen = false;
    configuration.status = "已授权";
    present(configuration);  // same id: updated in place
    EXPECT_EQ(host->card(), card);
    // The card is the same object, but its button is fetched again after the update, and it now
    // follows the new setting and closes.
    QTest::mouseClick(card->actionButtons()[0], Qt::LeftButton);
    EXPECT_FALSE(host->presentation().isPresented());
    EXPECT_EQ(actions, (std::vector<std::string>{"done", "done"}));
    // The link is recorded between the two choices, although it never appears among the actions.
    EXPECT_EQ(recording->interactions(), (std::vector{AnalyticsControl::browserTabsSettings, AnalyticsControl::infoBodyLink1,
                                                      AnalyticsControl::browserTabsSettings}));
}

TEST_F(InfoDialogHostTest, ShieldSwallowsClicksAndTheWindowIsRestoredAfterTwoPresentations) {
    window.setAttribute(Qt::WA_TranslucentBackground);
    const QPalette palette = window.palette();
    // Equal palettes do not show whether one was set explicitly on the window, so the attribute is
    // saved and compared as well.
    const bool hadOwnPalette = window.testAttribute(Qt::WA_SetPalette);
    const bool autoFill = window.autoFillBackground();
    int contentClicks = 0;
    QObject::connect(contentButton, &QPushButton::clicked, [&] { ++contentClicks; });

    // The second round shows that the window's own state is saved afresh and not replaced by what
    // the shield set in the first.
    for (int round = 0; round < 2; ++round) {
        present(guide());
        EXPECT_EQ(host->shield()->protectedWindow(), &window);
        EXPECT_TRUE(window.autoFillBackground());
        // The button covers x from 20 to 139 and y from 20 to 49, so this point lies well inside
        // it.
        QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(60, 35));  // over the content's button
        EXPECT_EQ(contentClicks, 0);
        // Transitions are left unfinished on purpose, to look at the window while the card is
        // still leaving.
        host->presentation().setItem(std::nullopt);
        EXPECT_TRUE(window.autoFillBackground());  // kept while the card fades out
        host->finishTransitions();
        EXPECT_EQ(host->shield()->protectedWindow(), nullptr);
        EXPECT_EQ(window.palette(), palette);
        EXPECT_EQ(window.testAttribute(Qt::WA_SetPalette), hadOwnPalette);
        EXPECT_EQ(window.autoFillBackground(), autoFill);
    }
    // With the shield gone the button works again, and a total of 1 confirms that no earlier click
    // got through.
    QTest::mouseClick(contentButton, Qt::LeftButton);
    EXPECT_EQ(contentClicks, 1);
}

TEST_F(InfoDialogHostTest, ANewIdReplacesTheCard) {
    present(guide());
    auto* first = host->card();
    auto next = guide();
    // Only the id differs from the card on show, which is enough for a new card; with an unchanged
    // id the existing one is updated in place.
    next.id = "edge-guide";
    present(next);
    EXPECT_NE(host->card(), first);
    EXPECT_EQ(host->card()->configuration().id, "edge-guide");
}

}  // namespace
}  // namespace tessaly
