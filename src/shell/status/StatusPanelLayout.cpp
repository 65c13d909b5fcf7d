#include "shell/status/StatusPanelLayout.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

namespace StatusPanelLayout {

double maximumContentHeight(double visibleHeight) {
    return visibleHeight > 0 ? std::max(visibleHeight - screenReserve, 1.0) : defaultMaximumHeight;
}

QRectF frame(QSizeF contentSize, QRectF anchor, QRectF visible) {
    const double width = contentSize.width();
    const double height = std::min(maximumContentHeight(visible.height()), contentSize.height());
    const double left = visible.left() + margin;
    const double right = visible.left() + visible.width() - width - margin;
    const double centred = anchor.center().x() - width / 2;
    const double x = std::min(std::max(left, right), std::max(left, centred));
    // In bottom-left coordinates QRectF's top() is the lowest y.
    const double y = std::max(visible.top() + margin, anchor.top() - height - gapBelowAnchor);
    return {x, y, width, height};
}

QRectF fromQt(const QRectF& rect, double referenceHeight) {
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
    if (!(reported.width() > 0 && reported.height() > 0)) return std::nullopt;
    const QSizeF rounded(std::ceil(reported.width()), std::ceil(reported.height()));
    if (matches(rounded, current) && matches(rounded, panelFrameSize)) return std::nullopt;
    return rounded;
}

}  // namespace StatusPanelSizing

}  // namespace tessaly
