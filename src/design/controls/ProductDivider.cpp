/*
 * Paints a hairline as a thin capsule filled with a gradient that runs along its length, clear at
 * both ends. The scheme picks white or black as the base colour, and scheme and contrast setting
 * together pick the peak opacity. Both are read again at every paint, as is the pixel ratio that
 * sets the thickness.
 */
#include "design/controls/ProductDivider.h"

#include "design/appearance/AppearanceEnvironment.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tessaly {

ProductDivider::ProductDivider(Qt::Orientation axis, QWidget* parent) : QWidget(parent), axis_(axis) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The widget is one point thick; the line inside it is one device pixel.
    if (axis == Qt::Horizontal) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
}

double ProductDivider::strength(ColorScheme scheme, bool increasedContrast) {
    // Increased contrast wins over the scheme: 0.34 in light and dark alike.
    if (increasedContrast) return 0.34;
    return scheme == ColorScheme::dark ? 0.22 : 0.15;
}

// A scale of 2 gives 0.5 points; the floor of 1 also keeps a zero scale from dividing.
qreal ProductDivider::thickness(qreal displayScale) { return 1.0 / std::max<qreal>(displayScale, 1.0); }

QSize ProductDivider::sizeHint() const { return axis_ == Qt::Horizontal ? QSize(100, 1) : QSize(1, 100); }

void ProductDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto scheme = colorScheme(this);
    const double s = strength(scheme, AppearanceEnvironment::shared().increasedContrast());
    const QColor base = scheme == ColorScheme::dark ? Qt::white : Qt::black;
    auto at = [&](double opacity) {
        QColor color = base;
        color.setAlphaF(opacity);
        return color;
    };
    const qreal line = thickness(devicePixelRatioF());
    const bool horizontal = axis_ == Qt::Horizontal;
    const QRectF shape = horizontal ? QRectF(0, 0, width(), line) : QRectF(0, 0, line, height());
    QLinearGradient gradient(shape.topLeft(), horizontal ? shape.topRight() : shape.bottomLeft());
    gradient.setColorAt(0.00, at(0));
    // In the light scheme without increased contrast the opacity climbs from 0 to 0.075 at 16%,
    // reaches 0.15 in the middle and falls back symmetrically.
    gradient.setColorAt(0.16, at(s / 2));
    gradient.setColorAt(0.50, at(s));
    gradient.setColorAt(0.84, at(s / 2));
    gradient.setColorAt(1.00, at(0));
    QPainterPath capsule;
    capsule.addRoundedRect(shape, line / 2, line / 2);
    painter.fillPath(capsule, gradient);
}

}  // namespace tessaly
