/*
 * Paints a menu button itself: box, elided text, chevron and focus ring. sizeHint(), textWidth()
 * and the chevron's place in paintEvent() use the same padding, spacing and chevron constants, so
 * a change to the horizontal arrangement must reach all three. A click leads to openMenu().
 */
#include "settings/kit/SettingsMenuLabel.h"

#include "design/controls/KeyboardFocusRing.h"
#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductPalette.h"
#include "design/appearance/ProductShape.h"
#include "design/appearance/ProductTextStyle.h"
#include "design/appearance/SystemSymbol.h"
#include "design/controls/ProductDimming.h"
#include "design/controls/ProductFocus.h"

#include <QFocusEvent>
#include <QMenu>
#include <QPainter>

namespace tessaly {

SettingsMenuLabel::SettingsMenuLabel(const QString& text, int width, QWidget* parent)
    : QAbstractButton(parent), width_(width) {
    setText(text);
    setFont(ProductFont::system(13));
    setFixedHeight(height);
    setMinimumWidth(width_);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    KeyboardFocusRing::markDrawsOwnRing(this);
    connect(this, &QAbstractButton::clicked, this, &SettingsMenuLabel::openMenu);
}

void SettingsMenuLabel::setMenu(QMenu* menu) { menu_ = menu; }

QSize SettingsMenuLabel::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    // Measuring the widest text as well keeps the width steady while shorter texts come and go.
    const int widest = std::max(metrics.horizontalAdvance(text()), metrics.horizontalAdvance(widestText_));
    // A pixel to spare: the advance is rounded, and a cut of the last letter shows as an ellipsis.
    const int needed = widest + 1 + 2 * horizontalPadding + spacing + chevronSide;
    // Between one and two times width_, which must not be negative or the bounds would cross. With
    // 120, a need of 90 gives 120, 180 stays 180 and 300 gives 240; a longer text is elided.
    return {std::clamp(needed, width_, 2 * width_), height};
}

void SettingsMenuLabel::setWidestText(const QString& text) {
    if (text == widestText_) return;
    widestText_ = text;
    updateGeometry();
}

// A button narrower than its padding and chevron gets 0 instead of a negative width.
int SettingsMenuLabel::textWidth() const { return std::max(0, width() - 2 * horizontalPadding - spacing - chevronSide); }

QString SettingsMenuLabel::shownText() const { return fontMetrics().elidedText(text(), Qt::ElideRight, textWidth()); }

void SettingsMenuLabel::openMenu() {
    if (!menu_) return;
    // popup() returns at once, so the click handler ends while the menu is still open.
    menu_->popup(mapToGlobal(QPoint(0, height + 2)));
}

void SettingsMenuLabel::focusInEvent(QFocusEvent* event) {
    // The reason comes only with this event, so it is kept for paintEvent().
    focusFromKeyboard_ = isKeyboardFocusReason(event->reason());
    QAbstractButton::focusInEvent(event);
}

void SettingsMenuLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto scheme = colorScheme(this);
    if (drawsDisabled(this)) painter.setOpacity(0.5);
    // Multiplied, not set, so that both states add up: 0.5 * 0.75 = 0.375.
    if (isDown()) painter.setOpacity(painter.opacity() * 0.75);

    const QRectF box = QRectF(rect());
    painter.fillPath(continuousRoundedRect(box, cornerRadius), ProductPalette::controlFill().resolve(scheme));
    QColor border = ProductPalette::border().resolve(scheme);
    // Scales the palette's own alpha, so a border that is already translucent at 0.4 is drawn at
    // 0.2.
    border.setAlphaF(border.alphaF() * 0.5);
    painter.strokePath(insetStrokePath(box, cornerRadius, 0.5), QPen(border, 0.5));

    const QColor primary = ProductPalette::label().resolve(scheme);
    painter.setPen(primary);
    painter.setFont(font());
    const QRectF textBox(horizontalPadding, 0, textWidth(), height);
    painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, shownText());
    const QRectF chevron(width() - horizontalPadding - chevronSide, (height - chevronSide) / 2.0, chevronSide, chevronSide);
    SystemSymbol::paint(painter, "chevron.up.chevron.down", chevron, resolve(ProductTextStyle::secondary, scheme, primary));
    // focusFromKeyboard_ keeps its value when focus leaves, so hasFocus() has to be tested too.
    if (hasFocus() && focusFromKeyboard_) {
        QColor ring = ProductPalette::accent().resolve(scheme);
        ring.setAlphaF(0.5);
        painter.strokePath(insetStrokePath(box, cornerRadius, 1.5), QPen(ring, 1.5));
    }
}

}  // namespace tessaly
