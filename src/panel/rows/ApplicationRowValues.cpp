/*
 * Works out what an application row displays and how its drag begins, as plain functions of their
 * arguments with no widget or stored state. Callers can compare two results by value.
 */
#include "panel/rows/ApplicationRowValues.h"

#include "foundation/l10n/L10n.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

ApplicationRowValues ApplicationRowValues::of(const AudioApplication& application, std::optional<BrowserKind> browser) {
    ApplicationRowValues values;
    values.shownMuted = application.isMuted() || application.volume() == 0;
    values.sliderValue = application.isMuted() ? 0.0 : static_cast<double>(application.volume());
    // A volume of 0.125 gives 12.5 and so 13. An unmuted volume of 0.004 gives 0 here although
    // shownMuted stays false, since that tests for exactly 0.
    values.percent = application.isMuted() ? 0 : static_cast<int>(std::lround(static_cast<double>(application.volume()) * 100));
    values.percentText = std::to_string(values.percent) + "%";
    values.shownName = browser ? std::string(browser->shortName()) : application.name();
    values.muteTooltip = L10n::text(values.shownMuted ? "取消静音" : "静音");
    return values;
}

MuteBadgeState muteBadgeState(bool shownMuted, bool hovered) {
    MuteBadgeState state;
    state.iconVisible = !hovered;
    state.badgeVisible = shownMuted || hovered;
    state.badgeSmall = shownMuted && !hovered;
    state.badgeWarns = shownMuted;
    return state;
}

namespace ApplicationRowDrag {

bool canStart(QPointF point, const std::vector<QRectF>& excludedRects, bool enabled) {
    if (!enabled || excludedRects.empty()) return false;
    return std::none_of(excludedRects.begin(), excludedRects.end(), [&](const QRectF& r) { return r.contains(point); });
}

bool passesThreshold(QPointF press, QPointF current) {
    // Straight-line distance: 2 across and 2 down is about 2.83 and not yet a drag, while 3 across
    // is.
    return std::hypot(current.x() - press.x(), current.y() - press.y()) >= threshold;
}

QRectF previewFrame(const QRectF& snapshot, QPointF pointer) {
    // With a snapshot at 100 of width 106, the offset stays between 12 and 94: a pointer at 103
    // gives 3, raised to 12, so the frame starts at 91. The upper bound is applied last, so at
    // width 20 the offset is 8; std::clamp would be undefined with its bounds crossed like that.
    const double offset =
        std::min(std::max(pointer.x() - snapshot.left(), previewPointerInset), snapshot.width() - previewPointerInset);
    return {pointer.x() - offset, snapshot.top(), snapshot.width(), snapshot.height()};
}

}  // namespace ApplicationRowDrag

}  // namespace tessaly
