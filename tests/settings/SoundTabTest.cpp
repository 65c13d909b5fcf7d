// The Sound tab over a fake controller: the boost intensity both ways, the maximum-volume slider's
// range and shown limit, the volume rule of its two framed cards, the balance row and the hand-off
// to the Applications tab; and its renders.

#include "SettingsTabsFakes.h"

#include "design/controls/ProductLabel.h"
#include "design/controls/ProductSwitch.h"
#include "settings/kit/SettingsKit.h"
#include "settings/kit/SettingsScroll.h"
#include "settings/kit/SettingsSection.h"
#include "settings/kit/SettingsSliderRow.h"
#include "settings/kit/SettingsToggleRow.h"
#include "settings/sound/SoundSettingsPage.h"
#include "settings/sound/SoundSettingsRules.h"
#include "telemetry/core/AppAnalytics.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace tessaly {
namespace {

using namespace test;
namespace Rules = SoundSettingsRules;
// Inside this namespace the name hides the nan() function of <cmath>. NaN equals nothing, itself
// included, so the tables below use it only as input and compare the finite result.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

const SettingsKit& kit = tabsKit();

TEST(SoundRules, BoostIntensityAndBackToTheGain) {
    struct Case {
        float gain;
        float intensity;
    };
    // Intensity 1.0 to 1.5 covers gain 1 to 4 in a straight line: 1 + (2.2 - 1) / 6 = 1.2. Gains
    // outside are held to the ends, 0.5 to 1 and 9 to 1.5. Infinity does not go to the upper end
    // but, like NaN, counts as no boost.
    for (const Case& c : {Case{2.2f, 1.2f}, Case{4, 1.5f}, Case{1, 1}, Case{0.5f, 1}, Case{nan, 1},
                          Case{std::numeric_limits<float>::infinity(), 1}, Case{9, 1.5f}}) {
        EXPECT_NEAR(Rules::boostIntensity(c.gain), c.intensity, 1e-6) << c.gain;
    }
    // The way back is 1 + 6 * (intensity - 1), so 1.25 gives 2.5. A NaN intensity gives gain 1.
    for (const Case& c : {Case{1, 1}, Case{2.5f, 1.25f}, Case{4, 1.5f}, Case{1, nan}}) {
        EXPECT_FLOAT_EQ(Rules::boostGain(c.intensity), c.gain) << c.intensity;
    }
}

TEST(SoundRules, TheLimitSliderHoldsTheShownLimitToItsRange) {
    struct Case {
        float limit, bound;
        double upper;
        float shown;
    };
    // The upper end is the bound, but never below 1: both NaN and 0.4 give 1. The shown value is
    // the limit cut to that end, so 1.3 shows as 1 under bound 1 and as 1.3 under bound 1.5. A NaN
    // limit shows the upper end.
    for (const Case& c : {Case{0.85f, 1, 1, 0.85f}, Case{1.3f, 1, 1, 1}, Case{1.3f, 1.5f, 1.5, 1.3f},
                          Case{nan, 1.2f, 1.2, 1.2f}, Case{0.5f, nan, 1, 0.5f}, Case{0.5f, 0.4f, 1, 0.5f}}) {
        const auto slider = Rules::maximumVolumeSlider(c.limit, c.bound);
        EXPECT_FLOAT_EQ(static_cast<float>(slider.upper), static_cast<float>(c.upper)) << c.limit << " " << c.bound;
        EXPECT_FLOAT_EQ(slider.shown, c.shown) << c.limit << " " << c.bound;
    }
}

// The page is declared last and so destroyed first, while the fakes and the host record it was
// given still exist.
struct SoundPage : ::testing::Test {
    FakeOutputs audio;
    FakeSoundOptions options;
    std::vector<std::string> host;
    std::unique_ptr<SoundSettingsPage> page;

