/*
 * Exercises the quick panel's visual layer: how list regions share height, how they measure and
 * report themselves, how disclosures move, and which colours and materials are chosen. The height
 * tests work on plain numbers, where a report of desired and visible heights is turned into limits
 * for the regions that do not fit. The widget tests show a real window and process events before
 * they read sizes or scroll styling. Animation time comes from a ManualScheduler that is advanced
 * by hand, so the checks do not depend on a real clock.
 */
#include "design/appearance/ProductTextStyle.h"
#include "design/controls/ProductGlassSurface.h"
#include "foundation/concurrency/Scheduler.h"
#include "panel/visual/PanelDisclosure.h"
#include "panel/visual/PanelGlassCard.h"
#include "panel/visual/PanelMotion.h"
#include "panel/visual/PanelVisualElements.h"
#include "panel/visual/QuickPanelHeightPolicy.h"
#include "panel/visual/QuickPanelListRegion.h"

#include <QApplication>
#include <QScrollArea>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessaly {
namespace {

using Heights = QuickPanelHeightPolicy::Heights;
using namespace std::chrono_literals;

// --- Height policy

TEST(QuickPanelHeightPolicy, SharesTheRoomLeftBySmallestDesireFirst) {
    // The room to share is maximum less fixed. In the first row that is 600 - 400 = 200 for three
    // regions, a share of 66.7 each. The 50 fits and is served in full, which leaves 150 for two,
    // or 75 each, and both larger desires are cut to that. The heights column has an entry for
    // each region, while limits holds only those cut short by more than half a point. That is why
    // players, short by 0.4 in the row without room, gets height 0 but no limit.
    struct Row {
        const char* name;
        Heights desired;
        double fixed, maximum;
        Heights heights, limits;
    } rows[] = {
        {"the small region is served, the large ones share the rest",
         {{"devices", 50}, {"players", 120}, {"applications", 300}}, 400, 600,
         {{"devices", 50}, {"players", 75}, {"applications", 75}}, {{"players", 75}, {"applications", 75}}},
        {"room for everything", {{"groups", 100}, {"applications", 100}}, 100, 500,
         {{"groups", 100}, {"applications", 100}}, {}},
        {"equal desires above their shares get equal heights", {{"a", 300}, {"b", 300}}, 0, 301,
         {{"a", 150.5}, {"b", 150.5}}, {{"a", 150.5}, {"b", 150.5}}},
        {"nothing desired", {}, 100, 500, {}, {}},
        {"fixed height above the maximum leaves 0", {{"applications", 40}, {"players", 0.4}}, 700, 600,
         {{"applications", 0}, {"players", 0}}, {{"applications", 0}}},
        {"short by 0.4: no limit", {{"applications", 100}}, 0, 99.6, {{"applications", 99.6}}, {}},
        {"short by 0.6: limited", {{"applications", 100}}, 0, 99.4, {{"applications", 99.4}}, {{"applications", 99.4}}},
        {"negative desire wants nothing", {{"a", -20}, {"b", 100}}, 0, 50, {{"a", 0}, {"b", 50}}, {{"b", 50}}},
    };
    for (const auto& row : rows) {
        const Heights heights = QuickPanelHeightPolicy::regionHeights(row.desired, row.fixed, row.maximum);
        // Comparing the sizes first catches surplus regions, and the lookups by id below catch
        // missing ones, so together they fix the exact set of ids.
        ASSERT_EQ(heights.size(), row.heights.size()) << row.name;
        for (const auto& [id, height] : row.heights) EXPECT_NEAR(heights.at(id), height, 1e-9) << row.name << " " << id;
        const Heights limits = QuickPanelHeightPolicy::regionLimits(row.desired, row.fixed, row.maximum);
        ASSERT_EQ(limits.size(), row.limits.size()) << row.name;
        for (const auto& [id, height] : row.limits) EXPECT_NEAR(limits.at(id), height, 1e-9) << row.name << " " << id;
    }
}

// A NaN has no place in an ordering by size and would spread through any sum it enters, so it has
// to count as 0 before the sharing starts. Region n then takes nothing from the 200 available, and
// a, b and c get the same 50, 75 and 75 as they do without it.
TEST(QuickPanelHeightPolicy, AnUndefinedDesireCountsAsNothingAndKeepsTheOthersAllocation) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Heights clean = QuickPanelHeightPolicy::regionHeights({{"a", 50}, {"b", 120}, {"c", 300}}, 400, 600);
    const Heights withNan =
        QuickPanelHeightPolicy::regionHeights({{"a", 50}, {"b", 120}, {"c", 300}, {"n", nan}}, 400, 600);
    EXPECT_EQ(withNan.at("n"), 0);
    for (const auto& [id, height] : clean) EXPECT_NEAR(withNan.at(id), height, 1e-9) << id;
    EXPECT_FALSE(QuickPanelHeightPolicy::regionLimits({{"n", nan}}, 0, 10).contains("n"));
}

