/*
 * Paints a card as translucent glass in the dark scheme and hands over to the design system's
 * surface otherwise. The static paint() does all the drawing and can be used with any painter; the
 * widget adds only its scheme, its shadow object and the card's rectangle. Its contents margins
 * and shapeRect() use the same shadow margins, so the content area matches the painted card.
 */
#include "panel/visual/PanelGlassCard.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/controls/ProductCardSurface.h"

#include <QLinearGradient>
#include <QPainter>

namespace tessaly {

QMargins PanelGlassCard::shadowMargins() { return ProductCardSurface::shadowMargins(); }

void PanelGlassCard::paint(QPainter& painter, const QRectF& shape, ColorScheme scheme, SoftShadow* shadow) {
    if (!drawsGlass(scheme)) {
        ProductCardSurface::paint(painter, shape, scheme, shadow);
        return;
    }
    const DarkAppearance look = darkAppearance();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The shadow goes down first so that the translucent fill lies over it; a null pointer leaves
    // it out.
    if (shadow) {
        shadow->paint(painter, shape, look.cornerRadius, QColor::fromRgbF(0, 0, 0, look.shadowOpacity), look.shadowBlur,
                      look.shadowOffset);
    }
    QLinearGradient fill(shape.topLeft(), shape.bottomRight());
    fill.setColorAt(0, QColor::fromRgbF(1, 1, 1, look.fillOpacities[0]));
    fill.setColorAt(1, QColor::fromRgbF(1, 1, 1, look.fillOpacities[1]));
    painter.fillPath(continuousRoundedRect(shape, look.cornerRadius), fill);

    // Opacity falls from 0.09 at the top left to 0.025 midway, then rises to 0.045 at the bottom
    // right.
    QLinearGradient border(shape.topLeft(), shape.bottomRight());
    border.setColorAt(0, QColor::fromRgbF(1, 1, 1, look.borderOpacities[0]));
    border.setColorAt(0.5, QColor::fromRgbF(1, 1, 1, look.borderOpacities[1]));
    border.setColorAt(1, QColor::fromRgbF(1, 1, 1, look.borderOpacities[2]));
    painter.strokePath(insetStrokePath(shape, look.cornerRadius, look.borderWidth), QPen(QBrush(border), look.borderWidth));
    painter.restore();
}

PanelGlassCard::PanelGlassCard(QWidget* parent) : QWidget(parent) { setContentsMargins(shadowMargins()); }

QRectF PanelGlassCard::shapeRect() const { return QRectF(rect()).marginsRemoved(QMarginsF(shadowMargins())); }

void PanelGlassCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, shapeRect(), colorScheme(this), &shadow_);
}

}  // namespace tessaly