    // Kept apart from construction so that a test can fill the fakes first and see what the page
    // shows at its first reading.
    void build() {
        page = std::make_unique<SoundSettingsPage>(
            audio, options, nullptr, kit,
            SoundSettingsHost{[this] { host.push_back("standard range"); }, [this] { host.push_back("configure"); }});
    }
    static double opacity(QWidget* widget) {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
        // A widget without an effect counts as fully opaque, so a card may either drop its effect
        // or set it to 1.0 when it is enabled again.
        return effect ? effect->opacity() : 1.0;
    }
    static ProductSwitch* firstSwitch(QWidget* card) { return card->findChildren<SettingsToggleRow*>().front()->toggle(); }
};

TEST_F(SoundPage, TheBoostCardShowsTheStoredGainAsIntensityAndSetsItBack) {
    build();
    EXPECT_FALSE(firstSwitch(page->boostCard())->isChecked());
    auto* slider = page->boostSlider();
    // The fake's gain has not been touched, so the page must show it as an intensity even while
    // the boost is off and the slider is disabled.
    EXPECT_EQ(slider->readout()->text(), "1.20");
    EXPECT_FALSE(slider->isEnabled());
    EXPECT_DOUBLE_EQ(opacity(slider), 0.4);

    QTest::mouseClick(firstSwitch(page->boostCard()), Qt::LeftButton);
    EXPECT_TRUE(options.boostOn);
    EXPECT_TRUE(slider->isEnabled());
    EXPECT_DOUBLE_EQ(opacity(slider), 1.0);

    struct Case {
        int step;
        const char* call;
        const char* shown;
    };
    for (const Case& c : {Case{500, "boostGain 2.5", "1.25"}, Case{0, "boostGain 1", "1.00"}, Case{1000, "boostGain 4", "1.50"}}) {
        // Drops the calls of the switch click and of the previous pass, because the check below
        // wants exactly one write for a whole drag.
        options.calls.clear();
        slider->slider()->setSliderDown(true);
        slider->slider()->setSliderPosition(c.step);
        slider->slider()->setSliderDown(false);
        ASSERT_EQ(options.calls, std::vector<std::string>{c.call});
        EXPECT_EQ(slider->readout()->text(), c.shown);
    }
    // Changing the fake alone tells the page nothing; announce() makes it read again. NaN then
    // shows as intensity 1.00.
    options.boostGain = nan;
    options.announce();
    EXPECT_EQ(slider->readout()->text(), "1.00");
}

TEST_F(SoundPage, TheLimitSliderFollowsTheBoostWithoutEverWritingOnItsOwn) {
    options.limitOn = true;
    options.limit = 1.3f;  // kept from a time with the boost on
    build();
    auto* limit = page->limitSlider();
    // With the boost off the range ends at 100 %, so the stored 1.3 is shown at the last step but
    // not rewritten. Writing the cut value back would lose the 130 % that has to reappear once the
    // boost is on.
    EXPECT_EQ(limit->readout()->text(), "100%");
    EXPECT_EQ(limit->slider()->value(), SettingsSliderRow::steps);

    options.boostOn = true;
    options.boostGain = 4;
    options.announce();  // the range grows to 150 %
    EXPECT_EQ(limit->readout()->text(), "130%");
    options.boostOn = false;
    options.announce();
    EXPECT_EQ(limit->readout()->text(), "100%");
    // The streamed part is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(options.calls.empty()) << options.calls.front();
    EXPECT_FLOAT_EQ(options.limit, 1.3f);

    options.limit = nan;
    options.announce();
    EXPECT_EQ(limit->readout()->text(), "100%");
    EXPECT_TRUE(options.calls.empty());
}

TEST_F(SoundPage, TheLimitSliderEndsAtTenPercent) {
    options.limitOn = true;
    options.limit = 0.5f;
    build();
    auto* limit = page->limitSlider();
    // Home moves a slider to its minimum. That is step 0, which stands for 0.1 here because the
    // range starts at 10 %, so the limit cannot be dragged to silence.
    QTest::keyClick(limit->slider(), Qt::Key_Home);
    EXPECT_EQ(options.calls, (std::vector<std::string>{"maximumVolume 0.1"}));
    EXPECT_EQ(limit->slider()->value(), 0) << "10 % is the slider's first step";
    EXPECT_EQ(limit->readout()->text(), "10%");
}

TEST_F(SoundPage, WithoutAnyVolumeControlOnlyTheTwoFramedCardsAreDimmedAndDisabled) {
    struct Case {
        bool software, native, enabled;
    };
    build();
    // Either kind of volume control is enough to enable the cards. The list begins and ends
    // without any, which covers the way back to disabled and leaves the cards dimmed for the click
    // at the end of the test; keep such a case last.
    for (const Case& c : {Case{false, false, false}, Case{true, false, true}, Case{false, true, true}, Case{false, false, false}}) {
        audio.software = c.software;
        audio.native = c.native;
        audio.announce();
        for (auto* card : {page->balancedVolumeCard(), page->channelCard()}) {
            EXPECT_EQ(card->isEnabled(), c.enabled);
            EXPECT_DOUBLE_EQ(opacity(card), c.enabled ? 1.0 : 0.5);
        }
        // What is disabled says why, outside the dimmed card.
        for (auto* note : {page->balancedVolumeNote(), page->channelNote()}) {
            // The page has not been shown yet, so isVisible() would be false for every child.
            // isVisibleTo() tells whether the note would appear along with the page.
            EXPECT_EQ(note->isVisibleTo(page.get()), !c.enabled);
            EXPECT_EQ(note->graphicsEffect(), nullptr);
        }
        for (auto* card : {page->boostCard(), page->safetyCard()}) {
            EXPECT_TRUE(card->isEnabled());
            // No effect at all is expected here, which is stricter than an opacity of 1.0.
            EXPECT_EQ(card->graphicsEffect(), nullptr);
        }
    }
    // A click on the dimmed card's switch does nothing.
    page->resize(560, 1200);
    page->show();
    // Positions are final only after the layout has run, so the page is shown and its events
    // handled before any gap is measured.
    QApplication::processEvents();
    // Each note reads as its card's: nearer to it than the page's cards are to each other.
    for (const auto& [note, card] : {std::pair{page->balancedVolumeNote(), page->balancedVolumeCard()},
                                     std::pair{page->channelNote(), page->channelCard()}}) {
        // Both points are mapped into the page, since note and card may have different parents. A
        // note ending at y 140 above a card starting at 146 gives 6; a negative gap would mean
        // that they overlap.
        const int gap = card->mapTo(page.get(), QPoint()).y() - note->mapTo(page.get(), QPoint(0, note->height())).y();
        EXPECT_GE(gap, 0);
        EXPECT_LT(gap, SettingsScroll::spacing);
    }
    QTest::mouseClick(firstSwitch(page->balancedVolumeCard()), Qt::LeftButton);
    EXPECT_FALSE(options.nightMode);
}

TEST_F(SoundPage, TheBalanceRowHandsExactEndsAndCentresEvenAtTheCentre) {
    ScopedRecordingAnalytics analytics;
    build();
    auto* row = page->balanceRow();
    // The ends must arrive as exactly -1 and 1, one write for each drag, without rounding left
    // over from the step conversion.
    for (int step : {0, SettingsSliderRow::steps}) {
        row->slider()->setSliderDown(true);
        row->slider()->setSliderPosition(step);
        row->slider()->setSliderDown(false);
    }
    EXPECT_EQ(options.calls, (std::vector<std::string>{"balance -1", "balance 1"}));
    // The value is already at the centre when the button is pressed, so a shortcut that skips
    // unchanged values would fail here. Calls and analytics are cleared to leave only what the
    // click causes.
    options.balance = 0;
    options.calls.clear();
    analytics->clear();
    QTest::mouseClick(row->centreButton(), Qt::LeftButton);
    EXPECT_EQ(options.calls, std::vector<std::string>{"balance 0"});
    EXPECT_EQ(analytics->interactions(), std::vector{AnalyticsControl::settingsSoundPaneButton1});
}

// Selecting comes last because it brings up the Applications tab, which should find the search
// already emptied and the scroll already asked for.
TEST(SoundHandOff, ClearsTheSearchThenAsksForTheScrollThenSelectsTheTab) {
    std::vector<std::string> steps;
    SoundSettingsPage::handOff([&] { steps.push_back("search"); }, [&] { steps.push_back("scroll"); },
                               [&] { steps.push_back("select"); });
    EXPECT_EQ(steps, (std::vector<std::string>{"search", "scroll", "select"}));
}

}  // namespace
}  // namespace tessaly
