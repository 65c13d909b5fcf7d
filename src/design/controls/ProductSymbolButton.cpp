/*
 * Paints a symbol centred in the button, with its colour and opacity worked out anew at each paint
 * from the disabled, pressed and face opacity state. The setters only store values and request a
 * repaint.
 */
#include "design/controls/ProductSymbolButton.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductPalette.h"
#include "design/appearance/ProductTextStyle.h"
#include "design/appearance/SystemSymbol.h"
#include "design/controls/ProductDimming.h"

#include <QPainter>

namespace tessaly {

ProductSymbolButton::ProductSymbolButton(std::string symbol, QSize frame, qreal symbolSide, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), frame_(frame), symbolSide_(symbolSide) {
    setCursor(Qt::PointingHandCursor);
}

void ProductSymbolButton::setSymbol(const std::string& symbol) {
    if (symbol == symbol_) return;
    symbol_ = symbol;
    update();
}

void ProductSymbolButton::setColor(Color color) {
    // The callable is asked at each paint with the button as argument, so its colour may follow
    // the button's state or scheme.
    color_ = std::move(color);
    update();
}

void ProductSymbolButton::setSymbolTransform(qreal scaleX, qreal scaleY, qreal dy) {
    scaleX_ = scaleX;
    scaleY_ = scaleY;
    dy_ = dy;
    update();
}

void ProductSymbolButton::setFaceOpacity(qreal opacity) {
    if (opacity == faceOpacity_) return;
    faceOpacity_ = opacity;
    update();
}

void ProductSymbolButton::paintEvent(QPaintEvent*) {
    // A fully transparent face paints nothing, but this does not hide the button itself.
    if (faceOpacity_ <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    qreal opacity = faceOpacity_;
    const auto scheme = colorScheme(this);
    QColor color;
    if (drawsDisabled(this)) {
        // Dimmed once, in the scheme's own disabled colour; a colour of its own fades instead.
        if (color_) opacity *= 0.35;
        color = color_ ? color_(this) : ProductPalette::disabledSecondaryLabel().resolve(scheme);
    } else {
        // The factors multiply: a face opacity of 0.5 becomes 0.3 while pressed.
        if (isDown()) opacity *= 0.6;
        // The active group's foreground: a disabled button inside a faded row keeps its enabled look.
        color = color_ ? color_(this) : resolve(ProductTextStyle::secondary, scheme, palette().color(QPalette::Active, QPalette::WindowText));
    }
    painter.setOpacity(opacity);
    // The origin moves to the centre first, so the symbol scales about its middle and dy_ itself
    // is not scaled.
    painter.translate(QPointF(width() / 2.0, height() / 2.0 + dy_));
    painter.scale(scaleX_, scaleY_);
    SystemSymbol::paint(painter, symbol_, QRectF(-symbolSide_ / 2, -symbolSide_ / 2, symbolSide_, symbolSide_), color);
}

}  // namespace tessaly
