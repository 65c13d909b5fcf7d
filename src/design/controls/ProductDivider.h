#pragma once

#include "platform/desktop/appearance/DesktopAppearance.h"

#include <QWidget>

namespace tessaly {

// A hairline that fades out at both ends, one device pixel thick; it takes the length it is
// given. Separates the sections of the quick panel and of the output picker. Takes no clicks.
class ProductDivider : public QWidget {
    Q_OBJECT
public:
    explicit ProductDivider(Qt::Orientation axis = Qt::Horizontal, QWidget* parent = nullptr);

    Qt::Orientation axis() const { return axis_; }

    // Opacity at the line's middle.
    static double strength(ColorScheme scheme, bool increasedContrast);
    // One device pixel in points; a reported scale below 1 counts as 1.
    static qreal thickness(qreal displayScale);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::Orientation axis_;
};

}  // namespace tessaly
