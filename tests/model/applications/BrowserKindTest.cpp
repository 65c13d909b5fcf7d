/*
 * Checks how application identifiers map to the four known browsers, and which row in a list of
 * audio applications carries a browser's controls. The first test runs a table of identifiers
 * through application(), then walks allCases to see that a kind survives the trip through its raw
 * value and its bundle identifier. The second builds rows with a small helper and asks
 * BrowserKindRow::row about them within different lists, because the answer depends on the
 * neighbouring rows as well as on the row itself.
 */
#include "model/applications/BrowserKind.h"
#include "model/applications/BrowserKindRow.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace tessaly {
namespace {

TEST(BrowserKind, RecognisesExactlyTheBrowsersOwnIdentifiers) {
    struct Case {
        const char* bundleID;
        std::optional<BrowserKind> kind;
    };
    // Matching is exact and case-sensitive: com.apple.Safari is a browser while com.apple.safari
    // is not. Neither a longer identifier such as com.google.Chrome.helper nor a shorter one such
    // as com.google counts as its browser.
    for (const Case& c : {
             Case{"com.apple.Safari", BrowserKind::safari},
             Case{"com.google.Chrome", BrowserKind::chrome},
             Case{"com.microsoft.edgemac", BrowserKind::edge},
             Case{"com.brave.Browser", BrowserKind::brave},
             // Installed as a distribution package, a Flatpak or a snap.
             Case{"chromium", BrowserKind::chrome},
             Case{"org.chromium.Chromium", BrowserKind::chrome},
             Case{"chromium_chromium", BrowserKind::chrome},
             Case{"microsoft-edge", BrowserKind::edge},
             Case{"com.microsoft.Edge", BrowserKind::edge},
             Case{"brave_brave", BrowserKind::brave},
             Case{"com.apple.safari", std::nullopt},
             Case{"com.google.Chrome.helper", std::nullopt},
             Case{"com.google", std::nullopt},
             Case{"", std::nullopt},
         }) {
        EXPECT_EQ(BrowserKind::application(c.bundleID), c.kind) << c.bundleID;
    }
    std::vector<std::string_view> raw;
    std::unordered_set<BrowserKind> distinct;
    for (BrowserKind kind : BrowserKind::allCases) {
        raw.push_back(kind.rawValue());
        distinct.insert(kind);
        EXPECT_EQ(BrowserKind::application(kind.bundleIdentifier()), kind);
        EXPECT_EQ(BrowserKind::fromRawValue(kind.rawValue()), kind);
    }
    // Comparing vectors pins the order of allCases as well as the raw values.
    EXPECT_EQ(raw, (std::vector<std::string_view>{"safari", "chrome", "edge", "brave"}));
    EXPECT_EQ(distinct.size(), 4u);
    EXPECT_EQ(BrowserKind::fromRawValue("Safari"), std::nullopt);
}

// Passes the identifier twice and fixes the remaining arguments, so rows differ just in identifier
// and in the application they are presented as.
AudioApplication row(const std::string& bundleID, std::optional<std::string> presentedAs = std::nullopt) {
    return AudioApplication(bundleID, bundleID, nullptr, {}, {}, 1, false, std::move(presentedAs));
}

TEST(BrowserKindRow, TheBrowsersOwnRowCarriesItsTabControls) {
    const AudioApplication webAudio = row("com.apple.WebKit.GPU", "com.apple.Safari");
    const AudioApplication safari = row("com.apple.Safari");
    const AudioApplication chromeHelper = row("com.google.Chrome.helper", "com.google.Chrome");
    const AudioApplication otherHelper = row("org.example.helper", "com.google.Chrome");
    const AudioApplication notABrowser = row("org.example.player", "org.example.browser");

    std::vector<AudioApplication> both{webAudio, safari};
    // The web audio process is presented as Safari, but Safari's own row is in the list and takes
    // precedence. Two lines down the same row stands alone and gets the controls.
    EXPECT_EQ(BrowserKindRow::row(webAudio, both), std::nullopt);
    EXPECT_EQ(BrowserKindRow::row(safari, both), BrowserKind::safari);
    EXPECT_EQ(BrowserKindRow::row(webAudio, {webAudio}), BrowserKind::safari);

    // Without the browser's own row, the first row presented as that browser carries the controls.
    std::vector<AudioApplication> helpers{notABrowser, chromeHelper, otherHelper};
    // notABrowser comes first in the list, yet it is presented as something that maps to no kind,
    // so it does not use up the place. chromeHelper is then the first row for Chrome, and
    // otherHelper, also presented as Chrome, gets nothing.
    EXPECT_EQ(BrowserKindRow::row(chromeHelper, helpers), BrowserKind::chrome);
    EXPECT_EQ(BrowserKindRow::row(otherHelper, helpers), std::nullopt);
    EXPECT_EQ(BrowserKindRow::row(notABrowser, helpers), std::nullopt);
    // A row not among the rows shown carries nothing.
    EXPECT_EQ(BrowserKindRow::row(safari, helpers), std::nullopt);
}

}  // namespace
}  // namespace tessaly
