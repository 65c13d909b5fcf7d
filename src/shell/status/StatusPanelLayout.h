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
// Centred under the anchor, kept 8 points inside the visible frame, its top 6 points below the
// anchor; only the height is limited.
QRectF frame(QSizeF contentSize, QRectF anchorFrame, QRectF visibleScreenFrame);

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
