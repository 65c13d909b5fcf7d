#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPen>

#include <initializer_list>

// Drawing helpers shared by the symbol drawings, all in the unit square.
namespace tessaly::SystemSymbol::detail {

// A round-capped, round-joined pen: every stroked symbol line looks alike.
inline QPen strokePen(const QColor& color, qreal width) {
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// The outline a round pen of `width` would draw along `path`, as a fillable shape.
inline QPainterPath stroked(const QPainterPath& path, qreal width) {
    return QPainterPathStroker(strokePen(Qt::black, width)).createStroke(path);
}

// An open path through `points`, in order.
inline QPainterPath polyline(std::initializer_list<QPointF> points) {
    QPainterPath path;
    for (const QPointF& point : points) {
        if (path.elementCount() == 0)
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    return path;
}

}  // namespace tessaly::SystemSymbol::detail
