/*
 * Turns the welcome words into images once per colour scheme, so that a frame only has to place
 * pictures. WelcomeWordTypography fits the font and measures the image; WelcomeWordImageCache
 * paints each word with it at the higher pixel ratio and keeps the results by index.
 */
#include "shell/onboarding/WelcomeWordImages.h"

#include "design/appearance/ProductPalette.h"
#include "design/appearance/ProductTextStyle.h"
#include "foundation/l10n/L10n.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace tessaly {
namespace {

constexpr int textFlags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;

}  // namespace

QFont WelcomeWordTypography::unfittedFont(const WelcomeWordEmission& emission) {
    return ProductFont::system(emission.fontSize(), emission.isHeadline() ? QFont::DemiBold : QFont::Medium);
}

WelcomeWordTypography::WelcomeWordTypography(const WelcomeWordEmission& emission, const QString& label,
                                             const QColor& color)
    : label(label), color(color), maximumWidth(maximumWidthFor(emission)) {
    const QFont unfitted = unfittedFont(emission);
    const qreal measured = QFontMetricsF(unfitted).horizontalAdvance(label);
    points = emission.fontSize();
    // A non-headline 200 wide is scaled by 170 / 200 = 0.85, so 18.5 becomes about 15.7. The check
    // for at least 1 keeps an empty label from dividing by zero.
    if (measured >= 1 && maximumWidth / measured < 1) points *= maximumWidth / measured;
    points = std::max(points, minimumSizeFor(emission));
    font = unfitted;
    // Qt takes whole pixel sizes above 0 only, so 15.7 is set as 16; the box below is measured
    // with this rounded font, the one paint() uses.
    font.setPixelSize(std::max(1, qRound(points)));
    const QRectF box = QFontMetricsF(font).boundingRect(QRectF(0, 0, maximumWidth, 1000), textFlags, label);
    size = QSizeF(std::ceil(box.width()) + 2 * margin, std::ceil(box.height()) + 2 * margin);
}

void WelcomeWordTypography::paint(QPainter& painter, const QRectF& box) const {
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(box, textFlags, label);
}

QColor WelcomeWordImageCache::colorFor(const WelcomeWordEmission& emission, ColorScheme scheme) {
    if (emission.isHeadline()) return ProductPalette::accent().resolve(scheme);
    return scheme == ColorScheme::dark ? QColor(Qt::white) : QColor::fromRgbF(0.12, 0.12, 0.12, 1);
}

const std::vector<QImage>& WelcomeWordImageCache::images(ColorScheme scheme) {
    // Before the first rendering the optional is empty and equals no scheme, so the first call
    // falls through.
    if (cachedScheme_ == scheme) return cachedImages_;
    std::vector<QImage> images(WelcomeWordEmission::count);
    for (int index = 0; index < WelcomeWordEmission::count; ++index) {
        const WelcomeWordEmission emission{index};
        const WelcomeWordTypography typography(emission, L10n::qtext(emission.keyword()), colorFor(emission, scheme));
        // The size was rounded up to whole points, so times 3 the cast drops nothing.
        const QSize pixels(static_cast<int>(typography.size.width() * pixelRatio),
                           static_cast<int>(typography.size.height() * pixelRatio));
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        // Skipping leaves the default null image at this index, so the other words keep their
        // places.
        if (image.isNull()) continue;
        image.fill(Qt::transparent);
        // Must be set before the painter starts, so that typography.paint() can work in points
        // while the pixels are three times as dense.
        image.setDevicePixelRatio(pixelRatio);
        {
            // The block ends the painter before the image is moved into the vector; a QPainter
            // must not outlive its paint device.
            QPainter painter(&image);
            if (!painter.isActive()) continue;
            painter.setRenderHint(QPainter::TextAntialiasing);
            const qreal m = WelcomeWordTypography::margin;
            typography.paint(painter, QRectF(m, m, typography.size.width() - 2 * m, typography.size.height() - 2 * m));
        }
        images[static_cast<std::size_t>(index)] = std::move(image);
    }
    cachedScheme_ = scheme;
    cachedImages_ = std::move(images);
    ++renderCount_;
    return cachedImages_;
}

}  // namespace tessaly
