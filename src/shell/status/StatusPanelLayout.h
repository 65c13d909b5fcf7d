#pragma once

#include <QRect>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace tessaly {

// Where the quick panel goes. The rule is written in bottom-left screen coordinates (y grows
// upwards); Qt's screens grow downwards, and toQt()/fromQt() are the one conversion between
// the two, mirrored about `referenceHeight` (the primary screen's height).
namespace StatusPanelLayout {

constexpr double margin = 8;
constexpr double gapBelowAnchor = 6;
constexpr double screenReserve = 24;
constexpr double defaultMaximumHeight = 776;

// The tallest the content may be on a visible frame of this height.
double maximumContentHeight(double visibleHeight);

// The edge of the screen a tray is on: the one nearest the anchor's centre, top or bottom on a tie.
enum class Edge { top, bottom, left, right };
Edge nearestEdge(QRectF anchorFrame, QRectF screenFrame);
// Beside the anchor on the side away from the edge it is on, 6 points from it: under a tray at the
// top, above one at the bottom (centred on it), to the right of one on the left and to the left of
// one on the right (centred on it vertically); kept 8 points inside the visible frame, with only
// the height limited.
QRectF frame(QSizeF contentSize, QRectF anchorFrame, QRectF visibleScreenFrame, QRectF screenFrame);

QRectF fromQt(const QRectF& rect, double referenceHeight);
QRectF toQt(const QRectF& rect, double referenceHeight);

}  // namespace StatusPanelLayout

// Rounds a reported content size up to whole points and decides whether it changes anything:
// identical or sub-half-point reports cause no frame change. Coalescing into one change per event
// loop turn is the caller's.
namespace StatusPanelSizing {
// The rounded size to apply, or none when it matches `current` (and the panel's own frame size)
// within 0.5 in both dimensions, or is empty.
std::optional<QSizeF> sizeToApply(QSizeF reported, QSizeF current, QSizeF panelFrameSize);
bool matches(QSizeF a, QSizeF b);
bool matches(const QRectF& a, const QRectF& b);
}  // namespace StatusPanelSizing

}  // namespace tessaly
