#include "foundation/text/Text.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

TEST(Text, CountsAndCutsUserPerceivedCharacters) {
    const std::string accented = "e\xCC\x81";            // e + combining acute: one character
    const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // regional indicators F R: one character
    const std::string text = accented + "音" + flag + "x";
    EXPECT_EQ(text::characterCount(text), 4u);
    EXPECT_EQ(text::leadingCharacters(text, 0), "");
    EXPECT_EQ(text::leadingCharacters(text, 1), accented);
    EXPECT_EQ(text::leadingCharacters(text, 3), accented + "音" + flag);
    EXPECT_EQ(text::leadingCharacters(text, 4), text);
    EXPECT_EQ(text::leadingCharacters(text, 40), text);
    EXPECT_EQ(text::characterCount(""), 0u);
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

// The process's own locale under LANG=C is a C locale that is not equal to QLocale::c(); it
// must still order names naturally.
TEST(NaturalCollator, OrdersNumbersByValueUnderTheSystemLocale) {
    for (const QLocale& locale : {QLocale(), QLocale::system(), QLocale::c(), QLocale(QLocale::German)}) {
        const QCollator collator = text::naturalCollator(locale);
        EXPECT_LT(collator.compare(QStringLiteral("Speaker 2"), QStringLiteral("speaker 10")), 0) << qPrintable(locale.name());
    }
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

TEST(Text, ContainmentIgnoresCaseAndKeepsTheSearchAsGiven) {
    struct Row {
        const char* text;
        const char* search;
        bool found;
    } rows[] = {
        {"Edge", "ED", true},     {"Chrome", "r", true}, {"Safari", "x", false}, {"Édith", "é", true},
        {"Music", "", true},      {"Music", " mu", false},  // not trimmed
        {"音乐播放器", "播放", true}, {"", "a", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(text::containsIgnoringCase(row.text, row.search), row.found) << row.text << " / " << row.search;
    }
}

}  // namespace
}  // namespace tessaly
