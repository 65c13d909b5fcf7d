/*
 * Draws the editing symbols in the unit square and finds them by name. findEditingSymbol turns a
 * name into a plain function pointer, which is then called with a painter whose transform scales
 * 0..1 to the wanted size. Each drawing sets the pen and brush it needs and leaves them set, so
 * painter state that matters afterwards has to be saved before the call.
 */
#include "design/appearance/SystemSymbolEditing.h"

#include "design/appearance/SystemSymbolDrawing.h"

#include <QPainter>
#include <QPainterPath>

#include <array>

namespace tessaly::SystemSymbol::detail {
namespace {

void squareAndPencil(QPainter& p, const QColor& c) {
    // Without this, drawPath would fill the open square with the painter's current brush as if it
    // were closed.
    p.setBrush(Qt::NoBrush);
    p.setPen(strokePen(c, 0.08));
    // The open square: its top right corner is left free for the pencil.
    p.drawPath(polyline({{0.52, 0.2}, {0.2, 0.2}, {0.14, 0.26}, {0.14, 0.8}, {0.2, 0.86}, {0.74, 0.86},
                         {0.8, 0.8}, {0.8, 0.48}}));
    QPainterPath pencil;
    pencil.moveTo(0.78, 0.08);
    pencil.lineTo(0.92, 0.22);
    pencil.lineTo(0.52, 0.62);
    pencil.lineTo(0.34, 0.66);
    pencil.lineTo(0.38, 0.48);
    pencil.closeSubpath();
    p.setPen(strokePen(c, 0.05));
    p.setBrush(c);
    p.drawPath(pencil);
}

void trash(QPainter& p, const QColor& c) {
    p.setBrush(Qt::NoBrush);
    p.setPen(strokePen(c, 0.08));
    p.drawLine(QPointF(0.14, 0.24), QPointF(0.86, 0.24));
    p.drawPath(polyline({{0.38, 0.24}, {0.4, 0.12}, {0.6, 0.12}, {0.62, 0.24}}));
    p.drawPath(polyline({{0.22, 0.3}, {0.27, 0.86}, {0.73, 0.86}, {0.78, 0.3}}));
    p.setPen(strokePen(c, 0.06));
    p.drawLine(QPointF(0.42, 0.38), QPointF(0.43, 0.76));
    p.drawLine(QPointF(0.58, 0.38), QPointF(0.57, 0.76));
}

void arrowCounterclockwise(QPainter& p, const QColor& c) {
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock. This
    // arc starts at 120 degrees and runs 300 clockwise to 180, leaving 60 degrees free.
    p.setPen(strokePen(c, 0.09));
    // Three quarters of a circle, open at the top left where the arrow head points back.
    p.drawArc(QRectF(0.14, 0.16, 0.72, 0.72), 120 * 16, -300 * 16);
    QPainterPath head;
    head.moveTo(0.1, 0.2);
    head.lineTo(0.38, 0.26);
    head.lineTo(0.2, 0.46);
    head.closeSubpath();
    p.setPen(strokePen(c, 0.04));
    p.setBrush(c);
    p.drawPath(head);
}

void chevronLeft(QPainter& p, const QColor& c) {
    p.setPen(strokePen(c, 0.12));
    p.setBrush(Qt::NoBrush);
    p.drawPath(polyline({{0.64, 0.18}, {0.34, 0.5}, {0.64, 0.82}}));
}

// Mirrors chevronLeft: each x is 1 minus its counterpart, as 0.66 is to 0.34.
void chevronRight(QPainter& p, const QColor& c) {
    p.setPen(strokePen(c, 0.12));
    p.setBrush(Qt::NoBrush);
    p.drawPath(polyline({{0.36, 0.18}, {0.66, 0.5}, {0.36, 0.82}}));
}

void arrowDownCircle(QPainter& p, const QColor& c) {
    p.setBrush(Qt::NoBrush);
    p.setPen(strokePen(c, 0.08));
    p.drawEllipse(QRectF(0.1, 0.1, 0.8, 0.8));
    p.drawLine(QPointF(0.5, 0.28), QPointF(0.5, 0.7));
    p.drawPath(polyline({{0.33, 0.54}, {0.5, 0.71}, {0.67, 0.54}}));
}

// The count must match the rows: a larger one still compiles and adds entries with an empty name
// and a null drawing.
constexpr std::array<SymbolEntry, 6> symbols{{
    {"square.and.pencil", squareAndPencil},
    {"trash", trash},
    {"arrow.counterclockwise", arrowCounterclockwise},
    {"chevron.left", chevronLeft},
    {"chevron.right", chevronRight},
    {"arrow.down.circle", arrowDownCircle},
}};

}  // namespace

Drawer findEditingSymbol(std::string_view name) {
    return findIn(symbols, name);
}

}  // namespace tessaly::SystemSymbol::detail
