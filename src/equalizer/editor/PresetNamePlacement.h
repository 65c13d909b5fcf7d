#pragma once

#include "foundation/concurrency/Clock.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

namespace tessaly {

// Where the preset-name dialog and its failure toast go, and how long the toast stays. Pure
// functions, because a compositor may ignore the window moves that carry them out. Screen
// coordinates grow downwards.
namespace PresetNamePlacement {

inline constexpr double dialogWidth = 320;
inline constexpr double toastWidth = 400;

// The dialog's origin once it is laid out, or none when it stays where centring on the screen put
// it (no visible quick panel). Over a visible panel it is centred horizontally on the panel, at the
// height it already has, and kept inside `panelScreenArea` (the available area of the panel's
// screen) when the panel is on one.
std::optional<QPointF> dialogOrigin(const QRectF& dialog, const std::optional<QRectF>& visiblePanel,
                                    const std::optional<QRectF>& panelScreenArea);

// The failure toast of `toast` size beside `dialog`: centred on it horizontally and below it,
// above it when below would leave the area, always inside the area. The area is the available
// area of the dialog's screen, or the dialog grown by 400 on every side when it is on none.
QRectF toastFrame(const QRectF& dialog, const QSizeF& toast, const std::optional<QRectF>& dialogScreenArea);

// 0.1 s per user-perceived character of the message, at least 5 s and at most 8 s.
Duration toastDuration(const QString& message);

}  // namespace PresetNamePlacement
}  // namespace tessaly
