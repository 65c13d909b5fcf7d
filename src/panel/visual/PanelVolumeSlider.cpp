/*
 * Maps values to whole positions of QAbstractSlider and back, and tells the user's changes from
 * the program's. The mouse handlers turn a pointer x into a position through track(), and
 * paintEvent() lays the knob out over the same rectangle. A changed value ends in the valueChanged
 * handler, where programmatic_ decides whether valueEdited goes out; setShownValue() and
 * setUpperEnd() raise that flag around their own writes.
 */
#include "panel/visual/PanelVolumeSlider.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductPalette.h"
#include "design/controls/ProductDimming.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace tessaly {
namespace {

constexpr qreal knobDiameter = 16;
constexpr qreal trackHeight = 4;

}  // namespace

PanelVolumeSlider::PanelVolumeSlider(QWidget* parent) : QAbstractSlider(parent) {
    setOrientation(Qt::Horizontal);
    setRange(0, stepsPerUnit);
    setSingleStep(stepsPerUnit / 100);
    setPageStep(stepsPerUnit / 10);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractSlider::valueChanged, this, [this](int position) {
        if (!programmatic_) Q_EMIT valueEdited(value(position));
        update();
    });
}

// Rounds to the nearest step, so 0.4567 becomes 457. Negative and non-finite values become 0;
// there is no upper cap here, so setShownValue() clamps to the range itself.
int PanelVolumeSlider::position(double value) {
    if (!std::isfinite(value) || value < 0) return 0;
    return static_cast<int>(std::lround(value * stepsPerUnit));
}

// The end is at least 1, so the range is never empty. Lowering it can pull the value down: going
// to 0.75 with the slider at 900 moves it to 750, and the flag keeps that from going out as an
// edit.
void PanelVolumeSlider::setUpperEnd(double upperEnd) {
    const int top = std::max(1, position(upperEnd));
    if (top == maximum()) return;
    programmatic_ = true;
    setRange(0, top);
    programmatic_ = false;
}

void PanelVolumeSlider::setShownValue(double shown) {
    if (isSliderDown()) return;
    programmatic_ = true;
    setValue(std::clamp(position(shown), 0, maximum()));
    programmatic_ = false;
}

QRectF PanelVolumeSlider::track() const {
    // Inset by the knob's radius so the knob stays inside the widget at both ends: a width of 160
    // gives a track from 8 to 152.
    const qreal inset = knobDiameter / 2;
    return {inset, (height() - trackHeight) / 2.0, std::max<qreal>(0, width() - 2 * inset), trackHeight};
}

int PanelVolumeSlider::positionAt(double x) const {
    const QRectF t = track();
    if (t.width() <= 0) return 0;
    // On that track with a maximum of 1000, x = 80 gives (80 - 8) / 144 = 0.5, position 500.
    const double fraction = std::clamp((x - t.left()) / t.width(), 0.0, 1.0);
    return static_cast<int>(std::lround(fraction * maximum()));
}

void PanelVolumeSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !isEnabled()) {
        QAbstractSlider::mousePressEvent(event);
        return;
    }
    event->accept();
    // Held before the value changes, so a setShownValue() made in answer to valueEdited is already
    // ignored.
    setSliderDown(true);
    setValue(positionAt(event->position().x()));
}

void PanelVolumeSlider::mouseMoveEvent(QMouseEvent* event) {
    if (!isSliderDown()) return;
    event->accept();
    setValue(positionAt(event->position().x()));
}

void PanelVolumeSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (!isSliderDown()) return;
    event->accept();
    setSliderDown(false);
}

void PanelVolumeSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = colorScheme(this);
    const bool dark = scheme == ColorScheme::dark;
    const QRectF t = track();
    const double fraction = maximum() > 0 ? static_cast<double>(sliderPosition()) / maximum() : 0;
    const qreal knobX = t.left() + t.width() * fraction;

    painter.setPen(Qt::NoPen);
    painter.setBrush(ProductPalette::sliderTrack().resolve(scheme));
    painter.drawRoundedRect(t, trackHeight / 2, trackHeight / 2);
    QColor accent = ProductPalette::sliderAccent().resolve(scheme);
    if (drawsDisabled(this)) accent.setAlphaF(0.4);
    painter.setBrush(accent);
    painter.drawRoundedRect(QRectF(t.left(), t.top(), knobX - t.left(), t.height()), trackHeight / 2, trackHeight / 2);

    const QRectF knob(knobX - knobDiameter / 2, (height() - knobDiameter) / 2.0, knobDiameter, knobDiameter);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, dark ? 0.35 : 0.14));
    painter.drawEllipse(knob.translated(0, 0.8).adjusted(-0.4, -0.4, 0.4, 0.4));
    painter.setBrush(!drawsDisabled(this) ? QColor(Qt::white) : QColor(230, 230, 230));
    painter.setPen(ProductPalette::increasedContrast() ? QPen(ProductPalette::border().resolve(scheme), 1)
                                                       : QPen(QColor::fromRgbF(0, 0, 0, 0.08), 0.5));
    painter.drawEllipse(knob);
}

}  // namespace tessaly
