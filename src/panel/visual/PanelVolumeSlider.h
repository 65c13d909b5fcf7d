#pragma once

#include <QAbstractSlider>

namespace tessaly {

// The panel's volume slider over 0 ... an upper end, kept on an integer scale of thousandths. It
// shows the source's value: setShownValue() is ignored while the knob is held, so a drag never
// takes an echo of its own writes, and the owner shows the source's value again on release. Every
// change the user makes (drag, click on the track, keys, wheel) is handed to `valueEdited`.
// Main thread.
class PanelVolumeSlider final : public QAbstractSlider {
    Q_OBJECT
public:
    static constexpr int stepsPerUnit = 1000;

    explicit PanelVolumeSlider(QWidget* parent = nullptr);

    // The scale position of a value, and back.
    static int position(double value);
    static double value(int position) { return static_cast<double>(position) / stepsPerUnit; }

    void setUpperEnd(double upperEnd);
    double upperEnd() const { return value(maximum()); }
    void setShownValue(double value);
    double shownValue() const { return value(sliderPosition()); }

    QSize sizeHint() const override { return {160, 22}; }
    QSize minimumSizeHint() const override { return {60, 22}; }

Q_SIGNALS:
    void valueEdited(double value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int positionAt(double x) const;
    QRectF track() const;

    bool programmatic_ = false;
};

}  // namespace tessaly
