#pragma once

#include "media/hud/VolumeHUDModel.h"

#include <QWidget>

namespace tessaly {

class ProductGlassSurface;

// A continuous level bar: a track at 20 % of the text colour and a fill of `value` (0...1) of its
// width, 6 points high, with round ends.
class VolumeLevelBar final : public QWidget {
    Q_OBJECT
public:
    explicit VolumeLevelBar(QWidget* parent = nullptr);
    void setValue(double value);
    double value() const { return value_; }
    QSize sizeHint() const override { return {100, 6}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double value_ = 0;
};

// The overlay's content over one model: a symbol with the level text above the bar, or the
// keyboard symbol beside a message of at most two lines; 300 × 92 on the glass surface.
class VolumeHUDView final : public QWidget {
    Q_OBJECT
public:
    explicit VolumeHUDView(const VolumeHUDModel& model, QWidget* parent = nullptr);
    // Takes what the model shows now.
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const VolumeHUDModel& model_;
    VolumeLevelBar* bar_;
};

}  // namespace tessaly
