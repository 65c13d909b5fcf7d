/*
 * Draws the switch as a pill, a knob with a soft shadow and, for keyboard focus, a ring. The
 * checked state and the clicks come from QAbstractButton; this code adds the look and remembers
 * how focus arrived, since that is known in focusInEvent() and needed later in paintEvent(). The
 * static paint() takes all of its state as arguments, so it can draw a switch without a widget.
 */
#include "design/controls/ProductSwitch.h"

#include "design/controls/KeyboardFocusRing.h"
#include "design/appearance/AppearanceEnvironment.h"
#include "design/controls/ProductDimming.h"
#include "design/controls/ProductFocus.h"

#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>

namespace tessaly {

ProductSwitch::ProductSwitch(QWidget* parent) : QAbstractButton(parent), tint_(ProductPalette::accent()) {
    setCheckable(true);
    // Tab reaches the switch, while a click toggles it without taking focus.
    setFocusPolicy(Qt::TabFocus);
    KeyboardFocusRing::markDrawsOwnRing(this);
    setFixedSize(smallSize);
    setCursor(Qt::PointingHandCursor);
}

void ProductSwitch::setTint(const AdaptiveColor& tint) {
    if (tint == tint_) return;
    tint_ = tint;
    update();
}

void ProductSwitch::paint(QPainter& painter, const QRectF& track, bool on, bool enabled, const QColor& tint,
                          ColorScheme scheme) {
    const bool dark = scheme == ColorScheme::dark;
    const qreal radius = track.height() / 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before any drawing, so pill, shadow and knob all fade.
    if (!enabled) painter.setOpacity(0.5);

    // Each state 3:1 against what is around it: the on track against the white knob (and so
    // against the page), the off track against the page and the knob.
    const QColor knobColor(Qt::white);
    QPainterPath pill;
    pill.addRoundedRect(track, radius, radius);
    if (on) {
        painter.fillPath(pill, ProductPalette::withContrast(tint, knobColor, 3.2));
    } else {
        painter.fillPath(pill, ProductPalette::switchOffTrack().resolve(scheme));
    }

    const qreal inset = 1.5;
    const qreal knob = track.height() - 2 * inset;
    // At the fixed 30 x 17 size the track is 29 x 16 from 0.5, the knob 13 wide, and its left edge
    // sits at 2 when off and 15 when on.
    const QRectF knobRect(on ? track.right() - inset - knob : track.left() + inset, track.top() + inset, knob, knob);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, dark ? 0.3 : 0.18));
    // Slightly larger and lower than the knob drawn over it, so only a thin rim shows.
    painter.drawEllipse(knobRect.translated(0, 0.5).adjusted(-0.25, -0.25, 0.25, 0.25));
    painter.setBrush(knobColor);
    painter.drawEllipse(knobRect);
    painter.restore();
}

void ProductSwitch::focusInEvent(QFocusEvent* event) {
    focusFromKeyboard_ = isKeyboardFocusReason(event->reason());
    QAbstractButton::focusInEvent(event);
}

void ProductSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const auto scheme = colorScheme(this);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // drawsDisabled() rather than isEnabled(), or a switch in a faded row would dim twice.
    paint(painter, track, isChecked(), !drawsDisabled(this), tint_.resolve(scheme), scheme);
    // The ring marks keyboard focus only, not the focus a window gives its first control.
    if (hasFocus() && focusFromKeyboard_) {
        painter.setRenderHint(QPainter::Antialiasing);
        QColor ring = tint_.resolve(scheme);
        ring.setAlphaF(0.5);
        painter.setPen(QPen(ring, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track.adjusted(-0.25, -0.25, 0.25, 0.25), track.height() / 2, track.height() / 2);
    }
}

}  // namespace tessaly
