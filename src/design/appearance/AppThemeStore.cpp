/*
 * Turns the theme choice into stored text and into the scheme the app is drawn in. The constructor
 * parses the stored text once, and the selection then lives in memory. An assignment passes
 * through rawValue() to the settings and through forcedScheme() to the environment.
 */
#include "design/appearance/AppThemeStore.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/SettingsKeys.h"

#include <array>

namespace tessaly {
namespace {

// Indexed by the enum's numeric value, so the names must keep the order of AppTheme: light is 1
// and gives "light".
constexpr std::array<std::string_view, 3> themeNames{"dark", "light", "system"};
constexpr std::array<AppTheme, 3> themes{AppTheme::dark, AppTheme::light, AppTheme::system};

}  // namespace

std::string_view rawValue(AppTheme theme) { return themeNames[static_cast<std::size_t>(theme)]; }

std::optional<AppTheme> appThemeFromRawValue(std::string_view raw) {
    for (auto theme : themes) {
        if (rawValue(theme) == raw) return theme;
    }
    return std::nullopt;
}

std::span<const AppTheme> allAppThemes() { return themes; }

AppTheme selectedAppTheme(const SettingsStore& settings) {
    return appThemeFromRawValue(read(settings, keys::appTheme)).value_or(AppTheme::dark);
}

std::optional<ColorScheme> forcedScheme(AppTheme theme) {
    switch (theme) {
        case AppTheme::dark: return ColorScheme::dark;
        case AppTheme::light: return ColorScheme::light;
        case AppTheme::system: return std::nullopt;
    }
    return std::nullopt;
}

AppThemeStore::AppThemeStore(std::shared_ptr<SettingsStore> settings, AppearanceEnvironment* environment,
                             QObject* parent)
    : QObject(parent), settings_(std::move(settings)), environment_(environment),
      selection_(selectedAppTheme(*settings_)) {}

void AppThemeStore::setSelection(AppTheme selection) {
    bool changed = selection != selection_;
    selection_ = selection;
    write(*settings_, keys::appTheme, std::string(rawValue(selection)));
    apply();
    // Sent last, so listeners run after the choice is written and applied.
    if (changed) Q_EMIT selectionChanged(selection);
}

void AppThemeStore::apply() {
    // The shared environment is looked up on each call, so one installed after construction is
    // still found.
    auto& environment = environment_ ? *environment_ : AppearanceEnvironment::shared();
    environment.setApplicationScheme(forcedScheme(selection_));
}

}  // namespace tessaly
