#pragma once

#include "design/appearance/CachedPicture.h"
#include "equalizer/controls/EqualizerBandMath.h"
#include "foundation/concurrency/Clock.h"

#include <QWidget>

#include <functional>

namespace tessaly {

// The vertical slider of one graphic band: the band's spectrum level as a soft bar behind the
// track (a new level slides there linearly over 0.05 s, so bars polled 20 times a second move
// smoothly; the owner steps the slide at its frame rate), a mark at 0 dB, a fill from 0 dB to the
// thumb, and the thumb. A step of the bar repaints only the bar's column where it moved. It keeps no gain of
// its own: a press or drag anywhere in its rectangle reports the gain at that height through `update`
// (clamped to +-limit, not rounded) and the owner sets the stored value back. One drag records one
// `eqGraphicGain` adjustment, at its end. Assistive technologies see one element with a value
// ("+3.5 dB") and increment/decrement actions that call `adjust(+1)`/`adjust(-1)`. Main thread.
class GraphicGainSlider final : public QWidget {
    Q_OBJECT

public:
    GraphicGainSlider(double frequency, std::function<void(double)> update, std::function<void(int)> adjust,
                      QWidget* parent = nullptr);

    double value() const { return value_; }
    double frequency() const { return frequency_; }
    static constexpr Duration spectrumSlide = std::chrono::milliseconds(50);

    // The level last given; the bar shows `shownSpectrumLevel()`, on its way there.
    double spectrumLevel() const { return spectrumLevel_; }
    double shownSpectrumLevel() const { return shownSpectrumLevel_; }
    double limit() const { return limit_; }
    // Each repaints only when the value changed.
    void setValue(double value);
    void setLimit(double limit);
    // A new level, arriving at `now`: the bar slides there from where it is shown.
    void setSpectrumLevel(double level, MonotonicTime now);
    // Shows the bar where its slide is at `now`; whether it still slides after that.
    bool stepSpectrum(MonotonicTime now);
    bool spectrumSlides() const { return slides_; }
    // Ends the bar's slide at its level (renders).
    void finishTransitions();
    // The part of the slider the bar covers at `level`, with a device pixel to spare.
    QRect spectrumBarArea(double level) const;

    GainSliderGeometry geometry() const { return {static_cast<double>(height()), limit_}; }
    // The assistive technologies' actions: recorded, then `adjust`.
    void increment();
    void decrement();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void dragTo(double y);
    void announceValue();
    void showSpectrumLevel(double shown);
    static void drawFullBar(QPainter& painter, double height, const QColor& accent);
    void drawOverlay(QPainter& painter, const GainSliderGeometry& g, const QColor& accent, const QColor& primary) const;

    // What layers 2 to 5 are drawn for besides the size.
    struct OverlayKey {
        double value = 0;
        double limit = 0;
        QRgb accent = 0;
        QRgb primary = 0;
        bool operator==(const OverlayKey&) const = default;
    };

    double frequency_;
    double value_ = 0;
    double spectrumLevel_ = 0;
    double shownSpectrumLevel_ = 0;
    double slideFrom_ = 0;
    MonotonicTime slideStart_{};
    bool slides_ = false;
    double limit_ = 12;
    bool dragging_ = false;
    // The bar at the full travel, and layers 2 to 5 (track, zero mark, fill, thumb).
    CachedPicture<QRgb> bar_;
    CachedPicture<OverlayKey> overlay_;
    std::function<void(double)> update_;
    std::function<void(int)> adjust_;
};

}  // namespace tessaly
