/*
 * Draws the symbols of the settings cards as line art with a few filled parts, and finds them by
 * name in a constant table. Drawings that mix both first stroke with an empty brush, then switch
 * to no pen and a solid brush for the filled parts. That order matters, because pen and brush
 * persist on the painter between calls and after the drawing returns.
 */
#include "design/appearance/SystemSymbolSettings.h"

#include "design/appearance/SystemSymbolDrawing.h"

#include <QPainter>
#include <QPainterPath>

#include <array>

namespace tessaly::SystemSymbol::detail {
namespace {

void display2(QPainter& p, const QColor& c) {
    p.setPen(strokePen(c, 0.07));
    p.setBrush(Qt::NoBrush);
    // A second screen behind the first, its visible corner only.
    p.drawPath(polyline({{0.3, 0.16}, {0.3, 0.1}, {0.92, 0.1}, {0.92, 0.5}, {0.84, 0.5}}));
    p.drawRoundedRect(QRectF(0.06, 0.26, 0.7, 0.46), 0.05, 0.05);
    // The post and the foot are both centred on x 0.41, the middle of the front screen (0.06 + 0.7
    // / 2).
    p.drawLine(QPointF(0.41, 0.72), QPointF(0.41, 0.84));
    p.drawLine(QPointF(0.24, 0.86), QPointF(0.58, 0.86));
}

void appBadge(QPainter& p, const QColor& c) {
    p.setPen(strokePen(c, 0.07));
    p.setBrush(Qt::NoBrush);
    QPainterPath square;
    // The path starts and ends short of the top right corner to make room for the badge. The
    // stroke's round caps end at x 0.595 and y 0.405, the badge at 0.67 and 0.33, so a gap of
    // 0.075 stays clear along both edges.
    square.moveTo(0.56, 0.14);
    square.lineTo(0.24, 0.14);
    // The control point is the corner the square would have without rounding, so the curve leaves
    // and meets both edges smoothly.
    square.quadTo(0.12, 0.14, 0.12, 0.26);
    square.lineTo(0.12, 0.76);
    square.quadTo(0.12, 0.88, 0.24, 0.88);
    square.lineTo(0.74, 0.88);
    square.quadTo(0.86, 0.88, 0.86, 0.76);
    square.lineTo(0.86, 0.44);
    p.drawPath(square);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(0.8, 0.2), 0.13, 0.13);
}

void arrowLeftArrowRight(QPainter& p, const QColor& c) {
    p.setPen(strokePen(c, 0.08));
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(0.14, 0.32), QPointF(0.84, 0.32));
    p.drawPath(polyline({{0.3, 0.16}, {0.14, 0.32}, {0.3, 0.48}}));
    // The lower arrow is the upper one turned by 180 degrees about the centre: (x, y) becomes (1 -
    // x, 1 - y).
    p.drawLine(QPointF(0.16, 0.68), QPointF(0.86, 0.68));
    p.drawPath(polyline({{0.7, 0.52}, {0.86, 0.68}, {0.7, 0.84}}));
}

void arrowTriangleSwap(QPainter& p, const QColor& c) {
    p.setPen(strokePen(c, 0.08));
    p.setBrush(Qt::NoBrush);
    // Each shaft stops inside its head: the upper one ends at 0.72, or 0.76 with its round cap,
    // while the head spans 0.68 to 0.9. The cap is therefore hidden and the head keeps its sharp
    // point.
    QPainterPath upper;
    upper.moveTo(0.16, 0.5);
    upper.lineTo(0.16, 0.34);
    upper.quadTo(0.16, 0.26, 0.24, 0.26);
    upper.lineTo(0.72, 0.26);
    p.drawPath(upper);
    QPainterPath lower;
    lower.moveTo(0.84, 0.5);
    lower.lineTo(0.84, 0.66);
    lower.quadTo(0.84, 0.74, 0.76, 0.74);
    lower.lineTo(0.28, 0.74);
    p.drawPath(lower);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    QPainterPath heads;
    heads.moveTo(0.68, 0.12);
    heads.lineTo(0.9, 0.26);
    heads.lineTo(0.68, 0.4);
    heads.closeSubpath();
    // A second subpath in the same path, so one drawPath call fills both heads. It is the first
    // head turned by 180 degrees about the centre.
    heads.moveTo(0.32, 0.6);
    heads.lineTo(0.1, 0.74);
    heads.lineTo(0.32, 0.88);
    heads.closeSubpath();
    p.drawPath(heads);
}

void waveformPathEcg(QPainter& p, const QColor& c) {
    p.setPen(strokePen(c, 0.07));
    p.setBrush(Qt::NoBrush);
    p.drawPath(polyline({{0.04, 0.54}, {0.26, 0.54}, {0.36, 0.3}, {0.5, 0.86}, {0.62, 0.14}, {0.72, 0.54}, {0.96, 0.54}}));
}

void cpu(QPainter& p, const QColor& c) {
    p.setPen(strokePen(c, 0.07));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.22, 0.22, 0.56, 0.56), 0.08, 0.08);
    p.drawRoundedRect(QRectF(0.38, 0.38, 0.24, 0.24), 0.03, 0.03);
    // Each pass draws one pin per side, ending on the body's edge at 0.22 or 0.78. The three
    // positions lie evenly around 0.5, which keeps the chip symmetric.
    for (qreal at : {0.36, 0.5, 0.64}) {
        p.drawLine(QPointF(at, 0.06), QPointF(at, 0.22));
        p.drawLine(QPointF(at, 0.78), QPointF(at, 0.94));
        p.drawLine(QPointF(0.06, at), QPointF(0.22, at));
        p.drawLine(QPointF(0.78, at), QPointF(0.94, at));
    }
}

void docOnClipboard(QPainter& p, const QColor& c) {
    p.setPen(strokePen(c, 0.07));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.14, 0.14, 0.72, 0.78), 0.08, 0.08);
    // The clip straddles the board's top edge at 0.14. Nothing is filled, so that edge stays
    // visible through it.
    p.drawRoundedRect(QRectF(0.34, 0.06, 0.32, 0.16), 0.05, 0.05);
    p.drawLine(QPointF(0.32, 0.46), QPointF(0.68, 0.46));
    p.drawLine(QPointF(0.32, 0.62), QPointF(0.68, 0.62));
    p.drawLine(QPointF(0.32, 0.78), QPointF(0.56, 0.78));
}

constexpr std::array<SymbolEntry, 7> symbols{{
    {"display.2", display2},
    {"app.badge", appBadge},
    {"arrow.left.arrow.right", arrowLeftArrowRight},
    {"arrow.triangle.swap", arrowTriangleSwap},
    {"waveform.path.ecg", waveformPathEcg},
    {"cpu", cpu},
    {"doc.on.clipboard", docOnClipboard},
}};

}  // namespace

Drawer findSettingsSymbol(std::string_view name) {
    return findIn(symbols, name);
}

}  // namespace tessaly::SystemSymbol::detail
