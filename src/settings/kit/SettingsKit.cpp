/*
 * Creates the widgets of a settings page with new and hands back raw pointers, filling in the
 * kit's accent and clock where a constructor takes them, so that callers pass only content.
 */
#include "settings/kit/SettingsKit.h"

namespace tessaly {

// Widgets are added in list order, which becomes their order on the page.
SettingsScroll* SettingsKit::settingsScroll(std::initializer_list<QWidget*> content, QWidget* parent) const {
    auto* page = new SettingsScroll(parent);
    for (auto* widget : content) page->addContent(widget);
    return page;
}

SettingsSection* SettingsKit::settingsSection(std::string_view title, std::string icon, SettingsSectionHeader header,
                                              std::initializer_list<QWidget*> content) const {
    auto* section = new SettingsSection(title, std::move(icon), std::move(header), activeAccent, clock);
    for (auto* row : content) section->addRow(row);
    return section;
}

SettingsToggleRow* SettingsKit::settingToggle(AnalyticsControl control, std::string_view title,
                                              std::string_view description, Binding<bool> isOn) const {
    return new SettingsToggleRow(control, title, description, std::move(isOn), activeAccent);
}

// No parent is passed, so the row belongs to the caller until it is put into a widget tree.
SettingsSliderRow* SettingsKit::volumeSlider(SettingsSliderOptions options) const {
    return new SettingsSliderRow(std::move(options), activeAccent);
}

// Static, like diagnosticRow(), because it needs neither the accent nor the clock; it can be
// called without a kit.
SettingsMenuLabel* SettingsKit::settingsMenuLabel(const QString& text, int width) {
    return new SettingsMenuLabel(text, width);
}

DiagnosticRow* SettingsKit::diagnosticRow(std::string_view label, const QString& value, AdaptiveColor color) {
    return new DiagnosticRow(label, value, std::move(color));
}

}  // namespace tessaly
