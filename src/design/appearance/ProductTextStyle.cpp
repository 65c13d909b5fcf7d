#include "design/appearance/ProductTextStyle.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductPalette.h"

#include <QApplication>
#include <QWidget>

namespace tessaly {

// Both levels keep a contrast of 4.5:1 on the window, the panel and the cards of their scheme,
// about 7:1 when the desktop asks for more contrast.
QColor resolve(ProductTextStyle style, ColorScheme scheme, const QColor& foreground) {
    const bool secondary = style == ProductTextStyle::secondary;
    const bool more = ProductPalette::increasedContrast();
    if (scheme == ColorScheme::dark) {
        QColor color = foreground;
        color.setAlphaF(foreground.alphaF() * (more ? 0.88 : secondary ? 0.72 : 0.66));
        return color;
    }
    const double white = more ? 0.22 : secondary ? 0.34 : 0.36;
    return QColor::fromRgbF(white, white, white);
}

QColor resolve(ProductTextStyle style, const QWidget* widget) {
    QColor foreground = widget ? widget->palette().color(QPalette::WindowText) : QApplication::palette().color(QPalette::WindowText);
    return resolve(style, colorScheme(widget), foreground);
}

namespace ProductFont {

QFont system(qreal points, QFont::Weight weight) {
    QFont font = QApplication::font();
    font.setPixelSize(qRound(points));
    font.setWeight(weight);
    return font;
}

}  // namespace ProductFont

}  // namespace tessaly
