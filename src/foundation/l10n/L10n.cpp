/*
 * Turns source texts into the language the user reads, fills placeholders and writes decimal
 * numbers. Files of one language are merged into a Tables object that is not changed after
 * loading; lookups take a shared pointer to it and read it without holding a lock. Choosing or
 * pinning a language builds a new object and swaps the pointer, so a lookup under way finishes on
 * the tables it started with. The language comes from an ordered list of preferences matched
 * against the bundle's folders. The number locale is kept apart from the text language but shares
 * the tables' mutex.
 */
#include "foundation/l10n/L10n.h"

#include "foundation/l10n/AppLanguage.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Resources.h"
#include "foundation/SettingsKeys.h"

#include <QLocale>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using Table = std::unordered_map<std::string, std::string>;

const Logger& log() {
    static const Logger logger("Localization");
    return logger;
}

struct Tables {
    std::optional<fs::path> bundle;
    std::string language = L10n::sourceLanguage;
    Table website;
    Table standard;
};

// Lengths must match too, so "en" does not equal "en-US". The casts are needed because tolower()
// is undefined for negative char values, which bytes of non-ASCII text can be.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) ==
                                                  std::tolower(static_cast<unsigned char>(y)); });
}

std::vector<std::string> languagesIn(const fs::path& bundle) {
    std::vector<std::string> languages;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(bundle, error)) {
        if (entry.is_directory(error) && entry.path().extension() == ".lproj") {
            languages.push_back(entry.path().stem().string());
        }
    }
    // Directory order is unspecified, and bestLanguage() takes the first region that fits. Sorting
    // makes that choice repeatable: "pt-BR" comes before "pt-PT".
    std::sort(languages.begin(), languages.end());
    return languages;
}

// The bundle of the resource root, when it holds at least one language.
std::optional<fs::path> findBundle() {
    auto root = resources::resourceRoot();
    if (!root) return std::nullopt;
    auto bundle = *root / L10n::bundleName;
    if (languagesIn(bundle).empty()) return std::nullopt;
    return bundle;
}

// A table is the union of "<stem>.json" and every "<stem>-<area>.json" beside it, so that each
// part of the app keeps its own file and additions never touch the same lines. The main file
// is read first, then the area files by name; a key already present keeps its first text.
Table loadTable(const fs::path& folder, const std::string& stem) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        auto name = entry.path().filename().string();
        // The hyphen is part of the prefix, so for the stem "Website" a file "Website-a.json"
        // belongs to the table and "Websites.json" does not.
        bool isArea = name.starts_with(stem + "-") && entry.path().extension() == ".json";
        if (name == stem + ".json" || isArea) files.push_back(entry.path());
    }
    // Plain name order would put "Website-a.json" ahead of "Website.json", as "-" sorts before
    // ".". The main file has to come first because the first text read for a key is the one kept.
    std::sort(files.begin(), files.end(), [&](const fs::path& a, const fs::path& b) {
        bool aMain = a.filename() == stem + ".json";
        bool bMain = b.filename() == stem + ".json";
        return aMain != bMain ? aMain : a.filename() < b.filename();
    });

    Table table;
    for (const auto& file : files) {
        auto text = files::readFile(file, error, 64 * 1024 * 1024, files::Links::follow);
        // Parsing without exceptions gives a discarded value for bad JSON, and a failed read gives
        // null. Neither is an object, so the one check below handles both, and the other files
        // still load.
        auto document = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
        if (!document.is_object()) {
            log().error("Skipping unreadable string table " + file.string());
            continue;
        }
        for (const auto& [key, value] : document.items()) {
            if (!value.is_string()) {
                log().error("Skipping non-text entry \"" + key + "\" in " + file.string());
                continue;
            }
            auto [existing, inserted] = table.emplace(key, value.get<std::string>());
            // emplace() leaves an existing entry alone. The same text repeated in two files is
            // harmless and stays silent; only differing texts are logged.
            if (!inserted && existing->second != value.get<std::string>()) {
                log().error("Duplicate entry \"" + key + "\" in " + file.string() + " ignored");
            }
        }
    }
    return table;
}

// Without a bundle, or without a folder for the language, both tables stay empty and lookups give
// back their keys. The language is recorded either way.
std::shared_ptr<const Tables> loadTables(std::optional<fs::path> bundle, const std::string& language) {
    auto tables = std::make_shared<Tables>();
    tables->bundle = std::move(bundle);
    tables->language = language;
    if (tables->bundle) {
        auto folder = *tables->bundle / (language + ".lproj");
        tables->website = loadTable(folder, "Website");
        tables->standard = loadTable(folder, "Localizable");
    }
    return tables;
}

