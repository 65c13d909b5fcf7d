#pragma once

#include "design/appearance/ProductPalette.h"
#include "platform/desktop/appearance/DesktopAppearance.h"

#include <QColor>
#include <QRectF>
#include <QWidget>

#include <array>

class QPainter;

namespace tessaly {

// The panel's text and selection colours. Dark: fixed whites; light: the inherited foreground,
// the design system's secondary and tertiary greys, and a grey and a faint black for selections.
enum class PanelTextStyle { primary, secondary, tertiary, selectionAccent, selectionFill };

namespace PanelTextStyles {
// The colour of `style` in each scheme; `primary` in the light scheme is the primary label colour
// the text would inherit.
AdaptiveColor color(PanelTextStyle style);
inline QColor resolve(PanelTextStyle style, ColorScheme scheme) { return color(style).resolve(scheme); }
QColor resolve(PanelTextStyle style, const QWidget* widget);
}  // namespace PanelTextStyles

// The accent of the update notice and the media-key hint: the design system's accent.
namespace PanelAccent {
AdaptiveColor blue();
}

// The look of an output-device row's button: primary text, and two opacities laid one over the
// other. A disabled selected row stays opaque in the dark scheme (it must still read as the
// current output), a disabled row is otherwise at half opacity; an enabled row dims while pressed.
namespace OutputDeviceButtonStyle {
double availabilityOpacity(bool isSelected, bool enabled, ColorScheme scheme);
double pressOpacity(bool pressed, bool enabled);
inline double opacity(bool isSelected, bool enabled, bool pressed, ColorScheme scheme) {
    return availabilityOpacity(isSelected, enabled, scheme) * pressOpacity(pressed, enabled);
}
}  // namespace OutputDeviceButtonStyle

// The inset background behind a browser's row and its tab list: a rounded well with an inner
// shadow and a border lit from below. Drawn 6 points wider than its area on either side; takes no
// clicks and is not announced.
class BrowserVolumeGroupBackground final : public QWidget {
    Q_OBJECT
public:
    struct Appearance {
        QColor fill;
        QColor innerShadow;
        std::array<QColor, 3> border;  // top, middle, bottom of the vertical gradient
        friend bool operator==(const Appearance&, const Appearance&) = default;
    };
    static constexpr qreal cornerRadius = 10;
    static constexpr qreal outset = 6;
    static constexpr qreal borderWidth = 0.5;

    static Appearance appearance(ColorScheme scheme, bool increasedContrast);
    // The painted rectangle for the area the background is given.
    static QRectF paintedRect(const QRectF& area) { return area.adjusted(-outset, 0, outset, 0); }
    static void paint(QPainter& painter, const QRectF& area, ColorScheme scheme, bool increasedContrast);

    explicit BrowserVolumeGroupBackground(QWidget* parent = nullptr);
    // Places the background behind `area` (in the parent's coordinates), outset on either side.
    void setArea(const QRect& area);

protected:
    void paintEvent(QPaintEvent* event) override;
};


}  // namespace tessaly
