/*
 * Draws a set of general-purpose symbols as strokes and small filled shapes, and looks them up by
 * exact name in a constant table. The drawings share no data and run in the painter's current
 * transform, where a pen width of 0.08 means 8% of the symbol's side. Pen and brush stay changed
 * after a drawing returns.
 */
#include "design/appearance/SystemSymbolGeneral.h"

#include "design/appearance/SystemSymbolDrawing.h"

#include <QPainter>
#include <QPainterPath>

#include <array>

namespace tessaly::SystemSymbol::detail {
namespace {

void paintbrush(QPainter& p, const QColor& c) {
    p.setBrush(Qt::NoBrush);
    p.setPen(strokePen(c, 0.09));
    p.drawLine(QPointF(0.86, 0.12), QPointF(0.46, 0.56));
    QPainterPath tip;
    tip.moveTo(0.42, 0.52);
    tip.cubicTo(0.28, 0.5, 0.2, 0.6, 0.2, 0.72);
    tip.cubicTo(0.2, 0.8, 0.16, 0.86, 0.1, 0.88);
    tip.cubicTo(0.3, 0.92, 0.5, 0.84, 0.5, 0.62);
    // The closing edge runs from (0.5, 0.62) to (0.42, 0.52), right by the handle's end at (0.46,
    // 0.56), so brush and handle join without a gap.
    tip.closeSubpath();
    p.setPen(strokePen(c, 0.05));
    p.setBrush(c);
    p.drawPath(tip);
}

void playRectangle(QPainter& p, const QColor& c) {
    p.setBrush(Qt::NoBrush);
    p.setPen(strokePen(c, 0.08));
    p.drawRoundedRect(QRectF(0.1, 0.2, 0.8, 0.6), 0.12, 0.12);
    QPainterPath play;
    play.moveTo(0.42, 0.36);
    play.lineTo(0.64, 0.5);
    play.lineTo(0.42, 0.64);
    play.closeSubpath();
    p.setPen(strokePen(c, 0.04));
    p.setBrush(c);
    p.drawPath(play);
}

void globe(QPainter& p, const QColor& c) {
    p.setBrush(Qt::NoBrush);
    p.setPen(strokePen(c, 0.07));
    p.drawEllipse(QRectF(0.12, 0.12, 0.76, 0.76));
    p.drawEllipse(QRectF(0.34, 0.12, 0.32, 0.76));
    p.drawLine(QPointF(0.12, 0.5), QPointF(0.88, 0.5));
    p.setPen(strokePen(c, 0.05));
    // At this height the circle's edge lies at about x 0.165, so line ends at 0.18 and 0.82
    // disappear into its stroke.
    p.drawLine(QPointF(0.18, 0.32), QPointF(0.82, 0.32));
    p.drawLine(QPointF(0.18, 0.68), QPointF(0.82, 0.68));
}

void power(QPainter& p, const QColor& c) {
    p.setBrush(Qt::NoBrush);
    p.setPen(strokePen(c, 0.09));
    // Runs counterclockwise from 120 degrees through 300 to 60, so the gap is centred on the top,
    // where the vertical line passes through.
    p.drawArc(QRectF(0.16, 0.18, 0.68, 0.68), 120 * 16, 300 * 16);
    p.drawLine(QPointF(0.5, 0.1), QPointF(0.5, 0.48));
}

void squareAndArrowUp(QPainter& p, const QColor& c) {
    p.setBrush(Qt::NoBrush);
    p.setPen(strokePen(c, 0.08));
    // The top edge stays open from 0.36 to 0.64 to let the arrow's shaft through.
    p.drawPath(polyline({{0.36, 0.4}, {0.2, 0.4}, {0.2, 0.88}, {0.8, 0.88}, {0.8, 0.4}, {0.64, 0.4}}));
    p.drawLine(QPointF(0.5, 0.1), QPointF(0.5, 0.62));
    p.drawPath(polyline({{0.34, 0.26}, {0.5, 0.1}, {0.66, 0.26}}));
}

void infoCircle(QPainter& p, const QColor& c) {
    p.setBrush(Qt::NoBrush);
    p.setPen(strokePen(c, 0.07));
    p.drawEllipse(QRectF(0.12, 0.12, 0.76, 0.76));
    p.setPen(strokePen(c, 0.09));
    p.drawLine(QPointF(0.5, 0.46), QPointF(0.5, 0.7));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // The dot is 0.11 across, slightly wider than the 0.09 stem.
    p.drawEllipse(QPointF(0.5, 0.32), 0.055, 0.055);
}

constexpr std::array<SymbolEntry, 6> symbols{{
    {"paintbrush", paintbrush},
    {"play.rectangle", playRectangle},
    {"globe", globe},
    {"power", power},
    {"square.and.arrow.up", squareAndArrowUp},
    {"info.circle", infoCircle},
}};

}  // namespace

Drawer findGeneralSymbol(std::string_view name) {
    return findIn(symbols, name);
}

}  // namespace tessaly::SystemSymbol::detail
