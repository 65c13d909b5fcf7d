#pragma once

#include "foundation/concurrency/Clock.h"

#include <QTimer>
#include <QWidget>

namespace tessaly {

// The indeterminate spinner: twelve short bars like clock hours, a bright head moving clockwise
// once a second with a fading tail. It redraws at most twelve times a second, and not at all
// while the desktop asks for reduced motion (it then stands still).
class ProductProgressSpinner : public QWidget {
    Q_OBJECT
public:
    static constexpr int barCount = 12;
    static constexpr int side = 16;

    ProductProgressSpinner(QWidget* parent, const Clock& clock);

    // The bar at the head for a time in seconds since 2001-01-01; 0 with reduced motion.
    static int activeStep(double secondsSinceReferenceDate, bool reduceMotion);
    // Opacity of bar `bar` (0 at twelve o'clock, clockwise): the bar just behind the head is
    // opaque, the head itself faintest.
    static double barOpacity(int bar, int activeStep);

    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateTimer();
    double secondsSinceReferenceDate() const;

    const Clock& clock_;
    QTimer timer_;
};

}  // namespace tessaly
