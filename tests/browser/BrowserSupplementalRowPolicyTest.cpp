/*
 * Runs the supplemental row policy over a table of cases and compares the complete list it
 * returns, so the order counts as much as the content. A browser is left out when a row already
 * represents it, its identifier is hidden, it is not eligible, or it does not match the search
 * text.
 */
#include "browser/core/BrowserSupplementalRowPolicy.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using Kinds = std::vector<BrowserKind>;
const std::set<BrowserKind> everyBrowser{BrowserKind::safari, BrowserKind::chrome, BrowserKind::edge, BrowserKind::brave};

TEST(BrowserSupplementalRowPolicy, KeepsEligibleBrowsersThatNoRowStandsForInFixedOrder) {
    struct Row {
        const char* name;
        std::set<BrowserKind> represented;
        // Compared with case: "com.google.Chrome" removes Chrome, while "com.google.chrome"
        // removes nothing.
        std::set<std::string> hidden;
        std::set<BrowserKind> eligible;
        // Matched without regard to case but not trimmed, so "ED" finds edge and " edge" finds
        // nothing.
        std::string search;
        // A list, because the order is fixed: eligible brave and safari come back as safari,
        // brave.
        Kinds expected;
    } rows[] = {
        {"all", {}, {}, everyBrowser, "", {BrowserKind::safari, BrowserKind::chrome, BrowserKind::edge, BrowserKind::brave}},
        {"represented", {BrowserKind::chrome}, {}, everyBrowser, "", {BrowserKind::safari, BrowserKind::edge, BrowserKind::brave}},
        {"hidden", {}, {"com.google.Chrome"}, everyBrowser, "", {BrowserKind::safari, BrowserKind::edge, BrowserKind::brave}},
        {"hidden in other case", {}, {"com.google.chrome"}, everyBrowser, "",
         {BrowserKind::safari, BrowserKind::chrome, BrowserKind::edge, BrowserKind::brave}},
        {"search ED", {}, {}, everyBrowser, "ED", {BrowserKind::edge}},
        {"search r", {}, {}, everyBrowser, "r", {BrowserKind::safari, BrowserKind::chrome, BrowserKind::brave}},
        {"search x", {}, {}, everyBrowser, "x", {}},
        {"search untrimmed", {}, {}, everyBrowser, " edge", {}},
        {"only eligible", {}, {}, {BrowserKind::brave, BrowserKind::safari}, "", {BrowserKind::safari, BrowserKind::brave}},
        {"nothing eligible", {}, {}, {}, "", {}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(BrowserSupplementalRowPolicy::browsers(row.represented, row.hidden, row.eligible, row.search), row.expected)
            << row.name;
    }
}

}  // namespace
}  // namespace tessaly
