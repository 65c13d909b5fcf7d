// The render checks' reading of cut texts: what a person would see cut is found, what scrolls or
// slid away is not.

#include "support/ShownTexts.h"

#include <QLabel>
#include <QScrollArea>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace tessaly {
namespace {

// A 200 x 40 row holding one label; `place` sets the label's text and geometry.
std::vector<std::string> cutInRow(const std::function<void(QWidget& row, QLabel& label)>& place) {
    QWidget row;
    row.resize(200, 40);
    auto* label = new QLabel(&row);
    place(row, *label);
    row.show();
    return test::cutTexts(&row);
}

TEST(ShownTexts, FindsTextsCutByTheirLabelOrTheirRow) {
    const QString word = QStringLiteral("Sovelluksen äänenvoimakkuus");
    const struct {
        const char* name;
        std::function<void(QWidget&, QLabel&)> place;
        const char* found;  // a part of the one line expected, or nullptr for none
    } cases[] = {
        {"fits", [&](QWidget&, QLabel& l) { l.setText("Volume"); l.setGeometry(0, 0, 200, 40); }, nullptr},
        {"narrower than its text",
         [&](QWidget&, QLabel& l) {
             l.setText(word);
             l.setGeometry(0, 0, QFontMetrics(l.font()).horizontalAdvance(word) / 2, 40);
         },
         "wide, has"},
        {"runs out of its row",
         [&](QWidget&, QLabel& l) {
             l.setText(word);
             l.setGeometry(200 - QFontMetrics(l.font()).horizontalAdvance(word) / 2, 0,
                           QFontMetrics(l.font()).horizontalAdvance(word), 40);
         },
         "runs out of QWidget"},
        {"a wide label whose short text stays inside",
         [&](QWidget&, QLabel& l) { l.setText("Volume"); l.setGeometry(0, 0, 400, 40); }, nullptr},
        {"slid wholly out of sight", [&](QWidget&, QLabel& l) { l.setText(word); l.setGeometry(300, 0, 400, 40); },
         nullptr},
    };
    for (const auto& c : cases) {
        const auto cut = cutInRow(c.place);
        if (!c.found) {
            EXPECT_TRUE(cut.empty()) << c.name << ": " << (cut.empty() ? "" : cut.front());
        } else {
            ASSERT_EQ(cut.size(), 1u) << c.name;
            EXPECT_NE(cut.front().find(c.found), std::string::npos) << c.name << ": " << cut.front();
        }
    }
}

TEST(ShownTexts, ContentThatScrollsIsNotCut) {
    QScrollArea scroll;
    scroll.resize(200, 100);
    auto* content = new QWidget;
    content->resize(200, 1000);
    auto* last = new QLabel(QStringLiteral("the last row"), content);
    last->setGeometry(0, 950, 200, 40);
    scroll.setWidget(content);
    scroll.show();
    EXPECT_TRUE(test::cutTexts(&scroll).empty());
}

}  // namespace
}  // namespace tessaly
