#include "equalizer/controls/EqualizerGlobalTargetIcon.h"

#include "design/appearance/ProductTextStyle.h"
#include "foundation/l10n/L10n.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace tessaly::EqualizerGlobalTargetIcon {

QImage makeImage(bool dark, qreal pixelRatio) {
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
    square.addRoundedRect(bounds.adjusted(1.5, 1.5, -1.5, -1.5), 3, 3);
    painter.fillPath(square, dark ? Qt::white : Qt::black);

    // The word is the same in every language; it is centred on the full bounds.
    const QString word = QStringLiteral("all");
    const QFont font = ProductFont::system(6, QFont::DemiBold);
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
