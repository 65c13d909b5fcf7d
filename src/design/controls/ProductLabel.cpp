#include "design/controls/ProductLabel.h"

#include "design/appearance/AppearanceEnvironment.h"

#include <QEvent>
#include <QFontMetrics>

#include <climits>

namespace tessaly {

ProductLabel::ProductLabel(const QString& text, const QFont& font, QWidget* parent)
    : QLabel(parent), color_([](const QWidget* widget) { return ProductPalette::label().resolve(widget); }) {
    setTextFormat(Qt::PlainText);
    // Its own colour role wherever it sits: in a button it would draw in the button text's
    // colour, whose disabled shade is far fainter than the controls beside it.
    setForegroundRole(QPalette::WindowText);
    setFont(font);
    setText(text);
}

void ProductLabel::setTextStyle(ProductTextStyle style) {
    // Against the primary colour, not the label's own palette, which already holds the result.
    color_ = [style](const QWidget* widget) {
        const auto scheme = colorScheme(widget);
        return resolve(style, scheme, ProductPalette::label().resolve(scheme));
    };
    applyColor();
}

void ProductLabel::setColor(const AdaptiveColor& color) {
    color_ = [color](const QWidget* widget) { return color.resolve(widget); };
    applyColor();
}

void ProductLabel::setPrimary() { setColor(ProductPalette::label()); }

int ProductLabel::idealWidth(const QString& text, const QFont& font) {
    if (text.isEmpty()) return 0;
    const QRect bounds = QFontMetrics(font).boundingRect(QRect(0, 0, INT_MAX / 4, INT_MAX / 4),
                                                         Qt::TextExpandTabs, text);
    return bounds.width() + 1;
}

void ProductLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) applyColor();
}

void ProductLabel::showEvent(QShowEvent* event) {
    applyColor();
    QLabel::showEvent(event);
}

void ProductLabel::applyColor() {
    const QColor wanted = color_(this);
    QPalette current = palette();
    // Every group: a colour matching only the active group (inherited from the window) would
    // leave the disabled group's far fainter text, so a disabled label would fade more than the
    // controls beside it, which dim themselves.
    const auto holds = [&](QPalette::ColorRole role) {
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            if (current.color(group, role) != wanted) return false;
        }
        return true;
    };
    if (holds(QPalette::WindowText) && holds(QPalette::Text)) return;
    current.setColor(QPalette::WindowText, wanted);
    current.setColor(QPalette::Text, wanted);
    setPalette(current);
}

}  // namespace tessaly
