#pragma once

#include "design/appearance/ProductPalette.h"

#include <QAbstractButton>

namespace tessaly {

// The small on/off switch of settings rows, the per-device sound window and the equaliser
// editor: a pill tinted with the accent when on, with a white knob. A user's click or key press
// toggles it and emits `clicked(bool)` with the new state; setChecked() (a programmatic change)
// emits only `toggled`, so connect `clicked` to the setter and show the source's value again with
// setChecked(). Drawn faded while disabled.
class ProductSwitch : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr QSize smallSize{30, 17};

    explicit ProductSwitch(QWidget* parent = nullptr);

    void setTint(const AdaptiveColor& tint);
    const AdaptiveColor& tint() const { return tint_; }

    QSize sizeHint() const override { return smallSize; }
    QSize minimumSizeHint() const override { return smallSize; }

    // Paints a switch of state `on` into `track` (the pill's rectangle).
    static void paint(QPainter& painter, const QRectF& track, bool on, bool enabled, const QColor& tint,
                      ColorScheme scheme);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override { return rect().contains(position); }
    void focusInEvent(QFocusEvent* event) override;

private:
    AdaptiveColor tint_;
    bool focusFromKeyboard_ = false;
};

}  // namespace tessaly
