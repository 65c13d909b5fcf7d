/*
 * Draws the spinner from the wall clock instead of counting frames: each paint turns the current
 * time into a step, and each bar's opacity follows from its distance to that step. The timer only
 * requests repaints, so a late or missed tick does not slow the motion. Showing, hiding and a
 * change of the appearance settings all lead to updateTimer(), which decides whether the timer
 * runs.
 */
#include "design/controls/ProductProgressSpinner.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "foundation/l10n/L10n.h"

#include <QPainter>

#include <cmath>

namespace tessaly {
namespace {

constexpr double referenceDateSince1970 = 978307200;  // 2001-01-01 00:00:00 UTC
// Integer division gives 83 ms.
constexpr int frameMilliseconds = 1000 / ProductProgressSpinner::barCount;

}  // namespace

// The clock is kept by reference and has to outlive the widget.
ProductProgressSpinner::ProductProgressSpinner(QWidget* parent, const Clock& clock) : QWidget(parent), clock_(clock) {
    setFixedSize(side, side);
    setAccessibleName(L10n::qtext("请稍候…"));
    timer_.setInterval(frameMilliseconds);
    connect(&timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    connect(&AppearanceEnvironment::shared(), &AppearanceEnvironment::changed, this, [this] { updateTimer(); });
}

int ProductProgressSpinner::activeStep(double secondsSinceReferenceDate, bool reduceMotion) {
    if (reduceMotion) return 0;
    // 2.5 s gives 30, so step 6; -0.1 s floors to -2 and wraps to 10. The product passes 32 bits
    // for present-day times, hence long long.
    auto step = static_cast<long long>(std::floor(secondsSinceReferenceDate * barCount)) % barCount;
    return static_cast<int>(step < 0 ? step + barCount : step);
}

double ProductProgressSpinner::barOpacity(int bar, int activeStep) {
    // With step 0, bar 0 gets 0.22, bar 1 about 0.29 and bar 11, at distance 11, reaches 1.
    const int distance = ((bar - activeStep) % barCount + barCount) % barCount;
    return 0.22 + 0.78 * distance / (barCount - 1);
}

double ProductProgressSpinner::secondsSinceReferenceDate() const {
    return secondsSince1970(clock_.wallNow()) - referenceDateSince1970;
}

void ProductProgressSpinner::updateTimer() {
    bool animate = isVisible() && !AppearanceEnvironment::shared().reduceMotion();
    if (animate && !timer_.isActive()) timer_.start();
    if (!animate) timer_.stop();
    update();
}

void ProductProgressSpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateTimer();
}

void ProductProgressSpinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateTimer();
}

void ProductProgressSpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QColor base = colorScheme(this) == ColorScheme::dark ? Qt::white : Qt::black;
    const int step = activeStep(secondsSinceReferenceDate(), AppearanceEnvironment::shared().reduceMotion());
    painter.translate(width() / 2.0, height() / 2.0);
    for (int bar = 0; bar < barCount; ++bar) {
        painter.save();
        // 30 degrees is 360 / 12, so it has to change along with barCount.
        painter.rotate(bar * 30.0);
        QColor color = base;
        color.setAlphaF(barOpacity(bar, step));
        painter.setBrush(color);
        // A 2 x 4 capsule centred 6 above the centre.
        painter.drawRoundedRect(QRectF(-1, -6 - 2, 2, 4), 1, 1);
        painter.restore();
    }
}

}  // namespace tessaly
