/*
 * Defines the quick panel's text colours, button opacities and the recessed background behind a
 * browser volume group. The colour functions return light and dark pairs that are resolved against
 * a widget's scheme. The background separates choosing its colours, in appearance(), from drawing
 * them, in paint(); the widget passes in the current scheme and contrast setting each time it
 * paints.
 */
#include "panel/visual/PanelVisualElements.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductShape.h"
#include "design/appearance/ProductTextStyle.h"

#include <QLinearGradient>
#include <QPainter>

namespace tessaly {
namespace {

QColor white(double level, double alpha = 1) { return QColor::fromRgbF(level, level, level, alpha); }
QColor black(double alpha) { return QColor::fromRgbF(0, 0, 0, alpha); }

}  // namespace

namespace PanelTextStyles {

// The contrast setting is read on each call, so a stored result would miss a later change. It
// raises only the dark secondary and tertiary levels here, for example from 0.65 to 0.88.
AdaptiveColor color(PanelTextStyle style) {
    // The light greys of the design system do not depend on the foreground around them.
    const QColor anyForeground = ProductPalette::label().light;
    switch (style) {
    case PanelTextStyle::primary: return {ProductPalette::label().light, white(0.96)};
    case PanelTextStyle::secondary:
        return {tessaly::resolve(ProductTextStyle::secondary, ColorScheme::light, anyForeground),
                white(ProductPalette::increasedContrast() ? 0.9 : 0.78)};
    case PanelTextStyle::tertiary:
        return {tessaly::resolve(ProductTextStyle::tertiary, ColorScheme::light, anyForeground),
                white(ProductPalette::increasedContrast() ? 0.88 : 0.65)};
    case PanelTextStyle::selectionAccent: return {white(0.30), white(0.88)};
    case PanelTextStyle::selectionFill: return {black(0.08), white(1, 0.10)};
    }
    return {};
}

QColor resolve(PanelTextStyle style, const QWidget* widget) { return color(style).resolve(colorScheme(widget)); }

}  // namespace PanelTextStyles

namespace PanelAccent {
AdaptiveColor blue() { return ProductPalette::accent(); }
}  // namespace PanelAccent

namespace OutputDeviceButtonStyle {

// The condition groups as (selected and dark): a disabled button stays at full opacity only when
// both hold, and is halved otherwise.
double availabilityOpacity(bool isSelected, bool enabled, ColorScheme scheme) {
    if (enabled) return 1;
    return isSelected && scheme == ColorScheme::dark ? 1 : 0.5;
}

double pressOpacity(bool pressed, bool enabled) { return pressed && enabled ? 0.8 : 1; }

}  // namespace OutputDeviceButtonStyle

BrowserVolumeGroupBackground::Appearance BrowserVolumeGroupBackground::appearance(ColorScheme scheme, bool high) {
    const bool dark = scheme == ColorScheme::dark;
    Appearance result;
    // High contrast is tested first and overrides the scheme: 0.18 in both, against 0.12 in dark
    // and 0.045 in light. The inner shadow below depends on the scheme alone.
    result.fill = black(high ? 0.18 : dark ? 0.12 : 0.045);
    result.innerShadow = black(dark ? 0.32 : 0.18);
    result.border = {black(high ? 0.4 : 0.22), black(0.04), white(1, high ? 0.28 : dark ? 0.12 : 0.5)};
    return result;
}

void BrowserVolumeGroupBackground::paint(QPainter& painter, const QRectF& area, ColorScheme scheme, bool high) {
    const Appearance look = appearance(scheme, high);
    const QRectF shape = paintedRect(area);
    const QPainterPath outline = continuousRoundedRect(shape, cornerRadius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(outline, look.fill);

    // Inner shadow: the edge of the shape, two points lower, fading inwards from the top.
    painter.setClipPath(outline);
    QColor shadow = look.innerShadow;
    // The three outlines take 1/2, 1/3 and 1/6 of the shadow's alpha, so 0.18 gives 0.09, 0.06 and
    // 0.03. Their tops sit 2, 2.7 and 3.4 below the shape's top, while their bottoms stay 2 below
    // its bottom, where the clip removes them.
    for (int ring = 0; ring < 3; ++ring) {
        QColor band = shadow;
        band.setAlphaF(shadow.alphaF() * (3 - ring) / 6.0);
        painter.setPen(QPen(band, 1.0));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(continuousRoundedRect(shape.adjusted(ring * 0.7, 2 + ring * 0.7, -ring * 0.7, 2), cornerRadius));
    }
    // Clipping ends before the border is stroked, so the clip edge cannot trim it.
    painter.setClipping(false);

    QLinearGradient border(shape.topLeft(), shape.bottomLeft());
    border.setColorAt(0, look.border[0]);
    border.setColorAt(0.5, look.border[1]);
    border.setColorAt(1, look.border[2]);
    painter.strokePath(insetStrokePath(shape, cornerRadius, borderWidth), QPen(QBrush(border), borderWidth));
    painter.restore();
}

BrowserVolumeGroupBackground::BrowserVolumeGroupBackground(QWidget* parent) : QWidget(parent) {
    // Purely decorative: clicks pass through to what lies beneath, and it takes no keyboard focus.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName({});
}

void BrowserVolumeGroupBackground::setArea(const QRect& area) {
    // toAlignedRect() rounds outwards to whole pixels, so a fractional edge is not cut off.
    setGeometry(paintedRect(area).toAlignedRect());
}

// paint() widens the area it is given, so the widget's rectangle is narrowed by the outset on each
// side first; otherwise the outset would be applied twice and the sides would fall outside the
// widget.
void BrowserVolumeGroupBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The widget already covers the outset area; paint the area inside it.
    paint(painter, QRectF(rect()).adjusted(outset, 0, -outset, 0), colorScheme(this),
          AppearanceEnvironment::shared().increasedContrast());
}

}  // namespace tessaly
