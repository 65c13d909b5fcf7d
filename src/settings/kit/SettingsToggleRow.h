#pragma once

#include "design/appearance/ProductPalette.h"
#include "design/controls/Binding.h"
#include "settings/kit/SettingsBoundView.h"
#include "telemetry/core/AnalyticsControl.h"

#include <QWidget>

#include <string_view>

namespace tessaly {

class ProductLabel;
class ProductSwitch;

// A switch row: the title (13-point medium) over its description (12-point, secondary), both
// wrapping, then at least 16 points of space and a small switch. A click on the switch writes
// through the binding, tracked as `control` with `change`, then shows the source's value again,
// so a refused change flips back. Main thread.
class SettingsToggleRow : public QWidget, public SettingsBoundView {
    Q_OBJECT
public:
    SettingsToggleRow(AnalyticsControl control, std::string_view title, std::string_view description,
                      Binding<bool> isOn, AdaptiveColor accent, QWidget* parent = nullptr);

    ProductSwitch* toggle() const { return switch_; }
    ProductLabel* titleLabel() const { return title_; }

    void refresh() override;

private:
    Binding<bool> isOn_;
    ProductLabel* title_;
    ProductSwitch* switch_;
};

}  // namespace tessaly
