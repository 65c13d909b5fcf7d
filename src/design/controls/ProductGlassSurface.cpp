/*
 * Paints a translucent panel in layers: an optional opaque base, a material fill, a sheen, a rim
 * and an optional black dimming layer. surfaceFor() turns the options, scheme and transparency
 * setting into a choice of fill, radius and dimming, and the static paint() draws that choice with
 * the colours from PanelGlassMaterial. paintEvent() goes through a cached picture whose key holds
 * the options and settings paint() is given, so a new input to the drawing has to join the key.
 */
#include "design/controls/ProductGlassSurface.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductPalette.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <QPaintEvent>
#include <QPainter>

namespace tessaly {

namespace PanelGlassMaterial {

QColor fill(Material material, ColorScheme scheme) {
    const bool dark = scheme == ColorScheme::dark;
    switch (material) {
    // Follows the palette's window background and only replaces its alpha; the other two materials
    // have fixed colours per scheme.
    case Material::underWindowBackground: {
        QColor base = ProductPalette::windowBackground().resolve(scheme);
        base.setAlphaF(0.94);
        return base;
    }
    case Material::hudWindow:
        return dark ? QColor::fromRgbF(0.11, 0.11, 0.12, 0.86) : QColor::fromRgbF(0.93, 0.93, 0.94, 0.86);
    case Material::regular:
        return dark ? QColor::fromRgbF(0.17, 0.17, 0.19, 0.80) : QColor::fromRgbF(0.98, 0.98, 0.99, 0.80);
    }
    return {};
}

void paint(QPainter& painter, const QPainterPath& shape, Material material, ColorScheme scheme) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shape, fill(material, scheme));
    painter.restore();
}

}  // namespace PanelGlassMaterial

ProductGlassSurface::ProductGlassSurface(Options options, QWidget* parent) : QWidget(parent), options_(options) {}

void ProductGlassSurface::setOptions(const Options& options) {
    if (options == options_) return;
    options_ = options;
    update();
}

GlassSurfaceChoice ProductGlassSurface::surfaceFor(const Options& options, ColorScheme scheme,
                                                   bool reduceTransparency) {
    using Kind = GlassSurfaceChoice::Kind;
    GlassSurfaceChoice choice;
    // Set before the early return below, so the square or rounded corners hold with reduced
    // transparency too.
    choice.cornerRadius = options.extendsIntoTitlebar ? 0 : options.cornerRadius;
    const bool dark = scheme == ColorScheme::dark;
    if (reduceTransparency) {
        choice.kind = Kind::windowBackground;
        return choice;
    }
    // Frosting without the title bar option has no effect: the scheme then picks the material.
    if (options.extendsIntoTitlebar && options.usesFrostedWindowBackground) {
        choice.kind = Kind::underWindowMaterial;
    } else {
        choice.kind = dark ? Kind::hudMaterial : Kind::regularMaterial;
    }
    // The value is capped at 1, so 1.5 gives full black; zero, negative values and the light
    // scheme leave dimming at 0.
    if (dark && options.darkBackdropDimming > 0) choice.dimming = std::min(1.0, options.darkBackdropDimming);
    return choice;
}

void ProductGlassSurface::paint(QPainter& painter, const QRectF& shape, const Options& options, ColorScheme scheme,
                                bool reduceTransparency) {
    using Kind = GlassSurfaceChoice::Kind;
    const GlassSurfaceChoice choice = surfaceFor(options, scheme, reduceTransparency);
    const bool dark = scheme == ColorScheme::dark;
    const auto outline = continuousRoundedRect(shape, choice.cornerRadius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    using Material = PanelGlassMaterial::Material;
    // Goes under the material, whose alpha stays below 1 and would let the content behind show
    // through.
    if (options.opaque) painter.fillPath(outline, ProductPalette::windowBackground().resolve(scheme));
    switch (choice.kind) {
    case Kind::windowBackground:
        painter.fillPath(outline, ProductPalette::windowBackground().resolve(scheme));
        // The solid background gets no sheen, rim or dimming, and this early exit needs its own
        // restore().
        painter.restore();
        return;
    case Kind::underWindowMaterial: PanelGlassMaterial::paint(painter, outline, Material::underWindowBackground, scheme); break;
    case Kind::regularMaterial: PanelGlassMaterial::paint(painter, outline, Material::regular, scheme); break;
    case Kind::hudMaterial: PanelGlassMaterial::paint(painter, outline, Material::hudWindow, scheme); break;
    }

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
    painter.strokePath(insetStrokePath(shape, choice.cornerRadius, lineWidth), QPen(QBrush(edge), lineWidth));

    // Comes last, so it darkens the sheen and the rim along with the material.
    if (choice.dimming > 0) painter.fillPath(outline, QColor::fromRgbF(0, 0, 0, choice.dimming));
    painter.restore();
}

void ProductGlassSurface::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const PictureKey key{options_, colorScheme(this), AppearanceEnvironment::shared().reduceTransparency()};
    const QImage& picture = picture_.picture(size(), paintedPixelRatio(painter), key, [&](QPainter& p) {
        // Draws from the key rather than from live settings, so the picture matches the key it is
        // stored under.
        paint(p, QRectF(QPointF(), QSizeF(size())), key.options, key.scheme, key.reduceTransparency);
    });
    drawPictureIn(painter, picture, event->region());
}

}  // namespace tessaly
