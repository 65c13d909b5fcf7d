#pragma once

#include "model/applications/BrowserKind.h"
#include "model/applications/AudioApplication.h"

#include <QPointF>
#include <QRectF>

#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// What an application row shows, derived anew from its application on every update.
struct ApplicationRowValues {
    // Muted, or at volume exactly 0: the mute button's picture, tooltip and selected state.
    bool shownMuted = false;
    // 0 while the muted flag is set (a zero volume alone does not count), else the volume.
    double sliderValue = 0;
    // The percentage, halves away from zero ("%.0f" would round 0.125 to 12).
    int percent = 0;
    std::string percentText;
    // The application's name, or for a browser's row the browser's short name.
    std::string shownName;
    // "取消静音" when shown muted, else "静音" (looked up).
    std::string muteTooltip;

    static ApplicationRowValues of(const AudioApplication& application, std::optional<BrowserKind> browser);
    friend bool operator==(const ApplicationRowValues&, const ApplicationRowValues&) = default;
};

// Where the mute badge stands: hidden, full size in place of the icon (hovered), or small in the
// icon's lower right corner (muted, not hovered).
struct MuteBadgeState {
    bool iconVisible = true;
    bool badgeVisible = false;
    bool badgeSmall = false;    // 0.6 in size, 8 points right and down, on its circle
    bool badgeWarns = false;    // orange, else the secondary label colour
    friend bool operator==(const MuteBadgeState&, const MuteBadgeState&) = default;
};
MuteBadgeState muteBadgeState(bool shownMuted, bool hovered);

// The start of a row drag, without a window: which presses may start one, how far the pointer
// must move, and where the floating preview stands.
namespace ApplicationRowDrag {

// The pointer must move this far (in points) from the press before a drag starts.
inline constexpr double threshold = 3.0;
// The preview shows this much of the row's leading part.
inline constexpr double previewWidth = 106;
// The pointer stays at least this far inside the preview's side edges.
inline constexpr double previewPointerInset = 12;

// False while disabled or while the row has not reported its controls; else true outside them.
bool canStart(QPointF point, const std::vector<QRectF>& excludedRects, bool enabled);
bool passesThreshold(QPointF press, QPointF current);
// The preview's frame for a snapshot taken at `snapshot` with the pointer at `pointer` (same
// coordinates): as high as the row, slid sideways so that the pointer is at least 12 points inside
// either side (the right side wins on a snapshot narrower than 24 points).
QRectF previewFrame(const QRectF& snapshot, QPointF pointer);

}  // namespace ApplicationRowDrag

}  // namespace tessaly
