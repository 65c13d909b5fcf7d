#pragma once

#include "design/appearance/ProductShape.h"
#include "platform/desktop/appearance/DesktopAppearance.h"

#include <QColor>
#include <QMargins>
#include <QWidget>

#include <array>

namespace tessaly {

// The card behind each section of the quick panel. In the dark scheme a translucent glass card of
// the panel's own (a faint white gradient, a gradient border inside the shape, a soft shadow it
// paints itself); in any other scheme the design system's card surface. It depends on the scheme
// alone, not on contrast or transparency settings. A container: put the section in it with a
// layout; it catches no clicks of its own, so they reach the section's controls.
class PanelGlassCard final : public QWidget {
    Q_OBJECT
public:
    struct DarkAppearance {
        qreal cornerRadius = 18;
        std::array<double, 2> fillOpacities{0.065, 0.035};      // white, top-leading to bottom-trailing
        qreal borderWidth = 0.6;
        std::array<double, 3> borderOpacities{0.09, 0.025, 0.045};  // white, same direction
        double shadowOpacity = 0.14;                              // black
        qreal shadowBlur = 4;
        QPointF shadowOffset{0, 2};
    };
    static DarkAppearance darkAppearance() { return {}; }
    // Whether the glass card (true) or the design system's card surface (false) is drawn.
    static bool drawsGlass(ColorScheme scheme) { return scheme == ColorScheme::dark; }
    // Room kept around the card for its shadow, in both schemes, so the layout does not move
    // when the scheme changes.
    static QMargins shadowMargins();

    static void paint(QPainter& painter, const QRectF& shape, ColorScheme scheme, SoftShadow* shadow = nullptr);

    explicit PanelGlassCard(QWidget* parent = nullptr);
    QRectF shapeRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SoftShadow shadow_;
};

}  // namespace tessaly
