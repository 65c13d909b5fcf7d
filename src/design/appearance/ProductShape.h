#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

class QPainter;

namespace tessaly {

// A rounded rectangle with continuous corners: the curvature eases into the straight edges
// instead of starting abruptly as a circular arc does, which reads softer at small radii.
QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius);

// The same shape whose stroke of `lineWidth` lies inside `rect` (inset by half the width).
QPainterPath insetStrokePath(const QRectF& rect, qreal radius, qreal lineWidth);

// `image` blurred by a gaussian of `radius` points (its pixel ratio applied), every channel alike;
// the pixels beyond its edges count as transparent. A copy in the premultiplied format.
QImage blurredImage(const QImage& image, qreal radius);

// A blurred drop shadow of a rounded rectangle. The blurred image is kept until the shape's
// size, the radius, blur, colour or pixel ratio change, so repainting an unchanged card is cheap.
class SoftShadow {
public:
    // Draws the shadow of the shape at `shape`, moved by `offset`; `blur` is the blur radius.
    void paint(QPainter& painter, const QRectF& shape, qreal radius, const QColor& color, qreal blur,
               QPointF offset);
    // How far a shadow reaches beyond its shape on each side.
    static qreal reach(qreal blur) { return blur; }

private:
    QImage image_;
    QSizeF size_;
    qreal radius_ = -1;
    qreal blur_ = -1;
    QColor color_;
    qreal pixelRatio_ = 0;
};

}  // namespace tessaly