// The usual bundle, in `pinnedLanguage` or else the best of the `settings`' preferred languages.
std::shared_ptr<const Tables> loadDefaultTables(const SettingsStore& settings,
                                                std::optional<std::string> pinnedLanguage = std::nullopt) {
    auto bundle = findBundle();
    if (!bundle) log().error("No localisation bundle found; showing the source texts");
    std::string language = L10n::sourceLanguage;
    // A pinned language is taken as it is, without checking that the bundle has it.
    if (pinnedLanguage) {
        language = *pinnedLanguage;
    } else if (bundle) {
        language = L10n::bestLanguage(languagesIn(*bundle), L10n::preferredLanguages(settings));
    }
    return loadTables(std::move(bundle), language);
}

// Guards loadedTables and pinnedNumberLocale. A null loadedTables means that no language has been
// chosen or loaded yet.
std::mutex tablesMutex;
std::shared_ptr<const Tables> loadedTables;

// The first load runs under the lock, so threads arriving together wait and share one result. The
// mutex is not recursive: nothing called while loading may look up a text. The returned pointer
// keeps its tables alive even after replaceTables() has swapped them out.
std::shared_ptr<const Tables> currentTables() {
    std::lock_guard lock(tablesMutex);
    // Nobody chose yet: the system's languages alone.
    if (!loadedTables) loadedTables = loadDefaultTables(SettingsStore());
    return loadedTables;
}

void replaceTables(std::shared_ptr<const Tables> tables) {
    std::lock_guard lock(tablesMutex);
    loadedTables = std::move(tables);
}

std::optional<QLocale> pinnedNumberLocale;

QLocale numberLocale() {
    std::lock_guard lock(tablesMutex);
    QLocale locale = pinnedNumberLocale.value_or(QLocale::system());
    // Set on a copy, so the pinned locale keeps its own options. 1234.5 is written "1234.5" in
    // English, not "1,234.5".
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

// "de_DE.UTF-8@euro" -> "de-DE"; the C locale reads as English.
std::string normalisedCode(std::string code) {
    // The encoding and modifier go first so that "C.UTF-8" is also recognised as the C locale
    // below.
    code = code.substr(0, code.find_first_of(".@"));
    std::replace(code.begin(), code.end(), '_', '-');
    if (code == "C" || code == "POSIX") return "en";
    return code;
}

// The codes to try for one preferred language, most exact first: "de-AT" gives "de-AT", then "de".
// Chinese gives its script alone, so "zh-HK" asks for "zh-Hant" and "zh-SG" for "zh-Hans".
std::vector<std::string> candidatesFor(const std::string& code) {
    auto language = code.substr(0, code.find('-'));
    if (equalsIgnoringCase(language, "zh")) {
        bool traditional = code.find("Hant") != std::string::npos || code.find("TW") != std::string::npos ||
                           code.find("HK") != std::string::npos || code.find("MO") != std::string::npos;
        return {traditional ? "zh-Hant" : "zh-Hans"};
    }
    // Norwegian: "no" names the written standard only loosely, and a Nynorsk reader reads Bokmål
    // far more easily than the fallback.
    if (equalsIgnoringCase(language, "no") || equalsIgnoringCase(language, "nn")) return {code, language, "nb"};
    return {code, language};
}

}  // namespace

std::string L10n::text(std::string_view key) {
    auto tables = currentTables();
    std::string keyText(key);
    // A "Website" entry whose text equals its key counts as untranslated, so the default table
    // still gets its chance.
    if (auto found = tables->website.find(keyText); found != tables->website.end() && found->second != keyText) {
        return found->second;
    }
    if (auto found = tables->standard.find(keyText); found != tables->standard.end()) return found->second;
    return keyText;
}

std::string L10n::localizable(std::string_view key) {
    auto tables = currentTables();
    std::string keyText(key);
    if (auto found = tables->standard.find(keyText); found != tables->standard.end()) return found->second;
    return keyText;
}

std::string L10n::format(std::string_view pattern, const std::vector<Argument>& arguments) {
    std::string result;
    result.reserve(pattern.size());
    std::size_t nextArgument = 0;
    // The type held by the argument decides how it is written, not the letter in the placeholder.
    // An index past the end puts the placeholder back as written.
    auto append = [&](std::size_t index, std::string_view placeholder) {
        if (index >= arguments.size()) {
            result.append(placeholder);
            return;
        }
        if (const auto* text = std::get_if<std::string>(&arguments[index])) result.append(*text);
        else result.append(std::to_string(std::get<std::int64_t>(arguments[index])));
    };
    std::size_t at = 0;
    while (at < pattern.size()) {
        const std::size_t percent = pattern.find('%', at);
        if (percent == std::string_view::npos) {
            result.append(pattern.substr(at));
            break;
        }
        result.append(pattern.substr(at, percent - at));
        const std::string_view rest = pattern.substr(percent + 1);
        if (rest.starts_with('%')) {
            result.push_back('%');
            at = percent + 2;
        } else if (rest.starts_with('@') || rest.starts_with('d')) {
            // Only unnumbered placeholders move nextArgument on: "%2$@ %@" gives the second
            // argument, then the first.
            append(nextArgument++, pattern.substr(percent, 2));
            at = percent + 2;
        } else if (rest.size() >= 3 && rest[0] >= '1' && rest[0] <= '9' && rest[1] == '$' &&
                   (rest[2] == '@' || rest[2] == 'd')) {
            // Numbered placeholders have a single digit, 1 to 9, counted from one. "%10$@" does
            // not match and is copied as text.
            append(static_cast<std::size_t>(rest[0] - '1'), pattern.substr(percent, 4));
            at = percent + 4;
        } else {
            // Only the percent sign is copied and scanning resumes right after it, which also
            // covers a "%" at the end of the pattern.
            result.push_back('%');
            at = percent + 1;
        }
    }
    return result;
}