// Each region entry holds the desired height first and the visible height second. The fixed part
// of the panel is never reported directly; it is what remains of the total once the visible
// heights are taken off.
TEST(QuickPanelHeightPolicy, PanelReportGivesFixedHeightFromTotalLessVisibleRegions) {
    QuickPanelMeasurements report;
    EXPECT_FALSE(QuickPanelHeightPolicy::limitsFor(report, 600)) << "no total yet";
    report.total = 560;
    report.regions = {{"devices", {50, 50}}, {"players", {120, 60}}, {"applications", {300, 50}}};
    const auto limits = QuickPanelHeightPolicy::limitsFor(report, 600);
    ASSERT_TRUE(limits);
    // Fixed height 560 - 160 = 400, as in the allocation above.
    EXPECT_EQ(*limits, (Heights{{"players", 75}, {"applications", 75}}));
    // Here 100 - 160 would be negative, so the fixed height stops at 0 and the whole 600 is free.
    // The desires add up to 470 and fit. The result is a present but empty set of limits, which
    // differs from the missing result given before a total is known.
    report.total = 100;  // visible heights above the total: fixed height 0
    EXPECT_EQ(QuickPanelHeightPolicy::limitsFor(report, 600)->size(), 0u);
}

// Merging keeps the larger total, so 100 survives the 80, and takes the newer entry when both
// sides name a region, so y becomes {3, 3}. Regions named by one side alone are kept, which makes
// the order of merging matter only for shared names.
TEST(QuickPanelMeasurements, SiblingsCombineToTheLargerTotalAndTheLaterRegion) {
    QuickPanelMeasurements a{100, {{"x", {1, 1}}, {"y", {2, 2}}}};
    a.reduce({80, {{"y", {3, 3}}, {"z", {4, 4}}}});
    EXPECT_EQ(a, (QuickPanelMeasurements{100, {{"x", {1, 1}}, {"y", {3, 3}}, {"z", {4, 4}}}}));
    a.reduce({120, {}});
    EXPECT_EQ(a.total, 120);
}

