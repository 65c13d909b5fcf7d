#pragma once

#include "platform/desktop/appearance/DesktopAppearance.h"

#include <QObject>

#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace tessaly {

class AppearanceEnvironment;
class SettingsStore;

// The appearance the user chose for the whole app, in the picker's order.
enum class AppTheme { dark, light, system };

std::string_view rawValue(AppTheme theme);
// Exact, case-sensitive match of "dark", "light" or "system".
std::optional<AppTheme> appThemeFromRawValue(std::string_view raw);
std::span<const AppTheme> allAppThemes();
// The stored choice under keys::appTheme: "light" and "system" as named; anything else (nothing
// stored, "dark", an unknown or differently cased text) is dark.
AppTheme selectedAppTheme(const SettingsStore& settings);
// The scheme the app forces for a theme; nullopt for `system` (the desktop's applies).
std::optional<ColorScheme> forcedScheme(AppTheme theme);

// Holds the appearance choice, stores it under keys::appTheme on every assignment and applies it to
// the appearance environment. Main thread.
class AppThemeStore : public QObject {
    Q_OBJECT
public:
    // Reads the stored choice; applies nothing until apply() or an assignment. Without an
    // environment it applies to whichever one is shared at the time.
    explicit AppThemeStore(std::shared_ptr<SettingsStore> settings, AppearanceEnvironment* environment = nullptr,
                           QObject* parent = nullptr);

    AppTheme selection() const { return selection_; }
    // Stores and applies the choice, also when it is the current one; then signals a real change.
    void setSelection(AppTheme selection);
    // Sets the app's scheme from the choice: dark and light force theirs, system follows the desktop.
    void apply();

Q_SIGNALS:
    void selectionChanged(AppTheme selection);

private:
    std::shared_ptr<SettingsStore> settings_;
    AppearanceEnvironment* environment_;
    AppTheme selection_;
};

}  // namespace tessaly
