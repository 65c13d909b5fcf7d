/*
 * Turns the heights reported by the list regions into caps that fit the panel into its maximum
 * height. limitsFor() derives the fixed part from a report, regionLimits() runs the sharing in
 * regionHeights() and keeps the regions that were cut short, and QuickPanelRegionGeometry applies
 * such a cap to one region.
 */
#include "panel/visual/QuickPanelHeightPolicy.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace tessaly {

void QuickPanelMeasurements::reduce(const QuickPanelMeasurements& next) {
    if (total <= next.total) total = next.total;
    for (const auto& [id, measurement] : next.regions) regions[id] = measurement;
}

namespace QuickPanelHeightPolicy {
namespace {

// A desire as the walk serves it: negative and undefined desires want nothing. Cleaning them
// before the sort also keeps its ordering strict (a NaN compares false with everything).
double wanted(double desired) { return desired > 0 ? desired : 0; }

}  // namespace

// Serving small desires first passes on what they leave over. With 600 to share and desires of
// 100, 300 and 500, 600 / 3 covers the 100, then 500 / 2 gives 250, and the last gets the
// remaining 250.
Heights regionHeights(const Heights& desired, double fixedHeight, double maximumHeight) {
    double remaining = maximumHeight - fixedHeight;
    if (!(remaining > 0)) remaining = 0;

    std::vector<std::pair<std::string, double>> pairs;
    pairs.reserve(desired.size());
    for (const auto& [id, height] : desired) pairs.emplace_back(id, wanted(height));
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second < b.second; });

    Heights allocation;
    std::size_t unserved = pairs.size();
    for (const auto& [id, want] : pairs) {
        const double share = remaining / static_cast<double>(unserved);
        const double allocated = share < want ? share : want;
        allocation[id] = allocated;
        remaining -= allocated;
        --unserved;
    }
    return allocation;
}

Heights regionLimits(const Heights& desired, double fixedHeight, double maximumHeight) {
    Heights limits;
    for (const auto& [id, allocated] : regionHeights(desired, fixedHeight, maximumHeight)) {
        auto found = desired.find(id);
        const double wantedHeight = found == desired.end() ? 0 : found->second;
        // A region without an entry needs no cap.
        if (allocated < wantedHeight - 0.5) limits[id] = allocated;
    }
    return limits;
}

// No value means there was no usable total; an empty map means no region is cut short. With a
// total of 700 and visible heights of 200 and 300, the fixed part is 200.
std::optional<Heights> limitsFor(const QuickPanelMeasurements& report, double maximumHeight) {
    if (!(report.total > 0)) return std::nullopt;
    Heights desired;
    double visible = 0;
    for (const auto& [id, measurement] : report.regions) {
        desired[id] = measurement.desired;
        visible += measurement.visible;
    }
    double fixedHeight = report.total - visible;
    if (!(fixedHeight > 0)) fixedHeight = 0;
    return regionLimits(desired, fixedHeight, maximumHeight);
}

}  // namespace QuickPanelHeightPolicy

double QuickPanelRegionGeometry::desired() const {
    if (!preferredHeight) return naturalHeight;
    return *preferredHeight < naturalHeight ? *preferredHeight : naturalHeight;
}

double QuickPanelRegionGeometry::height() const {
    const double want = desired();
    double cap = maximumHeight ? *maximumHeight : want;
    if (cap < 0) cap = 0;
    return cap < want ? cap : want;
}

// Compares with the last accepted height, so small changes add up: from 100, a measured 100.4 is
// ignored but a following 100.8 is taken.
bool QuickPanelRegionGeometry::updateHeight(double measured) {
    // A difference that is not a number is not greater than 0.5 either.
    if (!(std::abs(naturalHeight - measured) > 0.5)) return false;
    naturalHeight = measured;
    return true;
}

}  // namespace tessaly
