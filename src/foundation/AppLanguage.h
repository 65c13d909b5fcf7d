#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessaly {

class SettingsStore;

// The languages the user can pin the app to, in the picker's order; the raw value is the code.
// Every language is named in its own language; only `system` is translated.
enum class AppLanguage {
    system,
    english,
    simplifiedChinese,
    traditionalChinese,
    japanese,
    korean,
    german,
    french,
    spanish,
    italian,
    dutch,
    portugueseBrazil,
    swedish,
    danish,
    norwegian,
    finnish,
    polish,
};

std::string_view rawValue(AppLanguage language);
std::string displayName(AppLanguage language);
// Exact, case-sensitive match of one of the seventeen codes.
std::optional<AppLanguage> appLanguageFromRawValue(std::string_view code);
std::span<const AppLanguage> allAppLanguages();

// The stored language choice. A new choice takes effect at the next launch: the running process
// keeps the language it started with.
namespace AppLanguagePreference {

// Stores the choice (keys::selectedAppLanguage); a pinned language becomes the one-element
// keys::preferredLanguages, `system` removes that key so that the system's languages apply.
void apply(AppLanguage language, SettingsStore& settings);
// The stored choice; missing or unrecognised reads as `system`.
AppLanguage selected(const SettingsStore& settings);

}  // namespace AppLanguagePreference

}  // namespace tessaly