// The desired height is the natural height capped by the preferred one, and the maximum, taken as
// at least 0, then caps that again. Scrolling compares the result with the natural height and not
// with the desired one: 300 of rows shown at a preferred 200 scroll although the region got all it
// asked for.
TEST(QuickPanelRegionGeometry, CapsByPreferredAndMaximumAndScrollsOnlyWhenShortByMoreThanHalfAPoint) {
    struct Row {
        const char* name;
        double natural;
        std::optional<double> maximum, preferred;
        double desired, height;
        bool scrolls;
    } rows[] = {
        {"preferred 200 over 300 of rows", 300, {}, 200, 200, 200, true},
        {"no caps", 120, {}, {}, 120, 120, false},
        {"limited", 120, 80, {}, 120, 80, true},
        {"exactly half a point short", 100.5, 100, {}, 100.5, 100, false},
        {"negative maximum caps at 0", 40, -5, {}, 40, 0, true},
        {"preferred above natural", 90, {}, 142, 90, 90, false},
    };
    for (const auto& row : rows) {
        QuickPanelRegionGeometry geometry{row.natural, row.maximum, row.preferred};
        EXPECT_EQ(geometry.desired(), row.desired) << row.name;
        EXPECT_EQ(geometry.height(), row.height) << row.name;
        EXPECT_EQ(geometry.scrolls(), row.scrolls) << row.name;
    }
    // An update is accepted only when it differs from the stored height by more than half a point,
    // which keeps small layout jitter from causing new reports. The comparison is with the last
    // accepted value: after the refused 100.5 the stored height is still 100, so 100.6 counts as a
    // change of 0.6 and is taken.
    QuickPanelRegionGeometry geometry;
    EXPECT_TRUE(geometry.updateHeight(100));
    EXPECT_FALSE(geometry.updateHeight(100.5));
    EXPECT_FALSE(geometry.updateHeight(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_EQ(geometry.naturalHeight, 100);
    EXPECT_TRUE(geometry.updateHeight(100.6));
}

// A block of rows of a fixed height.
QWidget* rows(int height) {
    // The widget is returned without a parent, so the caller has to hand it to something that will
    // own it. The zero margins make its natural height exactly the number passed in, which the
    // height checks rely on.
    auto* content = new QWidget();
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* block = new QWidget(content);
    block->setFixedHeight(height);
    layout->addWidget(block);
    return content;
}

TEST(QuickPanelListRegion, ScrollsAtItsPreferredHeightAndReportsOnlyWhenAsked) {
    QWidget panel;
    auto* layout = new QVBoxLayout(&panel);
    auto* region = new QuickPanelListRegion(QuickPanelRegion::devices, &panel);
    region->setPreferredHeight(200);
    region->setContent(rows(300));
    layout->addWidget(region);
    panel.resize(300, 600);
    panel.show();
    // Processing events lets the layout settle and runs the deferred scroll styling; the sizes and
    // the style checked below depend on it.
    QApplication::processEvents();

    EXPECT_TRUE(region->isScrolling());
    EXPECT_EQ(region->height(), 200);
    // Both numbers are 200, since the desired height already includes the preferred cap. The 300
    // of rows does not show up in the report.
    EXPECT_EQ(region->measurement().regions.at("devices"), (QuickPanelRegionMeasurement{200, 200}));
    EXPECT_TRUE(OverlayApplicationScroller::isStyled(region->scrollArea())) << "styled on the next turn";
    EXPECT_EQ(region->scrollArea()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    QSignalSpy reports(region, &QuickPanelListRegion::measurementChanged);
    region->setMaximumHeight(std::nullopt);
    region->setPreferredHeight(200);
    EXPECT_EQ(reports.count(), 0) << "equal values are not reported again";
    // Switching reporting off is itself reported once, so a listener learns that the region has
    // dropped out, and collect then finds nothing under the panel.
    region->setReportsSize(false);
    EXPECT_EQ(reports.count(), 1);
    EXPECT_TRUE(QuickPanelListRegion::collect(&panel).regions.empty());
    region->setReportsSize(true);
    // The tighter cap wins: a maximum of 90 beats the preferred 200. With both caps cleared the
    // region returns to its natural 300, which fits in the 600 high panel, and scrolling stops.
    region->setMaximumHeight(90);
    EXPECT_EQ(region->height(), 90);
    region->setMaximumHeight(std::nullopt);
    region->setPreferredHeight(std::nullopt);
    EXPECT_FALSE(region->isScrolling());
    EXPECT_EQ(region->height(), 300);
}

// The inner region's height is already part of the outer one's content. Reporting both would count
// the same rows twice when the visible heights are subtracted from the panel's total, so collect
// leaves out a region that has another region above it.
TEST(QuickPanelListRegion, ARegionInsideAnotherRegionIsNotReportedToThePanel) {
    QWidget panel;
    auto* layout = new QVBoxLayout(&panel);
    auto* outer = new QuickPanelListRegion(QuickPanelRegion::groups, &panel);
    auto* column = new QWidget();
    auto* columnLayout = new QVBoxLayout(column);
    auto* inner = new QuickPanelListRegion(QuickPanelRegion::applications, column);
    inner->setContent(rows(80));
    columnLayout->addWidget(inner);
    outer->setContent(column);
    layout->addWidget(outer);
    panel.resize(300, 600);
    panel.show();
    QApplication::processEvents();

    const auto report = QuickPanelListRegion::collect(&panel);
    EXPECT_TRUE(report.regions.contains("groups"));
    EXPECT_FALSE(report.regions.contains("applications"));
}

// The enclosing scroll area has to be looked up when the deferred update runs, not when it is
// scheduled. The marker is scheduled under the first area and moved to the second before events
// are processed, so only the second may end up styled.
TEST(OverlayApplicationScroller, StylesOnlyTheScrollAreaItStillSitsInWhenItsTurnComes) {
    QScrollArea first, second;
    auto* rowsWidget = new QWidget();
    first.setWidget(rowsWidget);
    auto* marker = new OverlayApplicationScroller(rowsWidget);
    marker->scheduleStyleUpdate();
    // Moved before the deferred update runs.
    auto* other = new QWidget();
    second.setWidget(other);
    marker->setParent(other);
    QApplication::processEvents();
    EXPECT_FALSE(OverlayApplicationScroller::isStyled(&first));
    EXPECT_TRUE(OverlayApplicationScroller::isStyled(&second));
}

// --- Motion and disclosure

TEST(PanelDisclosureLayout, ShowsTheShareOfTheChildThatProgressUncovers) {
    struct Row {
        double progress;
        int height;
    } rows[] = {{0, 0}, {0.5, 50}, {1, 100}, {1.2, 100}, {-1, 0}, {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const auto& row : rows) {
        EXPECT_EQ(PanelDisclosureLayout::size({240, 100}, row.progress), QSize(240, row.height)) << row.progress;
    }
    EXPECT_EQ(PanelDisclosureLayout::size(QSize(), 1), QSize(0, 0)) << "no child";
}

TEST(PanelMotion, EasesInAndOutThroughTheMiddle) {
    EXPECT_EQ(PanelMotion::easeInOut(0), 0);
    EXPECT_NEAR(PanelMotion::easeInOut(0.5), 0.5, 1e-9);
    EXPECT_EQ(PanelMotion::easeInOut(1), 1);
    EXPECT_LT(PanelMotion::easeInOut(0.1), 0.1) << "slow start";
    EXPECT_GT(PanelMotion::easeInOut(0.9), 0.9) << "slow end";
}

TEST(PanelAnimator, ArrivesAfterTheDurationAndRunsItsCompletionOnce) {
    ManualScheduler scheduler;
    // The animator asks for this setting through a callback, so flipping the variable later
    // affects the next animate call without building a new animator.
    bool reduce = false;
    std::vector<double> values;
    PanelAnimator animator(scheduler, [&] { return reduce; }, [&](double v) { values.push_back(v); });
    int completions = 0;
    animator.animate(1, [&] { ++completions; });
    scheduler.advance(110ms);
    // The tolerance is wide because the value moves in steps of the scheduler and need not land
    // exactly on the middle of the curve.
    EXPECT_NEAR(animator.value(), 0.5, 0.08);
    EXPECT_EQ(completions, 0);
    scheduler.advance(200ms);
    EXPECT_EQ(animator.value(), 1);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(animator.isRunning());

    // With reduced motion, animate delivers the end value and runs the completion before it
    // returns. The values list must hold a single 0, with no steps in between, and advancing a
    // further second must not run the completion again.
    reduce = true;
    values.clear();
    animator.animate(0, [&] { ++completions; });
    EXPECT_EQ(values, std::vector<double>{0}) << "end state at once";
    EXPECT_EQ(completions, 2);
    scheduler.advance(1s);
    EXPECT_EQ(completions, 2);
}

// A replaced animation does not lose its completion; it is held back and run before the new one's,
// in the order the calls were made. The second call comes at 100 ms and is still running 150 ms
// later, so it restarts the duration instead of finishing on the first one's clock. The last
// constructor argument, 1, is the starting value, which gives the collapse to 0 a distance to
// cover.
TEST(PanelAnimator, ASupersededAnimationCompletesWithTheOneThatReplacedIt) {
    ManualScheduler scheduler;
    PanelAnimator animator(scheduler, [] { return false; }, [](double) {}, 1);
    std::vector<std::string> order;
    animator.animate(0, [&] { order.push_back("first"); });
    scheduler.advance(100ms);
    animator.animate(0, [&] { order.push_back("second"); });
    scheduler.advance(150ms);
    EXPECT_TRUE(order.empty()) << "the second collapse takes its own time";
    scheduler.advance(100ms);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

// Expanding shows the child at once and lets the height grow from 0 to 120, so the child is
// visible while it is being uncovered. Collapsing runs the other way: clicks are cut off
// immediately, but hiding waits for the end of the movement, otherwise the content would vanish
// before the space closes.
TEST(PanelDisclosure, ACollapsedChildTakesNoClicksAndIsHiddenOnceTheCollapseEnds) {
    ManualScheduler scheduler;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* disclosure = new PanelDisclosure(scheduler, [] { return false; }, &window);
    auto* child = rows(120);
    disclosure->setChild(child);
    layout->addWidget(disclosure);
    window.resize(300, 400);
    window.show();
    QApplication::processEvents();
    EXPECT_TRUE(child->isHidden());
    EXPECT_EQ(disclosure->sizeHint().height(), 0);

    disclosure->setExpanded(true);
    EXPECT_FALSE(child->isHidden());
    EXPECT_FALSE(child->testAttribute(Qt::WA_TransparentForMouseEvents));
    scheduler.advance(110ms);
    EXPECT_GT(disclosure->heightForWidth(300), 20);
    EXPECT_LT(disclosure->heightForWidth(300), 100);
    scheduler.advance(200ms);
    EXPECT_EQ(disclosure->heightForWidth(300), 120);

    bool collapsed = false;
    disclosure->setExpanded(false, true, [&] { collapsed = true; });
    EXPECT_TRUE(child->testAttribute(Qt::WA_TransparentForMouseEvents)) << "no clicks while collapsing";
    EXPECT_FALSE(child->isHidden()) << "still drawn while it moves";
    scheduler.advance(300ms);
    EXPECT_TRUE(collapsed);
    EXPECT_TRUE(child->isHidden());
    EXPECT_EQ(disclosure->heightForWidth(300), 0);
}

// --- Colours and surfaces

TEST(ProductGlassSurface, ChoosesTheMaterialsOfSystemsWithoutGlass) {
    using Kind = GlassSurfaceChoice::Kind;
    const GlassSurfaceOptions panel{false, true, 0.16, 24};
    const GlassSurfaceOptions settings{true, true, 0, 24};
    const GlassSurfaceOptions onboarding{true, false, 0, 24};
    struct Row {
        const char* name;
        GlassSurfaceOptions options;
        ColorScheme scheme;
        bool reduce;
        GlassSurfaceChoice choice;
    } rows[] = {
        {"panel, reduced transparency", panel, ColorScheme::dark, true, {Kind::windowBackground, 24, 0}},
        {"panel, dark", panel, ColorScheme::dark, false, {Kind::hudMaterial, 24, 0.16}},
        {"panel, light: never dimmed", panel, ColorScheme::light, false, {Kind::regularMaterial, 24, 0}},
        {"settings, light", settings, ColorScheme::light, false, {Kind::underWindowMaterial, 0, 0}},
        {"settings, dark", settings, ColorScheme::dark, false, {Kind::underWindowMaterial, 0, 0}},
        {"onboarding, dark: square corners", onboarding, ColorScheme::dark, false, {Kind::hudMaterial, 0, 0}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ProductGlassSurface::surfaceFor(row.options, row.scheme, row.reduce), row.choice) << row.name;
    }
}

// Being disabled outranks being pressed, so a disabled, pressed button gets 0.5 and not 0.8. The
// one exception to the 0.5 is the selected output in the dark, which stays at 1 while disabled.
TEST(OutputDeviceButtonStyle, KeepsTheDisabledCurrentOutputOpaqueOnlyInTheDark) {
    struct Row {
        bool selected, enabled, pressed;
        ColorScheme scheme;
        double opacity;
    } rows[] = {
        {true, false, false, ColorScheme::dark, 1},   {true, false, false, ColorScheme::light, 0.5},
        {false, false, false, ColorScheme::dark, 0.5}, {false, false, true, ColorScheme::light, 0.5},
        {false, true, true, ColorScheme::light, 0.8},  {true, true, false, ColorScheme::dark, 1},
    };
    for (const auto& row : rows) {
        EXPECT_DOUBLE_EQ(OutputDeviceButtonStyle::opacity(row.selected, row.enabled, row.pressed, row.scheme), row.opacity)
            << row.selected << row.enabled << row.pressed << static_cast<int>(row.scheme);
    }
}

// The light secondary style is compared with the product's own text style resolved over black, so
// a change to that shared style carries through to the panel.
TEST(PanelTextStyle, UsesFixedWhitesInTheDarkAndTheDesignGreysInTheLight) {
    auto grey = [](PanelTextStyle style, ColorScheme scheme) { return PanelTextStyles::resolve(style, scheme).redF(); };
    EXPECT_NEAR(grey(PanelTextStyle::primary, ColorScheme::dark), 0.96, 1e-3);
    EXPECT_NEAR(grey(PanelTextStyle::secondary, ColorScheme::dark), 0.78, 1e-3);
    EXPECT_NEAR(grey(PanelTextStyle::tertiary, ColorScheme::dark), 0.65, 1e-3);
    EXPECT_NEAR(grey(PanelTextStyle::selectionAccent, ColorScheme::light), 0.30, 1e-3);
    EXPECT_EQ(PanelTextStyles::resolve(PanelTextStyle::selectionFill, ColorScheme::light), QColor::fromRgbF(0, 0, 0, 0.08));
    EXPECT_EQ(PanelTextStyles::resolve(PanelTextStyle::secondary, ColorScheme::light),
              resolve(ProductTextStyle::secondary, ColorScheme::light, Qt::black));
    EXPECT_EQ(PanelAccent::blue(), ProductPalette::accent());
}

TEST(BrowserVolumeGroupBackground, IncreasedContrastDrawsTheSameWellInBothSchemes) {
    const auto light = BrowserVolumeGroupBackground::appearance(ColorScheme::light, true);
    const auto dark = BrowserVolumeGroupBackground::appearance(ColorScheme::dark, true);
    EXPECT_EQ(light.fill, dark.fill);
    EXPECT_EQ(light.border, dark.border);
    EXPECT_NE(light.innerShadow, dark.innerShadow);
    // The expected alpha is read back from a QColor because QColor stores channels as integers,
    // and 0.18 itself would not survive that rounding exactly.
    EXPECT_DOUBLE_EQ(light.fill.alphaF(), QColor::fromRgbF(0, 0, 0, 0.18).alphaF());
    EXPECT_NE(BrowserVolumeGroupBackground::appearance(ColorScheme::light, false).fill,
              BrowserVolumeGroupBackground::appearance(ColorScheme::dark, false).fill);
    // The background reaches 6 points past the group on the left and right and none above or
    // below: x goes from 10 to 4 and the width from 100 to 112.
    EXPECT_EQ(BrowserVolumeGroupBackground::paintedRect({10, 0, 100, 40}), QRectF(4, 0, 112, 40));
}

TEST(PanelGlassCard, DrawsGlassOnlyInTheDark) {
    EXPECT_TRUE(PanelGlassCard::drawsGlass(ColorScheme::dark));
    EXPECT_FALSE(PanelGlassCard::drawsGlass(ColorScheme::light));
    const auto look = PanelGlassCard::darkAppearance();
    EXPECT_EQ(look.cornerRadius, 18);
    EXPECT_EQ(look.shadowOpacity, 0.14);
}

}  // namespace
}  // namespace tessaly
