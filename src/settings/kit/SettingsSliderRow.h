#pragma once

#include "design/appearance/ProductPalette.h"
#include "settings/kit/SettingsBoundView.h"
#include "telemetry/core/AnalyticsControl.h"

#include <QSlider>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace tessaly {

class ProductLabel;

// The slider of settings rows: a thin track filled with the tint up to a white knob. It moves in
// integer steps; SettingsSliderRow maps them onto its range.
class SettingsSlider : public QSlider {
    Q_OBJECT
public:
    explicit SettingsSlider(QWidget* parent = nullptr);
    void setTint(const AdaptiveColor& tint);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    AdaptiveColor tint_;
    bool focusFromKeyboard_ = false;
};

// What a slider row shows and calls. `title` is a source text (looked up); `value` reads the
// source; `set` asks it to change.
struct SettingsSliderOptions {
    AnalyticsControl control{};
    std::string title{};
    std::function<float()> value{};
    double lower = 0;
    double upper = 1;
    bool enabled = true;
    bool showsTitle = true;
    std::optional<std::string> leadingIcon{};
    bool showsIntensity = false;
    std::function<void(float)> set{};
};

// A slider row: an optional leading symbol, the optional title (12-point, secondary, at least 78
// wide), the slider over the range and the readout of the value (SettingsReadout), 8 points apart.
// Every step of a drag, key press or click on the track calls `set` with the value of that step,
// tracked as the row's control with `adjust`, and the row then shows the source's value again, so
// a clamped change shows where it landed. Showing the source (refresh, a new range) never calls
// `set`. The slider's range is mapped onto integer steps with both ends exact. A disabled row is
// drawn at 0.4 opacity through one opacity effect. Main thread.
class SettingsSliderRow : public QWidget, public SettingsBoundView {
    Q_OBJECT
public:
    static constexpr int steps = 1000;
    static constexpr qreal disabledOpacity = 0.4;

    SettingsSliderRow(SettingsSliderOptions options, AdaptiveColor accent, QWidget* parent = nullptr);

    // The step that shows `value` (clamped to the range) and the value of a step; step 0 and the
    // last step give the range's ends exactly.
    static int stepFor(double value, double lower, double upper);
    static double valueAt(int step, double lower, double upper);

    void setRowEnabled(bool enabled);
    void setRange(double lower, double upper);

    SettingsSlider* slider() const { return slider_; }
    ProductLabel* readout() const { return readout_; }

    void refresh() override;

private:
    void userMoved();

    SettingsSliderOptions options_;
    std::function<void(const double&)> trackedSet_;
    SettingsSlider* slider_;
    ProductLabel* readout_;
    bool applying_ = false;
};

}  // namespace tessaly
