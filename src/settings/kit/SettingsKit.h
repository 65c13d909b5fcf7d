#pragma once

#include "design/appearance/ProductPalette.h"
#include "design/controls/Binding.h"
#include "foundation/concurrency/Clock.h"
#include "settings/kit/DiagnosticRow.h"
#include "settings/kit/SettingsApplicationIcon.h"
#include "settings/kit/SettingsMenuLabel.h"
#include "settings/kit/SettingsScroll.h"
#include "settings/kit/SettingsSection.h"
#include "settings/kit/SettingsSliderRow.h"
#include "settings/kit/SettingsToggleRow.h"

#include <initializer_list>

namespace tessaly {

// The builders every settings page is assembled from, so that all tabs share one spacing, type
// scale and colour scheme. They read the root's accent (tint of every switch and slider) and its
// clock (for spinners); the root blocks a page's interaction through SettingsScroll. Texts named
// title, description or label are source texts, looked up through L10n. Main thread.
struct SettingsKit {
    const Clock& clock;
    AdaptiveColor activeAccent = ProductPalette::accent();

    // A page holding `content`, top to bottom.
    SettingsScroll* settingsScroll(std::initializer_list<QWidget*> content, QWidget* parent = nullptr) const;
    // One card with its rows.
    SettingsSection* settingsSection(std::string_view title, std::string icon, SettingsSectionHeader header,
                                     std::initializer_list<QWidget*> content) const;
    SettingsToggleRow* settingToggle(AnalyticsControl control, std::string_view title, std::string_view description,
                                     Binding<bool> isOn) const;
    SettingsSliderRow* volumeSlider(SettingsSliderOptions options) const;
    // `text` is shown as given.
    static SettingsMenuLabel* settingsMenuLabel(const QString& text, int width);
    static DiagnosticRow* diagnosticRow(std::string_view label, const QString& value, AdaptiveColor color);
};

}  // namespace tessaly
