#pragma once

#include "foundation/Resources.h"

#include <QLocale>
#include <QString>

#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessaly {

class SettingsStore;

// Every user-visible text is written in Chinese in the code; that source text is the key of
// the translation tables. text() looks in the table "Website", then the default table, and
// falls back to the key itself.
//
// The tables live in the folder "Tessaly_Tessaly.bundle": "<code>.lproj/" per language, each
// with the "Website" table and the default table as JSON objects keyed by the source text.
// The bundle is looked for beside the executable, then in the source tree's resources folder
// (development runs). The language is chosen once: by chooseLanguage() from
// keys::preferredLanguages pinned in the app's settings store, then the system's languages; or,
// when the first lookup comes before that, from the system's languages alone. "zh-Hans" means the
// source texts.
//
// Thread-safe: the first call loads the tables once; lookups only read.
class L10n {
public:
    static constexpr const char* bundleName = resources::translationBundle;
    // The language the texts are written in.
    static constexpr const char* sourceLanguage = "zh-Hans";
    // The language shown when none the user reads is in the bundle.
    static constexpr const char* fallbackLanguage = "en";

    static std::string text(std::string_view key);
    static QString qtext(std::string_view key) { return QString::fromStdString(text(key)); }
    // The default table alone ("Website" is not consulted), then the key itself: the lookup of
    // texts that views hand over as localisable literals rather than through text().
    static std::string localizable(std::string_view key);
    static QString qlocalizable(std::string_view key) { return QString::fromStdString(localizable(key)); }

    // One value for a placeholder: a text for "%@", a whole number for "%d".
    using Argument = std::variant<std::string, std::int64_t>;

    // Fills the placeholders of `pattern` in one pass from left to right: "%@" and "%d" take the
    // next argument, "%1$@" / "%2$d" a numbered one (translations may reorder), "%%" gives "%".
    // Inserted values are never scanned again, so a device name holding "%@" stays as it is.
    // Numbers are plain decimal digits with a leading "-", whatever the user's locale. A
    // placeholder without an argument is kept as written; an unknown "%x" is copied unchanged.
    static std::string format(std::string_view pattern, const std::vector<Argument>& arguments);
    // text(key) with its placeholders filled: the one way a formatted user-visible text is made.
    static std::string formatted(std::string_view key, const std::vector<Argument>& arguments) {
        return format(text(key), arguments);
    }

    // `value` with `decimals` digits after the mark, written as the user's locale writes numbers
    // ("48.0" in English, "48,0" in German, French or Finnish), without group separators. The
    // user's locale is the system's (LC_NUMERIC, LC_ALL or LANG), whichever language the texts are
    // shown in. -0 is written as 0.
    static std::string decimal(double value, int decimals);
    static QString qdecimal(double value, int decimals) { return QString::fromStdString(decimal(value, decimals)); }
    // The locale decimal() writes numbers in (tests: the C locale, or the language they show).
    static void pinNumberLocaleForTesting(const QLocale& locale);

    // The code of the language the texts are shown in ("en", "pt-BR"; "zh-Hans" for the source).
    static std::string currentLanguage();

    // The bundle folder in use, or nullopt when none was found (lookups then give the keys).
    static std::optional<std::filesystem::path> bundlePath();

    // Which of the bundle's languages serves a list of preferred language codes (settings codes
    // such as "pt-BR" or locale names such as "de_DE.UTF-8"): the first preferred language that
    // the bundle has, or that names the source language, wins; Chinese maps to its script
    // ("zh-TW" to "zh-Hant"); a region falls back to its language ("de-AT" to "de") and a bare
    // language to one of its regions ("pt" to "pt-BR"); Norwegian ("no", Nynorsk "nn") to Bokmål
    // ("nb"). None: fallbackLanguage when the bundle has it, else the source language.
    static std::string bestLanguage(const std::vector<std::string>& available,
                                    const std::vector<std::string>& preferred);

    // keys::selectedAppLanguage of `settings` when it names a language, then keys::preferredLanguages
    // when pinned, then the system's UI languages.
    static std::vector<std::string> preferredLanguages(const SettingsStore& settings);
    // Loads the tables of the best language for `settings`' preferences (preferredLanguages()) and
    // logs "Showing the texts in <code>". The app calls it once with its settings store, before
    // anything is shown.
    static void chooseLanguage(const SettingsStore& settings);

    // Points the lookup at another bundle folder and language (tests). Replaces the loaded tables.
    static void configureForTesting(const std::filesystem::path& bundle, const std::string& language);
    // Keeps the usual bundle but shows `language` (test programs pin the source texts).
    static void pinLanguageForTesting(const std::string& language);
};

}  // namespace tessaly
