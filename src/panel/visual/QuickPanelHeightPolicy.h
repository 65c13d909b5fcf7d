#pragma once

#include <map>
#include <optional>
#include <string>

namespace tessaly {

// Identifiers of the panel's list regions.
namespace QuickPanelRegion {
inline constexpr const char* devices = "devices";
inline constexpr const char* groups = "groups";
inline constexpr const char* applications = "applications";
inline constexpr const char* players = "players";
}  // namespace QuickPanelRegion

// What one list region reports: the height its rows want (capped by its preferred height) and the
// height it takes now. Compared exactly.
struct QuickPanelRegionMeasurement {
    double desired = 0;
    double visible = 0;
    friend bool operator==(const QuickPanelRegionMeasurement&, const QuickPanelRegionMeasurement&) = default;
};

// The measurements of the panel's content: its total height (0 in a region's own report) and the
// measurement of each reporting region by identifier.
struct QuickPanelMeasurements {
    double total = 0;
    std::map<std::string, QuickPanelRegionMeasurement> regions{};

    // Folds in the next report of a sibling: the larger total, the union of the regions with the
    // next report's measurement winning for an identifier in both.
    void reduce(const QuickPanelMeasurements& next);

    friend bool operator==(const QuickPanelMeasurements&, const QuickPanelMeasurements&) = default;
};

// How the panel's height is shared among its lists. Pure functions of their arguments.
namespace QuickPanelHeightPolicy {

using Heights = std::map<std::string, double>;

// Water-filling: the room left beside the fixed height (never negative) is served to the regions
// from the smallest desire up; each gets what it wants or an equal share of what is left,
// whichever is less. Negative and undefined desires count as 0. One entry per desired region.
Heights regionHeights(const Heights& desired, double fixedHeight, double maximumHeight);
// The allocations that fall short of their region's desire by more than half a point.
Heights regionLimits(const Heights& desired, double fixedHeight, double maximumHeight);
// The limits for a panel report (the contract with the panel): none for a report whose total is
// not positive; otherwise the fixed height is the total less every reported visible height.
std::optional<Heights> limitsFor(const QuickPanelMeasurements& report, double maximumHeight);

}  // namespace QuickPanelHeightPolicy

// A list region's derived heights, from its measured rows and the limits it is given.
struct QuickPanelRegionGeometry {
    double naturalHeight = 0;
    std::optional<double> maximumHeight{};
    std::optional<double> preferredHeight{};

    // The natural height, capped by the preferred height.
    double desired() const;
    // The desired height, capped by the maximum (a negative maximum caps at 0).
    double height() const;
    // The rows scroll when the region's height falls short of them by more than half a point.
    bool scrolls() const { return height() + 0.5 < naturalHeight; }
    // Takes a newly measured row height; changes of half a point or less are ignored. True when
    // the natural height changed.
    bool updateHeight(double measured);
};

}  // namespace tessaly
