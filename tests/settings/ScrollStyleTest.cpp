/*
 * Checks that a scroll area's bars are kept transient, so that they are drawn over the content and
 * take no strip of the window. Two proxy styles, one forcing solid bars and one forcing transient
 * ones, are set on real scroll bars. The tests then read the probe returned by attach: which area
 * it styles, how many watches it has started and how many styles it has written. The probe goes
 * with the content widget, not the area, so content attached before it has an area, or moved to
 * another one, is covered too.
 */
#include "settings/kit/SettingsScroll.h"
#include "settings/kit/SettingsScrollStyle.h"

#include <QApplication>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace tessaly {
namespace {

// A style whose bars always take their own strip of the window.
class SolidBars : public QProxyStyle {
public:
    // The proxy takes ownership of the Fusion style made here, so the result does not depend on
    // the desktop's own style.
    SolidBars() : QProxyStyle(QStyleFactory::create("Fusion")) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        // 0 means not transient; other hints go on to Fusion, so the two test styles differ in
        // this one answer.
        if (hint == SH_ScrollBar_Transient) return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

class TransientBars : public QProxyStyle {
public:
    TransientBars() : QProxyStyle(QStyleFactory::create("Fusion")) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_ScrollBar_Transient) return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// The content has no parent yet, hence the unique_ptr; setWidget takes ownership, so callers hand
// it over with release().
std::unique_ptr<QWidget> tallContent() {
    auto content = std::make_unique<QWidget>();
    content->setMinimumSize(200, 2000);
    return content;
}

TEST(SettingsScrollStyle, PageBarsAreDrawnOverTheContent) {
    SettingsScroll page;
    auto* filler = new QWidget;
    filler->setMinimumHeight(2000);
    page.addContent(filler);
    page.resize(400, 300);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    ASSERT_TRUE(page.verticalScrollBar()->isVisible());
    EXPECT_TRUE(SettingsScrollStyle::isTransient(page.verticalScrollBar()));
    EXPECT_EQ(page.viewport()->width(), page.width());  // no strip kept for the bar
    EXPECT_EQ(page.scrollStyle()->styledScrollArea(), &page);
}

TEST(SettingsScrollStyle, ABarMadeSolidIsMadeTransientAgainAtOnce) {
    SolidBars solid;  // outlives the bars that use it
    TransientBars transient;
    QScrollArea area;
    auto content = tallContent();
    auto* probe = SettingsScrollStyle::attach(content.get());
    EXPECT_EQ(probe->styledScrollArea(), nullptr);  // not in a scroll area yet: nothing watched
    EXPECT_EQ(probe->watchesStarted(), 0);
    area.setWidget(content.release());
    EXPECT_EQ(probe->styledScrollArea(), &area);
    EXPECT_EQ(probe->watchesStarted(), 1);
    const int writes = probe->styleWrites();
    EXPECT_GE(writes, 1);

    // setStyle delivers its style change event before it returns, so the next line can check the
    // result without running the event loop.
    area.verticalScrollBar()->setStyle(&solid);
    EXPECT_TRUE(SettingsScrollStyle::isTransient(area.verticalScrollBar()));
    EXPECT_EQ(probe->styleWrites(), writes + 1);

    area.verticalScrollBar()->setStyle(&transient);  // still transient: no write
    EXPECT_EQ(probe->styleWrites(), writes + 1);
    EXPECT_EQ(area.verticalScrollBar()->style(), &transient);
    area.horizontalScrollBar()->setStyle(&solid);
    area.verticalScrollBar()->setStyle(&solid);
    // The vertical bar was transient again, so both solid styles need a correction: 1 earlier
    // write + 2 = 3.
    EXPECT_EQ(probe->styleWrites(), writes + 3);
}

TEST(SettingsScrollStyle, AnAreaAlreadyTransientGetsNoWriteAndASecondAttachStartsNothing) {
    TransientBars transient;
    QScrollArea area;
    area.verticalScrollBar()->setStyle(&transient);
    area.horizontalScrollBar()->setStyle(&transient);
    auto content = tallContent();
    QWidget* raw = content.get();
    area.setWidget(content.release());
    auto* probe = SettingsScrollStyle::attach(raw);
    EXPECT_EQ(probe->styleWrites(), 0);
    EXPECT_EQ(probe->watchesStarted(), 1);
    EXPECT_EQ(SettingsScrollStyle::attach(raw), probe);
    // A geometry update, a resize and a first show all send events through the area; none of them
    // may start a second watch.
    raw->updateGeometry();
    area.resize(300, 200);
    area.show();
    QApplication::processEvents();
    EXPECT_EQ(probe->watchesStarted(), 1);
    EXPECT_EQ(probe->styleWrites(), 0);
}

TEST(SettingsScrollStyle, ContentMovedToAnotherAreaMovesTheWatch) {
    // Declared before the areas and so destroyed after them: setStyle does not take ownership, and
    // a bar of `first` keeps this style to the end.
    SolidBars solid;
    QScrollArea first;
    QScrollArea second;
    auto* content = tallContent().release();
    first.setWidget(content);
    auto* probe = SettingsScrollStyle::attach(content);
    ASSERT_EQ(probe->styledScrollArea(), &first);

    second.setWidget(first.takeWidget());
    EXPECT_EQ(probe->styledScrollArea(), &second);
    EXPECT_EQ(probe->watchesStarted(), 2);
    EXPECT_TRUE(SettingsScrollStyle::isTransient(second.verticalScrollBar()));

    // The old area is no longer watched: it keeps what it is given.
    first.verticalScrollBar()->setStyle(&solid);
    EXPECT_FALSE(SettingsScrollStyle::isTransient(first.verticalScrollBar()));
}

}  // namespace
}  // namespace tessaly
