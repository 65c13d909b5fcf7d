#pragma once

#include "design/appearance/ProductPalette.h"
#include "design/appearance/ProductTextStyle.h"

#include <QLabel>

#include <functional>

namespace tessaly {

// A plain-text label in a design font and colour: the primary text colour, a text style
// (secondary, tertiary) or an adaptive colour, resolved against the scheme the label draws in
// and resolved again whenever that scheme or the palette around it changes. Never rich text.
class ProductLabel : public QLabel {
    Q_OBJECT
public:
    ProductLabel(const QString& text, const QFont& font, QWidget* parent = nullptr);

    void setTextStyle(ProductTextStyle style);
    void setColor(const AdaptiveColor& color);
    // The primary text colour (the default).
    void setPrimary();

    // The widest line of `text` in `font`, in points: the width at which it needs no wrapping.
    static int idealWidth(const QString& text, const QFont& font);

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void applyColor();

    std::function<QColor(const QWidget*)> color_;
};

}  // namespace tessaly
