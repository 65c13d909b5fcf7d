/*
 * Sizes and paints push buttons by hand over QAbstractButton, which keeps the text and the down,
 * focus and enabled states. The style picks one of two routes, and the size hint and the painting
 * both branch on it: a secondary button fills its whole rectangle, while the other two inset their
 * shape to leave room for a focus ring. Measuring and drawing share one label font and the same
 * padding constants, so a change to one side has to hold for the other.
 */
#include "design/controls/ProductButton.h"

#include "design/controls/KeyboardFocusRing.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductPalette.h"
#include "design/appearance/ProductTextStyle.h"
#include "design/controls/ProductDimming.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace tessaly {
namespace {

constexpr qreal secondaryMinimumWidth = 72;
constexpr qreal secondaryHeight = 28;
constexpr qreal secondaryPadding = 12;
constexpr qreal secondaryRadius = 8;

// Standard and prominent buttons keep room around their shape for the keyboard focus ring.
constexpr qreal focusRingRoom = 3;
constexpr qreal borderedHeight = 24;
constexpr qreal borderedPadding = 14;
constexpr qreal borderedMinimumWidth = 64;
constexpr qreal borderedRadius = 6;

}  // namespace

ProductButton::ProductButton(const QString& text, Style style, QWidget* parent)
    : QAbstractButton(parent), style_(style) {
    setText(text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A secondary button takes focus from Tab but not from a click, so clicking it leaves the
    // focus where it was; the bordered styles take it from both.
    setFocusPolicy(style == Style::secondary ? Qt::TabFocus : Qt::StrongFocus);
    // The bordered styles draw their own ring around their shape.
    if (style != Style::secondary) KeyboardFocusRing::markDrawsOwnRing(this);
}

void ProductButton::setStyle(Style style) {
    if (style == style_) return;
    style_ = style;
    if (style != Style::secondary) KeyboardFocusRing::markDrawsOwnRing(this);
    // The styles differ in size, so the layout has to ask again: a label 20 points wide makes a
    // secondary button of 72 by 28 but a bordered one of 70 by 30, ring room included.
    updateGeometry();
    update();
}

// Disabled wins over pressed: a disabled button that is held down still gives {0.4, 1.0}. The two
// values multiply in painting, so an enabled label under a press ends at 0.9 * 0.7 = 0.63.
ProductButton::Look ProductButton::secondaryLook(bool enabled, bool pressed) {
    return {enabled ? 0.9 : 0.4, enabled && pressed ? 0.7 : 1.0};
}

// A label of 30.2 points needs 31 + 24 = 55 and gets the minimum of 72; one of 60.2 gets 61 + 24 =
// 85.
QSizeF ProductButton::secondarySize(qreal labelWidth) {
    return {std::max(secondaryMinimumWidth, std::ceil(labelWidth) + 2 * secondaryPadding), secondaryHeight};
}

QFont ProductButton::labelFont() const {
    return style_ == Style::secondary ? ProductFont::system(12) : ProductFont::system(13);
}

QSize ProductButton::sizeHint() const {
    const qreal labelWidth = QFontMetricsF(labelFont()).horizontalAdvance(text());
    if (style_ == Style::secondary) return secondarySize(labelWidth).toSize();
    const qreal width = std::max(borderedMinimumWidth, std::ceil(labelWidth) + 2 * borderedPadding);
    return QSizeF(width + 2 * focusRingRoom, borderedHeight + 2 * focusRingRoom).toSize();
}

void ProductButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LanguageChange) updateGeometry();
    QAbstractButton::changeEvent(event);
}

void ProductButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (style_ == Style::secondary) {
        paintSecondary(painter);
    } else {
        paintBordered(painter);
    }
}

void ProductButton::paintSecondary(QPainter& painter) {
    const auto scheme = colorScheme(this);
    const auto look = secondaryLook(!drawsDisabled(this), isDown());
    const QRectF shape = rect();
    painter.setOpacity(look.opacity);
    painter.fillPath(continuousRoundedRect(shape, secondaryRadius), ProductPalette::controlFill().resolve(scheme));
    QColor border = ProductPalette::border().resolve(scheme);
    // Scales the palette's own alpha, whereas the label's alpha below is replaced outright.
    border.setAlphaF(border.alphaF() * 0.5);
    painter.strokePath(insetStrokePath(shape, secondaryRadius, 0.5), QPen(border, 0.5));

    QColor label = ProductPalette::label().resolve(scheme);
    label.setAlphaF(look.labelOpacity);
    painter.setPen(label);
    painter.setFont(labelFont());
    painter.drawText(shape.adjusted(secondaryPadding, 0, -secondaryPadding, 0), Qt::AlignCenter | Qt::TextSingleLine,
                     text());
}

void ProductButton::paintBordered(QPainter& painter) {
    const auto scheme = colorScheme(this);
    const bool dark = scheme == ColorScheme::dark;
    const bool prominent = style_ == Style::prominent;
    const QRectF shape = QRectF(rect()).adjusted(focusRingRoom, focusRingRoom, -focusRingRoom, -focusRingRoom);
    const auto outline = continuousRoundedRect(shape, borderedRadius);
    if (drawsDisabled(this)) painter.setOpacity(0.5);

    QColor fill;
    if (prominent) {
        // Deeper than the desktop's blue, so that its white label reads at 4.5:1.
        fill = dark ? QColor(10, 110, 230) : QColor(0, 100, 220);
        if (isDown()) fill = fill.darker(115);
    } else {
        fill = dark ? QColor::fromRgbF(1, 1, 1, isDown() ? 0.30 : 0.20) : (isDown() ? QColor(228, 228, 228) : Qt::white);
        // Goes under the fill, which is opaque in the light scheme and covers the shadow inside
        // the shape.
        if (!dark) shadow_.paint(painter, shape, borderedRadius, QColor::fromRgbF(0, 0, 0, 0.18), 1.5, {0, 0.5});
    }
    painter.fillPath(outline, fill);
    if (!prominent) {
        QColor edge = dark ? QColor::fromRgbF(1, 1, 1, 0.10) : QColor::fromRgbF(0, 0, 0, 0.10);
        painter.strokePath(insetStrokePath(shape, borderedRadius, 0.5), QPen(edge, 0.5));
    }

    if (hasFocus()) {
        QColor ring = ProductPalette::accent().resolve(scheme);
        ring.setAlphaF(0.5);
        // A 3-point pen centred 1.5 outside the shape covers exactly the 3 points of
        // focusRingRoom, so the ring touches the shape and is not clipped by the widget. The
        // radius grows by the same 1.5, to 7.5, to keep the corners concentric.
        painter.strokePath(continuousRoundedRect(shape.adjusted(-1.5, -1.5, 1.5, 1.5), borderedRadius + 1.5),
                           QPen(ring, 3));
    }

    painter.setPen(prominent ? QColor(Qt::white) : ProductPalette::label().resolve(scheme));
    painter.setFont(labelFont());
    // Half the padding is enough here: the other half, 7 points a side, is slack before a label of
    // the measured width could be cut.
    painter.drawText(shape.adjusted(borderedPadding / 2, 0, -borderedPadding / 2, 0),
                     Qt::AlignCenter | Qt::TextSingleLine, text());
}

}  // namespace tessaly
