/*
 * Draws three rows of outlined keys into a transparent image, then multiplies the image's alpha by
 * a horizontal and a vertical gradient so that the keys fade at the edges. paintEvent() keeps the
 * finished image and calls render() again only when the text colour or the pixel ratio has
 * changed.
 */
#include "settings/keys/KeyboardIllustration.h"

#include "design/appearance/ProductTextStyle.h"
#include "foundation/l10n/L10n.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <array>

namespace tessaly {

namespace {

constexpr qreal opacity = 0.8;
constexpr qreal keyGap = 4;
constexpr qreal keyRadius = 3;
constexpr int columns = 13;

// Fades towards two edges along one axis: clear, white, white, clear at the given stops.
QLinearGradient fade(QPointF from, QPointF to, qreal in, qreal out) {
    // `in` and `out` are fractions of the way from `from` to `to`, with `in` below `out`. Only the
    // alpha matters to the caller; the white is never seen.
    QLinearGradient gradient(from, to);
    gradient.setColorAt(0, Qt::transparent);
    gradient.setColorAt(in, Qt::white);
    gradient.setColorAt(out, Qt::white);
    gradient.setColorAt(1, Qt::transparent);
    return gradient;
}

void speaker(QPainter& painter, const QRectF& key, int waves, bool slash) {
    const qreal side = key.height() * 0.5;
    // Places the body so that its right edge, at 0.55 of `side`, falls on the key's centre, which
    // is also the centre of the waves.
    const QPointF origin(key.center().x() - side * 0.55, key.center().y() - side / 2);
    QPainterPath body;
    body.moveTo(origin + QPointF(0, side * 0.32));
    body.lineTo(origin + QPointF(side * 0.25, side * 0.32));
    body.lineTo(origin + QPointF(side * 0.55, side * 0.05));
    body.lineTo(origin + QPointF(side * 0.55, side * 0.95));
    body.lineTo(origin + QPointF(side * 0.25, side * 0.68));
    body.lineTo(origin + QPointF(0, side * 0.68));
    body.closeSubpath();
    painter.fillPath(body, painter.pen().color());
    for (int wave = 1; wave <= waves; ++wave) {
        const qreal r = side * 0.22 * wave;
        // Qt counts arc angles in sixteenths of a degree: from -50 degrees over a span of 100, so
        // the wave opens to the right.
        painter.drawArc(QRectF(origin.x() + side * 0.55 - r, key.center().y() - r, 2 * r, 2 * r), -50 * 16, 100 * 16);
    }
    if (slash) {
        painter.drawLine(origin + QPointF(side * 0.75, side * 0.25), origin + QPointF(side * 1.15, side * 0.75));
        painter.drawLine(origin + QPointF(side * 1.15, side * 0.25), origin + QPointF(side * 0.75, side * 0.75));
    }
}

}  // namespace

KeyboardIllustration::KeyboardIllustration(QWidget* parent) : QWidget(parent) {
    setFixedSize(frameWidth, frameHeight);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(L10n::qtext("接管系统键盘音量键"));
}

QImage KeyboardIllustration::render(const QColor& color, qreal scale) {
    // The size is in device pixels, 460 by 154 at scale 2. With the ratio set on the next line,
    // the drawing code can keep to the 230 by 77 coordinates.
    QImage image(QSize(frameWidth, frameHeight) * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.2);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);

    // Three rows: the function row (short keys) with the volume keys at its end, then two rows of
    // letters, running past the edges where the fade takes them.
    const qreal keyWidth = (frameWidth + 2 * keyGap) / columns - keyGap;
    const std::array<qreal, 3> rowHeights{14, 20, 20};
    const std::array<qreal, 3> rowOffsets{0, keyWidth * 0.3, keyWidth * 0.6};
    qreal top = 6;
    for (std::size_t row = 0; row < rowHeights.size(); ++row) {
        // One column more on either side than fits: the shifted rows would otherwise start with a
        // gap. With keys about 14.3 wide, the third row moves right by about 8.6, and its column
        // -1 fills the left edge.
        for (int column = -1; column <= columns; ++column) {
            const QRectF key(column * (keyWidth + keyGap) + rowOffsets[row] - keyGap, top, keyWidth, rowHeights[row]);
            painter.drawRoundedRect(key, keyRadius, keyRadius);
            if (row == 0 && column >= columns - 3 && column < columns) {
                // Columns 10, 11 and 12 give 0, 1 and 2, which is also the number of waves; 0 gets
                // the cross instead.
                const int index = column - (columns - 3);  // mute, down, up
                speaker(painter, key, index, index == 0);
            }
        }
        top += rowHeights[row] + keyGap + 1;
    }
    painter.setPen(Qt::NoPen);
    // Keeps what is already drawn, scaled by the alpha of the new fill, so it must follow all key
    // drawing. The two fills multiply, which makes the corners faintest.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.fillRect(QRectF(0, 0, frameWidth, frameHeight), fade({0, 0}, {frameWidth, 0}, 0.16, 0.76));
    painter.fillRect(QRectF(0, 0, frameWidth, frameHeight), fade({0, 0}, {0, frameHeight}, 0.14, 0.82));
    return image;
}

void KeyboardIllustration::paintEvent(QPaintEvent*) {
    const QColor color = resolve(ProductTextStyle::secondary, this);
    const qreal scale = devicePixelRatioF();
    // The colour is resolved at each paint, so a changed appearance shows up here as a different
    // colour and renews the image.
    if (cached_.isNull() || color != cachedColor_ || cached_.devicePixelRatio() != scale) {
        cached_ = render(color, scale);
        cachedColor_ = color;
    }
    QPainter painter(this);
    // Applied when drawing, so the cached image stays at full strength.
    painter.setOpacity(opacity);
    painter.drawImage(QPointF(0, 0), cached_);
}

}  // namespace tessaly
