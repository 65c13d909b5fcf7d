/*
 * Draws one named system symbol in a fixed square that lets mouse events through to what lies
 * beneath. The setters store a value and ask for a repaint; the colour is worked out in
 * paintEvent, from the scheme in force at that moment. Of tint, text style and label colour, the
 * first one present wins.
 */
#include "settings/kit/SettingsSymbol.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductPalette.h"
#include "design/appearance/SystemSymbol.h"
#include "design/controls/ProductDimming.h"

#include <QPainter>

#include <cmath>

namespace tessaly {

SettingsSymbol::SettingsSymbol(std::string name, qreal side, std::optional<ProductTextStyle> style, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), style_(style) {
    // Rounded up so that a fractional side is not cut off: 12.5 gives a square of 13.
    const int pixels = int(std::ceil(side));
    setFixedSize(pixels, pixels);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SettingsSymbol::setName(std::string name) {
    if (name == name_) return;
    name_ = std::move(name);
    update();
}

void SettingsSymbol::setTint(AdaptiveColor tint) {
    tint_ = std::move(tint);
    update();
}

void SettingsSymbol::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const auto scheme = colorScheme(this);
    const QColor primary = ProductPalette::label().resolve(scheme);
    const QColor color = tint_ ? tint_->resolve(scheme) : style_ ? resolve(*style_, scheme, primary) : primary;
    // Dimmed with the controls of a disabled page.
    if (drawsDisabled(this)) painter.setOpacity(0.5);
    SystemSymbol::paint(painter, name_, QRectF(rect()), color);
}

}  // namespace tessaly
