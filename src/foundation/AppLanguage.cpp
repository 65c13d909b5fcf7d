/*
 * Maps each language to its stored code and its own name through one table, and keeps the user's
 * choice in the settings store. Lookups by language index the table directly, lookups by code
 * search it, and the list of all languages is copied from it. The preference functions store and
 * read back the same codes, so changing a code in the table orphans choices already saved under
 * it.
 */
#include "foundation/AppLanguage.h"

#include "foundation/L10n.h"
#include "foundation/SettingsKeys.h"

#include <array>

namespace tessaly {
namespace {

struct LanguageRow {
    AppLanguage language;
    std::string_view code;
    std::string_view nativeName;
};

constexpr std::array<LanguageRow, 17> languageRows{{
    {AppLanguage::system, "system", "跟随系统"},
    {AppLanguage::english, "en", "English"},
    {AppLanguage::simplifiedChinese, "zh-Hans", "简体中文"},
    {AppLanguage::traditionalChinese, "zh-Hant", "繁體中文"},
    {AppLanguage::japanese, "ja", "日本語"},
    {AppLanguage::korean, "ko", "한국어"},
    {AppLanguage::german, "de", "Deutsch"},
    {AppLanguage::french, "fr", "Français"},
    {AppLanguage::spanish, "es", "Español"},
    {AppLanguage::italian, "it", "Italiano"},
    {AppLanguage::dutch, "nl", "Nederlands"},
    {AppLanguage::portugueseBrazil, "pt-BR", "Português (Brasil)"},
    {AppLanguage::swedish, "sv", "Svenska"},
    {AppLanguage::danish, "da", "Dansk"},
    {AppLanguage::norwegian, "nb", "Norsk bokmål"},
    {AppLanguage::finnish, "fi", "Suomi"},
    {AppLanguage::polish, "pl", "Polski"},
}};

// Since row() uses the enum value as an index, a row out of place would give a language its
// neighbour's code. This runs at compile time, so a swapped or missing row stops the build.
constexpr bool rowsFollowDeclarationOrder() {
    for (std::size_t i = 0; i < languageRows.size(); ++i) {
        if (static_cast<std::size_t>(languageRows[i].language) != i) return false;
    }
    return true;
}
static_assert(rowsFollowDeclarationOrder(), "one row per language, in declaration order");

const LanguageRow& row(AppLanguage language) { return languageRows[static_cast<std::size_t>(language)]; }

}  // namespace

std::string_view rawValue(AppLanguage language) { return row(language).code; }

std::string displayName(AppLanguage language) {
    // The one name that goes through the translations; the others come from the table as they are.
    if (language == AppLanguage::system) return L10n::text("跟随系统");
    return std::string(row(language).nativeName);
}

std::optional<AppLanguage> appLanguageFromRawValue(std::string_view code) {
    for (const auto& entry : languageRows) {
        if (entry.code == code) return entry.language;
    }
    return std::nullopt;
}

std::span<const AppLanguage> allAppLanguages() {
    // Built once, on first use, and kept for the rest of the program, so the returned span stays
    // valid.
    static const auto all = [] {
        std::array<AppLanguage, languageRows.size()> list{};
        for (std::size_t i = 0; i < list.size(); ++i) list[i] = languageRows[i].language;
        return list;
    }();
    return all;
}

namespace AppLanguagePreference {

// Both keys have to change together. German stores "de" as the choice and {"de"} as the preferred
// languages; going back to `system` stores "system" and drops the list, which would otherwise keep
// German pinned.
void apply(AppLanguage language, SettingsStore& settings) {
    write(settings, keys::selectedAppLanguage, std::string(rawValue(language)));
    if (language == AppLanguage::system) {
        remove(settings, keys::preferredLanguages);
    } else {
        write(settings, keys::preferredLanguages, {std::string(rawValue(language))});
    }
}

AppLanguage selected(const SettingsStore& settings) {
    return appLanguageFromRawValue(read(settings, keys::selectedAppLanguage)).value_or(AppLanguage::system);
}

}  // namespace AppLanguagePreference

}  // namespace tessaly
