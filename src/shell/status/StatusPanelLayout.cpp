/*
 * Pure geometry for placing the panel and filtering its size reports. frame() limits the height,
 * finds the tray's edge with nearestEdge() and places the panel beside the anchor; its rectangles
 * must all be in bottom-left coordinates, so Qt's go through fromQt() before and toQt() after.
 * sizeToApply() separately decides whether a reported size is worth a frame change.
 */
#include "shell/status/StatusPanelLayout.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace tessaly {

namespace StatusPanelLayout {

double maximumContentHeight(double visibleHeight) {
    // A visible height of 1080 allows 1056; a tiny one still allows 1, and zero or less, meaning
    // no usable screen, falls back to 776.
    return visibleHeight > 0 ? std::max(visibleHeight - screenReserve, 1.0) : defaultMaximumHeight;
}

Edge nearestEdge(QRectF anchor, QRectF screen) {
    // In bottom-left coordinates the screen's top edge is its highest y.
    const QPointF centre = anchor.center();
    // The order matters: min_element returns the first of equal distances, so top wins over
    // bottom, and both win over the sides.
    const std::pair<double, Edge> distances[] = {
        {screen.y() + screen.height() - centre.y(), Edge::top},
        {centre.y() - screen.y(), Edge::bottom},
        {centre.x() - screen.x(), Edge::left},
        {screen.x() + screen.width() - centre.x(), Edge::right},
    };
    const auto nearest = std::min_element(std::begin(distances), std::end(distances),
                                           [](const auto& a, const auto& b) { return a.first < b.first; });
    return nearest->second;
}

QRectF frame(QSizeF contentSize, QRectF anchor, QRectF visible, QRectF screen) {
    const double width = contentSize.width();
    const double height = std::min(maximumContentHeight(visible.height()), contentSize.height());
    // Kept `margin` inside the visible frame; where it is too small, the left and bottom margins win.
    const auto inside = [](double value, double low, double high) { return std::min(std::max(low, high), std::max(low, value)); };
    // The upper bound leaves room for the panel's width: on a visible frame from 0 to 1920, a
    // panel 400 wide may start between 8 and 1512.
    const auto insideX = [&](double x) { return inside(x, visible.left() + margin, visible.left() + visible.width() - width - margin); };
    const auto insideY = [&](double y) { return inside(y, visible.top() + margin, visible.top() + visible.height() - height - margin); };
    const double centredX = anchor.center().x() - width / 2;
    const double centredY = anchor.center().y() - height / 2;
    // In bottom-left coordinates QRectF's top() is the lowest y.
    switch (nearestEdge(anchor, screen)) {
        // Hangs below the anchor: an anchor whose lowest y is 1056 puts a panel 500 high at y 550.
        // Just the bottom margin is enforced here.
        case Edge::top: return {insideX(centredX), std::max(visible.top() + margin, anchor.top() - height - gapBelowAnchor), width, height};
        case Edge::bottom: return {insideX(centredX), insideY(anchor.top() + anchor.height() + gapBelowAnchor), width, height};
        case Edge::left: return {insideX(anchor.left() + anchor.width() + gapBelowAnchor), insideY(centredY), width, height};
        case Edge::right: return {insideX(anchor.left() - width - gapBelowAnchor), insideY(centredY), width, height};
    }
    return {};
}

QRectF fromQt(const QRectF& rect, double referenceHeight) {
    // Mirroring turns the far edge into the origin: with a reference height of 1080, a bar at y 0
    // and 24 high lands at y 1056. Doing it again gives 0, which is why toQt() can reuse it.
    return {rect.x(), referenceHeight - rect.y() - rect.height(), rect.width(), rect.height()};
}

QRectF toQt(const QRectF& rect, double referenceHeight) { return fromQt(rect, referenceHeight); }

}  // namespace StatusPanelLayout

namespace StatusPanelSizing {

bool matches(QSizeF a, QSizeF b) {
    return std::abs(a.width() - b.width()) <= 0.5 && std::abs(a.height() - b.height()) <= 0.5;
}

bool matches(const QRectF& a, const QRectF& b) {
    return std::abs(a.x() - b.x()) <= 0.5 && std::abs(a.y() - b.y()) <= 0.5 && matches(a.size(), b.size());
}

std::optional<QSizeF> sizeToApply(QSizeF reported, QSizeF current, QSizeF panelFrameSize) {
    // Written as a negated test so that NaN is refused along with zero and negative sizes.
    if (!(reported.width() > 0 && reported.height() > 0)) return std::nullopt;
    const QSizeF rounded(std::ceil(reported.width()), std::ceil(reported.height()));
    // Both must match to skip the change: if the panel's real frame has drifted from `current`,
    // the size is applied again.
    if (matches(rounded, current) && matches(rounded, panelFrameSize)) return std::nullopt;
    return rounded;
}

}  // namespace StatusPanelSizing

}  // namespace tessaly
