/*
 * Paints a rounded card inside a widget that is larger than the card by the shadow's margins.
 * Those margins serve twice, as contents margins that hold a layout inside the card and as the
 * inset of the painted shape. Each paint event either draws the card directly or copies a kept
 * picture, and both ways go through the same static paint function.
 */
#include "design/controls/ProductCardSurface.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductPalette.h"

#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>

namespace tessaly {

ProductCardSurface::ProductCardSurface(QWidget* parent) : QWidget(parent) {
    setContentsMargins(shadowMargins());
}

// With margins of 5, 3, 5 and 7, a widget of 200 by 100 gives a card of 190 by 90 at (5, 3).
QRectF ProductCardSurface::shapeRect() const { return QRectF(rect()).marginsRemoved(QMarginsF(shadowMargins())); }

void ProductCardSurface::paint(QPainter& painter, const QRectF& shape, ColorScheme scheme, SoftShadow* shadow) {
    const bool light = scheme == ColorScheme::light;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (light && shadow) shadow->paint(painter, shape, cornerRadius, QColor::fromRgbF(0, 0, 0, 0.045), 5, {0, 2});

    QLinearGradient fill(shape.topLeft(), shape.bottomRight());
    fill.setColorAt(0, ProductPalette::cardTop().resolve(scheme));
    fill.setColorAt(1, ProductPalette::cardBottom().resolve(scheme));
    painter.fillPath(continuousRoundedRect(shape, cornerRadius), fill);

    if (light) {
        constexpr qreal lineWidth = 0.6;
        QLinearGradient edge(shape.topLeft(), shape.bottomLeft());
        edge.setColorAt(0.00, QColor::fromRgbF(1, 1, 1, 0.24));
        edge.setColorAt(0.30, QColor::fromRgbF(1, 1, 1, 0.04));
        edge.setColorAt(0.55, Qt::transparent);
        edge.setColorAt(1.00, QColor::fromRgbF(0, 0, 0, 0.045));
        painter.strokePath(insetStrokePath(shape, cornerRadius, lineWidth), QPen(QBrush(edge), lineWidth));
    }
    painter.restore();
}

void ProductCardSurface::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const ColorScheme scheme = colorScheme(this);
    if (!keepsPicture_) return paint(painter, shapeRect(), scheme, &shadow_);
    // Size, pixel ratio and scheme are what the picture depends on; anything new that changes the
    // card's look has to join them, or a kept picture would go stale.
    drawPictureIn(painter, picture_.picture(size(), paintedPixelRatio(painter), scheme, [&](QPainter& p) {
        paint(p, shapeRect(), scheme, &shadow_);
    }), event->region());
}

}  // namespace tessaly
