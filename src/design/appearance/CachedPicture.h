#pragma once

#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QSize>

#include <algorithm>
#include <cmath>

namespace tessaly {

// Device pixels per point of what `painter` paints now: the device's ratio times any scale of
// the painting (2 when a view is rendered into a 2x image).
inline qreal paintedPixelRatio(const QPainter& painter) {
    return std::max<qreal>(1, std::abs(painter.deviceTransform().m11()));
}

// Copies `picture` (a picture of the whole widget, at its top left) where `painter` may paint:
// rectangle by rectangle of `region`, the paint event's region. Copying under one clip of many
// rectangles would go through the raster engine's general path (per line, on worker threads).
inline void drawPictureIn(QPainter& painter, const QImage& picture, const QRegion& region) {
    const qreal ratio = picture.devicePixelRatio();
    for (const QRect& rect : region) {
        painter.save();
        painter.setClipRect(rect);
        painter.drawImage(QRectF(rect), picture, QRectF(QPointF(rect.topLeft()) * ratio, QSizeF(rect.size()) * ratio));
        painter.restore();
    }
}

// A picture drawn once and copied on every paint after, until its size, its pixel ratio or the
// caller's `Key` (what else it depends on: colours, values) change. For what repaints often
// under or over moving content: copying an image is cheap, while the raster engine hands the
// fills of large shapes to worker threads, which costs far more than the drawing itself at
// these sizes. Main thread.
template <typename Key>
class CachedPicture {
public:
    // The picture, made anew by `draw(QPainter&)` in points (on a transparent image) when needed.
    template <typename Draw>
    const QImage& picture(QSize size, qreal ratio, const Key& key, Draw&& draw) {
        if (!valid_ || size != size_ || ratio != ratio_ || !(key == key_)) {
            valid_ = true;
            size_ = size;
            ratio_ = ratio;
            key_ = key;
            image_ = QImage(QSize(static_cast<int>(std::ceil(size.width() * ratio)),
                                  static_cast<int>(std::ceil(size.height() * ratio))),
                            QImage::Format_ARGB32_Premultiplied);
            if (!image_.isNull()) {
                image_.setDevicePixelRatio(ratio);
                image_.fill(Qt::transparent);
                QPainter painter(&image_);
                draw(painter);
            }
        }
        return image_;
    }

private:
    bool valid_ = false;
    QImage image_;
    QSize size_;
    qreal ratio_ = 0;
    Key key_{};
};

}  // namespace tessaly
