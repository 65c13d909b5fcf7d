#include "design/appearance/ProductTextStyle.h"

#include "design/appearance/AppearanceEnvironment.h"

#include <QApplication>
#include <QWidget>

namespace tessaly {

// Both levels keep a contrast of 4.5:1 on the window, the panel and the cards of their scheme.
QColor resolve(ProductTextStyle style, ColorScheme scheme, const QColor& foreground) {
    bool secondary = style == ProductTextStyle::secondary;
    if (scheme == ColorScheme::dark) {
        QColor color = foreground;
        color.setAlphaF(foreground.alphaF() * (secondary ? 0.72 : 0.66));
        return color;
    }
    double white = secondary ? 0.34 : 0.36;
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
