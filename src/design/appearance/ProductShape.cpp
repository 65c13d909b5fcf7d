/*
 * Builds the outlines of rounded rectangles with eased corners and paints blurred shadows of them.
 * continuousRoundedRect limits the radius and chains four addCorner calls into one closed path;
 * insetStrokePath hands it a smaller rectangle, and SoftShadow::paint fills its path into an image
 * kept between calls. The blur works in place and counts in pixels, so its callers first multiply
 * a radius in points by the pixel ratio.
 */
#include "design/appearance/ProductShape.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

namespace tessaly {
namespace {

// Proportions of a continuous corner relative to its radius: the corner starts 1.528665 radii
// before the rectangle's corner and is made of three cubic segments.
constexpr qreal cornerStart = 1.52866483;

// Axes measured in radii from a corner let one set of curve constants serve four orientations. At
// the top right corner `along` points left, so at(1.5, 0, 10) lies 15 units before the corner on
// the top edge.
struct CornerFrame {
    QPointF corner;  // the rectangle's corner
    QPointF along;   // unit vector from the corner back along the incoming edge
    QPointF across;  // unit vector from the corner along the outgoing edge
    QPointF at(qreal a, qreal b, qreal r) const { return corner + along * (a * r) + across * (b * r); }
};

// The path must already stand on the incoming edge, because the lineTo draws the straight part up
// to the corner.
void addCorner(QPainterPath& path, const CornerFrame& f, qreal r) {
    path.lineTo(f.at(cornerStart, 0, r));
    path.cubicTo(f.at(1.08849299, 0, r), f.at(0.86840701, 0, r), f.at(0.63149399, 0.07491100, r));
    path.cubicTo(f.at(0.37282401, 0.16905301, r), f.at(0.16905301, 0.37282401, r), f.at(0.07491100, 0.63149399, r));
    path.cubicTo(f.at(0, 0.86840701, r), f.at(0, 1.08849299, r), f.at(0, cornerStart, r));
}

// Three box blurs approximate a gaussian of the given radius (in pixels). `channels` lists the
// bytes of each ARGB32 pixel to blur (little endian: 0 blue ... 3 alpha).
void blurChannels(QImage& image, int radius, std::initializer_list<int> channels) {
    if (radius < 1) return;
    const int width = image.width();
    const int height = image.height();
    // Half the window's width: radius 10 gives 5.88, rounded to 6, so 13 pixels are averaged.
    const int box = std::max(1, static_cast<int>(std::lround(radius / 1.7)));
    std::vector<int> line(static_cast<std::size_t>(std::max(width, height)));
    auto pass = [&](bool horizontal, int channel) {
        const int count = horizontal ? width : height;
        const int lines = horizontal ? height : width;
        for (int l = 0; l < lines; ++l) {
            auto value = [&](int i) -> uchar& {
                auto* pixel = reinterpret_cast<QRgb*>(image.scanLine(horizontal ? l : i)) + (horizontal ? i : l);
                return reinterpret_cast<uchar*>(pixel)[channel];
            };
            // The line is copied first because the results overwrite pixels that the moving window
            // still has to read.
            for (int i = 0; i < count; ++i) line[i] = value(i);
            int sum = 0;
            for (int i = -box; i <= box; ++i) sum += (i >= 0 && i < count) ? line[i] : 0;
            for (int i = 0; i < count; ++i) {
                // The divisor stays the full window at the edges too, so missing pixels count as
                // zero: with box 1 a line of 90, 90, 90 becomes 60, 90, 60.
                value(i) = static_cast<uchar>(sum / (2 * box + 1));
                int out = i - box;
                int in = i + box + 1;
                sum += (in < count ? line[in] : 0) - (out >= 0 ? line[out] : 0);
            }
        }
    };
    for (int i = 0; i < 3; ++i) {
        for (int channel : channels) {
            pass(true, channel);
            pass(false, channel);
        }
    }
}

// The colour bytes keep their old values and no longer match the alpha, so the caller has to
// rebuild them.
void blurAlpha(QImage& image, int radius) { blurChannels(image, radius, {3}); }

}  // namespace

QImage blurredImage(const QImage& image, qreal radius) {
    QImage result = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    blurChannels(result, static_cast<int>(std::lround(radius * result.devicePixelRatio())), {0, 1, 2, 3});
    return result;
}

QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius) {
    QPainterPath path;
    if (rect.isEmpty()) return path;
    // Two corners share the shorter side and take 1.528665 radii each: a 100 by 40 rectangle
    // allows at most 40 / 2 / 1.528665 = 13.08.
    const qreal r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2 / cornerStart);
    if (r <= 0) {
        path.addRect(rect);
        return path;
    }
    const QPointF right(1, 0), left(-1, 0), down(0, 1), up(0, -1);
    // Runs clockwise from the end of the top left corner's curve; the last corner ends on this
    // same point.
    path.moveTo(rect.left() + cornerStart * r, rect.top());
    addCorner(path, {rect.topRight(), left, down}, r);
    addCorner(path, {rect.bottomRight(), up, left}, r);
    addCorner(path, {rect.bottomLeft(), right, up}, r);
    addCorner(path, {rect.topLeft(), down, right}, r);
    path.closeSubpath();
    return path;
}

QPainterPath insetStrokePath(const QRectF& rect, qreal radius, qreal lineWidth) {
    const qreal half = lineWidth / 2;
    // A stroke spreads half its width to both sides of its path: width 2 and radius 10 give an
    // inset of 1 and a radius of 9.
    return continuousRoundedRect(rect.adjusted(half, half, -half, -half), std::max<qreal>(0, radius - half));
}

void SoftShadow::paint(QPainter& painter, const QRectF& shape, qreal radius, const QColor& color, qreal blur,
                       QPointF offset) {
    if (color.alpha() == 0 || shape.isEmpty()) return;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Position and offset are not compared, so a shape that merely moves reuses the image.
    if (image_.isNull() || size_ != shape.size() || radius_ != radius || blur_ != blur || color_ != color ||
        pixelRatio_ != ratio) {
        size_ = shape.size();
        radius_ = radius;
        blur_ = blur;
        color_ = color;
        pixelRatio_ = ratio;
        const qreal margin = reach(blur);
        QSize pixels = ((shape.size() + QSizeF(2 * margin, 2 * margin)) * ratio).toSize();
        image_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        image_.setDevicePixelRatio(ratio);
        image_.fill(Qt::transparent);
        {
            // The inner scope ends this painter before the blur and the loop below access the
            // pixels directly.
            QPainter shadowPainter(&image_);
            shadowPainter.setRenderHint(QPainter::Antialiasing);
            shadowPainter.fillPath(continuousRoundedRect(QRectF(QPointF(margin, margin), shape.size()), radius), color);
        }
        // Colour channels follow the blurred alpha: the shadow is one colour throughout.
        blurAlpha(image_, static_cast<int>(std::lround(blur * ratio)));
        const QRgb base = color.rgb();
        for (int y = 0; y < image_.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image_.scanLine(y));
            for (int x = 0; x < image_.width(); ++x) {
                int alpha = qAlpha(row[x]);
                // Premultiplied pixels store colour times alpha: red 200 at alpha 128 becomes 100.
                // The alpha of `color` is already in the row from the fill.
                row[x] = qRgba(qRed(base) * alpha / 255, qGreen(base) * alpha / 255, qBlue(base) * alpha / 255, alpha);
            }
        }
    }
    const qreal margin = reach(blur);
    painter.drawImage(shape.topLeft() + offset - QPointF(margin, margin), image_);
}

}  // namespace tessaly
