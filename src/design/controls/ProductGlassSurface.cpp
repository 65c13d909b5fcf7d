#include "design/controls/ProductGlassSurface.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductPalette.h"

#include <QLinearGradient>
#include <QPainter>

namespace tessaly {

ProductGlassSurface::ProductGlassSurface(Options options, QWidget* parent) : QWidget(parent), options_(options) {}

void ProductGlassSurface::setOptions(const Options& options) {
    if (options == options_) return;
    options_ = options;
    update();
}

void ProductGlassSurface::paint(QPainter& painter, const QRectF& shape, const Options& options, ColorScheme scheme,
                                bool reduceTransparency) {
    const bool dark = scheme == ColorScheme::dark;
    const auto outline = continuousRoundedRect(shape, options.cornerRadius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    if (reduceTransparency) {
        painter.fillPath(outline, ProductPalette::windowBackground().resolve(scheme));
        painter.restore();
        return;
    }

    QColor base;
    if (options.extendsIntoTitlebar && options.usesFrostedWindowBackground) {
        base = ProductPalette::windowBackground().resolve(scheme);
        base.setAlphaF(0.94);
    } else {
        base = dark ? QColor::fromRgbF(0.17, 0.17, 0.19, 0.80) : QColor::fromRgbF(0.98, 0.98, 0.99, 0.78);
    }
    painter.fillPath(outline, base);

    // Light falling on the glass from above.
    QLinearGradient sheen(shape.topLeft(), shape.bottomLeft());
    sheen.setColorAt(0, QColor::fromRgbF(1, 1, 1, dark ? 0.07 : 0.40));
    sheen.setColorAt(0.45, QColor::fromRgbF(1, 1, 1, dark ? 0.02 : 0.10));
    sheen.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));
    painter.fillPath(outline, sheen);

    constexpr qreal lineWidth = 1;
    QLinearGradient edge(shape.topLeft(), shape.bottomLeft());
    edge.setColorAt(0, dark ? QColor::fromRgbF(1, 1, 1, 0.18) : QColor::fromRgbF(1, 1, 1, 0.85));
    edge.setColorAt(1, dark ? QColor::fromRgbF(1, 1, 1, 0.06) : QColor::fromRgbF(0, 0, 0, 0.08));
    painter.strokePath(insetStrokePath(shape, options.cornerRadius, lineWidth), QPen(QBrush(edge), lineWidth));

    if (dark && options.darkBackdropDimming > 0) {
        QColor dimming = QColor::fromRgbF(0, 0, 0, std::min(1.0, options.darkBackdropDimming));
        if (options.extendsIntoTitlebar) {
            painter.fillRect(shape, dimming);
        } else {
            painter.fillPath(outline, dimming);
        }
    }
    painter.restore();
}

void ProductGlassSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    auto& environment = AppearanceEnvironment::shared();
    paint(painter, rect(), options_, colorScheme(this), environment.reduceTransparency());
}

}  // namespace tessaly