// With one decimal, -0.04 scales to -0.4, rounds to zero and gives "0.0" in English; -0.06 scales
// to -0.6, rounds to -1 and stays negative as "-0.1".
std::string L10n::decimal(double value, int decimals) {
    // A value that rounds to zero from below reads as zero, not "-0.0".
    if (std::round(value * std::pow(10.0, decimals)) == 0) value = 0;
    return numberLocale().toString(value, 'f', decimals).toStdString();
}

void L10n::pinNumberLocaleForTesting(const QLocale& locale) {
    std::lock_guard lock(tablesMutex);
    pinnedNumberLocale = locale;
}

// Counts as a first lookup: when nothing is loaded yet, this loads the tables.
std::string L10n::currentLanguage() { return currentTables()->language; }

std::optional<std::filesystem::path> L10n::bundlePath() { return currentTables()->bundle; }

// The order of preference outweighs an exact match. With "en" and "pt-BR" available, the
// preferences "pt", "en" give "pt-BR", since the regions of "pt" are tried before "en" is looked
// at.
std::string L10n::bestLanguage(const std::vector<std::string>& available, const std::vector<std::string>& preferred) {
    for (const auto& wanted : preferred) {
        auto code = normalisedCode(wanted);
        if (code.empty()) continue;
        for (const auto& candidate : candidatesFor(code)) {
            // The source language needs no folder, because its texts are the keys; it wins even
            // when the bundle does not list it.
            if (equalsIgnoringCase(candidate, sourceLanguage)) return sourceLanguage;
            for (const auto& language : available) {
                // Returns the bundle's own spelling, from which loadTables() builds the folder
                // name; the wanted code may differ in case.
                if (equalsIgnoringCase(language, candidate)) return language;
            }
        }
        // A bare language served by one of its regions ("pt" by "pt-BR").
        auto language = code.substr(0, code.find('-'));
        // This also serves one region by another: "pt-PT" gets "pt-BR" when the bundle has neither
        // "pt-PT" nor "pt".
        for (const auto& entry : available) {
            if (entry.size() > language.size() && entry[language.size()] == '-' &&
                equalsIgnoringCase(entry.substr(0, language.size()), language)) {
                return entry;
            }
        }
    }
    // A language the bundle does not have: English is read far more widely than the source texts.
    for (const auto& language : available) {
        if (equalsIgnoringCase(language, fallbackLanguage)) return language;
    }
    return sourceLanguage;
}

std::vector<std::string> L10n::preferredLanguages(const SettingsStore& settings) {
    std::vector<std::string> languages;
    // The language picked in the settings, also when only that choice was stored (a settings file
    // written by hand or restored from another machine).
    const std::string selected = read(settings, keys::selectedAppLanguage);
    // A stored value that names no app language counts as the system choice and adds nothing.
    if (appLanguageFromRawValue(selected).value_or(AppLanguage::system) != AppLanguage::system) languages.push_back(selected);
    for (auto& language : read(settings, keys::preferredLanguages)) {
        if (language != selected) languages.push_back(std::move(language));
    }
    for (const auto& language : QLocale::system().uiLanguages()) languages.push_back(language.toStdString());
    return languages;
}

void L10n::configureForTesting(const std::filesystem::path& bundle, const std::string& language) {
    replaceTables(loadTables(bundle, language));
}

// Loads before taking the lock, so other threads can go on reading the former tables meanwhile. It
// replaces whatever an earlier lookup loaded.
void L10n::chooseLanguage(const SettingsStore& settings) {
    auto tables = loadDefaultTables(settings);
    log().notice("Showing the texts in " + tables->language);
    replaceTables(std::move(tables));
}

void L10n::pinLanguageForTesting(const std::string& language) {
    // The empty settings have no influence here, as a pinned language skips the preferences.
    replaceTables(loadDefaultTables(SettingsStore(), language));
}

}  // namespace tessaly
