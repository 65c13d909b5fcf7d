/*
 * Builds the transport symbols as single filled outlines and finds them by name. Triangles and
 * bars are united into one path before painting, so a translucent colour covers each point once.
 * Since only fillPath is used, the painter's pen and brush stay as they were.
 */
#include "design/appearance/SystemSymbolPlayback.h"

#include "design/appearance/SystemSymbolDrawing.h"

#include <QPainter>
#include <QPainterPath>

#include <array>

namespace tessaly::SystemSymbol::detail {
namespace {

// A triangle pointing right (or left) with its tip at `tip`, softened by a thin round outline.
QPainterPath triangle(qreal base, qreal tip, qreal top, qreal bottom) {
    QPainterPath path;
    path.moveTo(base, top);
    path.lineTo(tip, (top + bottom) / 2);
    path.lineTo(base, bottom);
    path.closeSubpath();
    // The outline adds 0.03 on every side, so a tip given as 0.86 reaches 0.89.
    return path.united(stroked(path, 0.06));
}

QPainterPath bar(qreal left, qreal width, qreal top, qreal bottom) {
    QPainterPath path;
    path.addRoundedRect(QRectF(left, top, width, bottom - top), width * 0.3, width * 0.3);
    return path;
}

void playFill(QPainter& p, const QColor& c) { p.fillPath(triangle(0.2, 0.86, 0.1, 0.9), c); }

void pauseFill(QPainter& p, const QColor& c) { p.fillPath(bar(0.2, 0.2, 0.12, 0.88).united(bar(0.6, 0.2, 0.12, 0.88)), c); }

// Two triangles pointing back to a bar at the start.
void backwardEndFill(QPainter& p, const QColor& c) {
    QPainterPath shape = bar(0.06, 0.12, 0.16, 0.84);
    // The rounded tips run into the shape before them: the first reaches 0.17, inside the bar
    // ending at 0.18. Merely adding the paths would leave holes there under Qt's default odd-even
    // fill.
    shape = shape.united(triangle(0.58, 0.2, 0.16, 0.84)).united(triangle(0.96, 0.58, 0.16, 0.84));
    p.fillPath(shape, c);
}

// Mirrors backwardEndFill, with each x replaced by 1 minus x.
void forwardEndFill(QPainter& p, const QColor& c) {
    QPainterPath shape = bar(0.82, 0.12, 0.16, 0.84);
    shape = shape.united(triangle(0.42, 0.8, 0.16, 0.84)).united(triangle(0.04, 0.42, 0.16, 0.84));
    p.fillPath(shape, c);
}

constexpr std::array<SymbolEntry, 4> symbols{{
    {"play.fill", playFill},
    {"pause.fill", pauseFill},
    {"backward.end.fill", backwardEndFill},
    {"forward.end.fill", forwardEndFill},
}};

}  // namespace

Drawer findPlaybackSymbol(std::string_view name) {
    return findIn(symbols, name);
}

}  // namespace tessaly::SystemSymbol::detail
