#pragma once

#include "design/appearance/ProductPalette.h"
#include "design/controls/Binding.h"
#include "design/controls/ProductCardSurface.h"
#include "foundation/concurrency/Clock.h"
#include "settings/kit/SettingsBoundView.h"
#include "telemetry/core/AnalyticsControl.h"

#include <functional>
#include <optional>
#include <string>

class QHBoxLayout;
class QVBoxLayout;

namespace tessaly {

class ProductButton;
class ProductLabel;
class ProductProgressSpinner;
class ProductSwitch;

// What a settings card shows at the right of its header. Texts are source texts (looked up).
struct SettingsSectionHeader {
    struct Action {
        std::string title{};
        // Not recorded by the card: wrap it with AnalyticsUI::action to count the click.
        std::function<void()> perform{};
    };
    std::optional<Action> headerAction{};
    // The header switch, tracked with `headerToggleAnalytics` and `change` by the card.
    std::optional<Binding<bool>> headerToggle{};
    AnalyticsControl headerToggleAnalytics = AnalyticsControl::settingsDeviceMemoryMaster;
    bool headerToggleDisabled = false;
    // A small spinner before the header switch.
    bool headerBusy = false;
    // A short status centred under the header switch; shown only with a header switch.
    std::optional<std::string> headerStatus{};
};

// One titled card of a settings page: the header (symbol and title in 14-point semibold, then at
// the right the optional spinner, switch with its status under it, and button) above the body, a
// column of rows 12 points apart. The status hangs under the switch; the header grows by what of it
// reaches below the header's controls. The body is never dimmed by the card. Main thread.
class SettingsSection : public ProductCardSurface, public SettingsBoundView {
    Q_OBJECT
public:
    static constexpr int padding = 16;
    static constexpr int headerSpacing = 10;
    static constexpr int rowSpacing = 12;
    static constexpr int statusWidth = 72;
    static constexpr int statusOffset = 26;

    SettingsSection(std::string_view title, std::string icon, SettingsSectionHeader header, AdaptiveColor accent,
                    const Clock& clock, QWidget* parent = nullptr);

    void addRow(QWidget* row);
    QVBoxLayout* body() const { return body_; }

    void setHeaderToggleDisabled(bool disabled);
    void setHeaderBusy(bool busy);
    void setHeaderStatus(std::optional<std::string> status);

    ProductSwitch* headerSwitch() const { return switch_; }
    ProductButton* headerButton() const { return button_; }
    ProductLabel* headerStatusLabel() const { return status_; }
    ProductProgressSpinner* headerSpinner() const { return spinner_; }

    void refresh() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeStatus();

    Binding<bool> headerToggle_;
    QHBoxLayout* headerRow_ = nullptr;
    ProductSwitch* switch_ = nullptr;
    ProductButton* button_ = nullptr;
    ProductLabel* status_ = nullptr;
    ProductProgressSpinner* spinner_ = nullptr;
    QVBoxLayout* body_;
};

}  // namespace tessaly
