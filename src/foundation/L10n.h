#pragma once

#include <QString>

#include <filesystem>
#include <string>
#include <string_view>

namespace tessaly {

// Every user-visible text is written in Chinese in the code; that source text is the key of
// the translation tables. text() looks in the table "Website", then the default table, and
// falls back to the key itself. Thread-safe; the tables are loaded once, on first use.
class L10n {
public:
    static std::string text(std::string_view key);
    static QString qtext(std::string_view key) { return QString::fromStdString(text(key)); }

    // Points the lookup at another bundle folder and language (tests). Replaces the loaded tables.
    static void configureForTesting(const std::filesystem::path& bundle, const std::string& language);
};

}  // namespace tessaly
