/*
 * Draws a small rounded square holding the word "all" and hands it out as an image. makeImage
 * draws one variant at a given pixel ratio. lightImage and darkImage each hold their result in a
 * function-local static, so the first call draws and later calls return a reference to that same
 * image.
 */
#include "equalizer/controls/EqualizerGlobalTargetIcon.h"

#include "design/appearance/ProductTextStyle.h"
#include "foundation/l10n/L10n.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace tessaly::EqualizerGlobalTargetIcon {

QImage makeImage(bool dark, qreal pixelRatio) {
    // With the default ratio of 3 this is 16 * 3 = 48 pixels a side. Once the image carries its
    // ratio, the painter works in points from 0 to 16.
    const int side = qRound(points * pixelRatio);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    image.fill(Qt::transparent);
    image.setText(QStringLiteral("Description"), L10n::qtext("全局"));

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF bounds(0, 0, points, points);
    QPainterPath square;
    square.addRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 3.5, 3.5);
    painter.fillPath(square, dark ? Qt::white : Qt::black);

    // The word is the same in every language; it is centred on the full bounds.
    const QString word = QStringLiteral("all");
    // As large and bold as the square allows, so that the word stays readable at 16 points.
    constexpr qreal sideRoom = 3;
    qreal pointSize = 8.5;
    QFont font = ProductFont::system(pointSize, QFont::Bold);
    // Half-point steps down until the word fits in 16 - 3 = 13 points. At size 5 the loop stops,
    // even if the word is still wider.
    while (pointSize > 5 && QFontMetricsF(font, &image).horizontalAdvance(word) > bounds.width() - sideRoom) {
        pointSize -= 0.5;
        font = ProductFont::system(pointSize, QFont::Bold);
    }
    painter.setFont(font);
    painter.setPen(dark ? Qt::black : Qt::white);
    const QFontMetricsF metrics(font, &image);
    const QSizeF size(metrics.horizontalAdvance(word), metrics.height());
    const QRectF box((bounds.width() - size.width()) / 2, (bounds.height() - size.height()) / 2, size.width(),
                     size.height());
    painter.drawText(box, Qt::AlignCenter, word);
    return image;
}

const QImage& lightImage() {
    static const QImage image = makeImage(false);
    return image;
}

const QImage& darkImage() {
    static const QImage image = makeImage(true);
    return image;
}

}  // namespace tessaly::EqualizerGlobalTargetIcon
