#pragma once

#include "design/appearance/CachedPicture.h"
#include "design/appearance/ProductShape.h"
#include "platform/desktop/appearance/DesktopAppearance.h"

#include <QMargins>
#include <QWidget>

namespace tessaly {

// The card behind grouped content (settings sections, the equaliser editor): a rounded
// gradient with, in the light scheme, a fine highlight border and a faint shadow. A container:
// put the content in it with a layout. It takes no clicks itself; they fall through to what
// lies behind where no content covers it.
class ProductCardSurface : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal cornerRadius = 18;
    // Room kept around the card for its shadow; included in the widget's contents margins.
    static QMargins shadowMargins() { return {5, 3, 5, 7}; }

    explicit ProductCardSurface(QWidget* parent = nullptr);

    // Paints the card filling `shape`, its shadow spilling outside.
    static void paint(QPainter& painter, const QRectF& shape, ColorScheme scheme, SoftShadow* shadow = nullptr);

    QRectF shapeRect() const;

    // Keeps the painted card as a picture and copies it on every paint after: for a card whose
    // content repaints many times a second (the equaliser's spectrum), at the cost of the
    // picture's memory.
    void setKeepsPicture(bool keeps) { keepsPicture_ = keeps; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SoftShadow shadow_;
    bool keepsPicture_ = false;
    CachedPicture<ColorScheme> picture_;
};

}  // namespace tessaly
