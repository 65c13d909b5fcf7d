// Every text the app shows through L10n has its translation in every shipped table.
//
// The texts are found from the sources: each string literal of src/ and apps/ that holds a
// Chinese character is a source text (adjacent literals joined, as the compiler joins them),
// besides the few literals listed below that are never shown. Keys that are not Chinese texts
// (such as "settings.devices") are listed in the source language's own table, which gives their
// Chinese text. The check fails on a missing entry, an entry no source uses, a format whose
// placeholders differ from the source's and a key written twice.

#include "foundation/l10n/AppLanguage.h"
#include "foundation/l10n/L10n.h"

#include "support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// Chinese literals that never reach L10n, with why.
struct NeverShown {
    const char* file;  // relative to the source root; every literal of the file when `text` is null
    const char* text;
};
constexpr NeverShown neverShown[] = {
    // Names of the usage-statistics events, sent as they are.
    {"src/telemetry/core/AnalyticsControl.cpp", nullptr},
    // Each language is named in its own language.
    {"src/foundation/l10n/AppLanguage.cpp", "简体中文"},
    {"src/foundation/l10n/AppLanguage.cpp", "繁體中文"},
    {"src/foundation/l10n/AppLanguage.cpp", "日本語"},
};

bool isNeverShown(const std::string& file, const std::string& text) {
    return std::any_of(std::begin(neverShown), std::end(neverShown), [&](const NeverShown& entry) {
        return file == entry.file && (!entry.text || text == entry.text);
    });
}

// Whether the UTF-8 text holds a CJK ideograph or a full-width Chinese punctuation mark.
bool holdsChinese(const std::string& text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t at = 0; at < text.size();) {
        unsigned code = bytes[at];
        int length = code < 0x80 ? 1 : code < 0xE0 ? 2 : code < 0xF0 ? 3 : 4;
        if (length == 3 && at + 2 < text.size()) {
            code = ((code & 0x0F) << 12) | ((bytes[at + 1] & 0x3F) << 6) | (bytes[at + 2] & 0x3F);
            if ((code >= 0x4E00 && code <= 0x9FFF) || (code >= 0x3000 && code <= 0x303F) ||
                (code >= 0xFF00 && code <= 0xFFEF)) {
                return true;
            }
        }
        at += static_cast<std::size_t>(length);
    }
    return false;
}

// The string literals of a C++ source, adjacent ones joined, with escapes decoded. Comments,
// character literals and raw strings are read past; a raw string counts as a literal too.
std::vector<std::string> stringLiterals(const std::string& source) {
    std::vector<std::string> literals;
    bool joinNext = false;  // only blanks and comments since the last literal
    std::size_t at = 0;
    auto append = [&](std::string text) {
        if (joinNext && !literals.empty()) literals.back() += text;
        else literals.push_back(std::move(text));
        joinNext = true;
    };
    while (at < source.size()) {
        const char c = source[at];
        if (source.compare(at, 2, "//") == 0) {
            at = source.find('\n', at);
            if (at == std::string::npos) break;
        } else if (source.compare(at, 2, "/*") == 0) {
            at = source.find("*/", at + 2);
            if (at == std::string::npos) break;
            at += 2;
        } else if (c == 'R' && at + 1 < source.size() && source[at + 1] == '"' &&
                   (at == 0 || !(std::isalnum(static_cast<unsigned char>(source[at - 1])) || source[at - 1] == '_') ||
                    source[at - 1] == '8' || source[at - 1] == 'u' || source[at - 1] == 'U' || source[at - 1] == 'L')) {
            const std::size_t open = source.find('(', at + 2);
            if (open == std::string::npos) break;
            const std::string closing = ")" + source.substr(at + 2, open - at - 2) + "\"";
            const std::size_t end = source.find(closing, open);
            if (end == std::string::npos) break;
            append(source.substr(open + 1, end - open - 1));
            at = end + closing.size();
        } else if (c == '"') {
            std::string text;
            ++at;
            while (at < source.size() && source[at] != '"') {
                if (source[at] == '\\' && at + 1 < source.size()) {
                    const char escaped = source[at + 1];
                    switch (escaped) {
                    case 'n': text += '\n'; break;
                    case 't': text += '\t'; break;
                    case 'r': text += '\r'; break;
                    case '0': text += '\0'; break;
                    default: text += escaped; break;
                    }
                    at += 2;
                } else {
                    text += source[at++];
                }
            }
            ++at;
            append(std::move(text));
        } else if (c == '\'' && at > 0 && std::isxdigit(static_cast<unsigned char>(source[at - 1])) &&
                   at + 1 < source.size() && std::isxdigit(static_cast<unsigned char>(source[at + 1]))) {
            ++at;  // a digit separator (1'000), not a character literal
        } else if (c == '\'') {
            ++at;
            while (at < source.size() && source[at] != '\'') at += source[at] == '\\' ? 2 : 1;
            ++at;
            joinNext = false;
        } else {
            if (!std::isspace(static_cast<unsigned char>(c))) joinNext = false;
            ++at;
        }
    }
    return literals;
}

struct SourceTexts {
    std::map<std::string, std::string> chinese;  // text -> first file using it
    std::set<std::string> allLiterals;
};

SourceTexts scanSources(const fs::path& root) {
    SourceTexts found;
    std::vector<fs::path> files;
    for (const char* folder : {"src", "apps"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            const auto extension = entry.path().extension();
            if (entry.is_regular_file() && (extension == ".cpp" || extension == ".h")) files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        const std::string relative = fs::relative(file, root).generic_string();
        for (auto& literal : stringLiterals(test::readText(file))) {
            if (holdsChinese(literal) && !isNeverShown(relative, literal)) found.chinese.emplace(literal, relative);
            found.allLiterals.insert(std::move(literal));
        }
    }
    return found;
}

// One table file's entries in their written order; keys written twice are reported.
struct TableFile {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
};

TableFile readTableFile(const fs::path& file, std::vector<std::string>& problems) {
    TableFile table{file.parent_path().filename().string() + "/" + file.filename().string(), {}};
    std::set<std::string> seen;
    const auto collect = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (depth == 1 && event == nlohmann::json::parse_event_t::key) {
            const auto key = parsed.get<std::string>();
            if (!seen.insert(key).second) problems.push_back(table.name + ": \"" + key + "\" is written twice");
        }
        return true;
    };
    const auto document = nlohmann::json::parse(test::readText(file), collect, false);
    if (!document.is_object()) {
        problems.push_back(table.name + ": not a JSON object of texts");
        return table;
    }
    for (const auto& [key, value] : document.items()) {
        if (value.is_string()) table.entries.emplace_back(key, value.get<std::string>());
        else problems.push_back(table.name + ": \"" + key + "\" is not a text");
    }
    return table;
}

// The placeholders of a format, by the argument each one takes: "%@ %2$d" -> {0: '@', 1: 'd'}.
// "%%" is a plain percent sign.
std::map<int, char> placeholders(const std::string& format) {
    std::map<int, char> found;
    int next = 0;
    for (std::size_t at = format.find('%'); at != std::string::npos; at = format.find('%', at + 1)) {
        const std::string rest = format.substr(at + 1, 3);
        if (rest.starts_with('%')) {
            ++at;
        } else if (rest.starts_with('@') || rest.starts_with('d')) {
            found[next++] = rest[0];
        } else if (rest.size() == 3 && rest[0] >= '1' && rest[0] <= '9' && rest[1] == '$' &&
                   (rest[2] == '@' || rest[2] == 'd')) {
            found[rest[0] - '1'] = rest[2];
        }
    }
    return found;
}

std::string describe(const std::map<int, char>& found) {
    std::string text;
    for (const auto& [index, kind] : found) text += "%" + std::to_string(index + 1) + "$" + kind + " ";
    return text.empty() ? "none" : text;
}

// Every problem of the shipped bundle, one line each, naming the table and the key.
std::vector<std::string> coverageProblems(const fs::path& root) {
    std::vector<std::string> problems;
    const SourceTexts sources = scanSources(root);
    const fs::path bundle = root / "resources" / L10n::bundleName;

    std::map<std::string, std::vector<TableFile>> languages;  // language -> its table files
    for (const auto& entry : fs::directory_iterator(bundle)) {
        if (!entry.is_directory() || entry.path().extension() != ".lproj") continue;
        auto& files = languages[entry.path().stem().string()];
        std::vector<fs::path> paths;
        for (const auto& file : fs::directory_iterator(entry.path())) {
            if (file.path().extension() == ".json") paths.push_back(file.path());
        }
        // As the app reads them: a table's main file, then its area files by name. A key given
        // again later is the one the app ignores, and the one reported.
        std::sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) {
            const auto rank = [](const fs::path& path) { return path.stem().string().find('-') == std::string::npos; };
            if (rank(a) != rank(b)) return rank(a);
            return a < b;
        });
        for (const auto& path : paths) files.push_back(readTableFile(path, problems));
    }

    // The keys to translate: the Chinese texts, and the keys the source language's table gives.
    std::map<std::string, std::string> required = sources.chinese;
    for (const auto& file : languages[L10n::sourceLanguage]) {
        for (const auto& [key, text] : file.entries) {
            if (holdsChinese(key)) continue;
            if (sources.allLiterals.contains(key)) required.emplace(key, "the source language's table");
            else problems.push_back(file.name + ": \"" + key + "\" is used by no source");
        }
    }

    for (const auto& language : allAppLanguages()) {
        const std::string code(rawValue(language));
        if (language != AppLanguage::system && code != L10n::sourceLanguage && !languages.contains(code)) {
            problems.push_back(code + ".lproj: the table of a language the app offers is missing");
        }
    }

    for (const auto& [language, files] : languages) {
        if (language == L10n::sourceLanguage) continue;
        std::map<std::string, std::string> standard;  // key -> the file that gives it
        for (const auto& file : files) {
            const bool website = fs::path(file.name).filename().string().starts_with("Website");
            for (const auto& [key, text] : file.entries) {
                if (!required.contains(key)) {
                    problems.push_back(file.name + ": \"" + key + "\" is used by no source");
                    continue;
                }
                if (placeholders(key) != placeholders(text)) {
                    problems.push_back(file.name + ": \"" + key + "\" has placeholders " + describe(placeholders(text)) +
                                       "where the source has " + describe(placeholders(key)));
                }
                if (text.empty()) problems.push_back(file.name + ": \"" + key + "\" is empty");
                if (website) continue;
                auto [existing, added] = standard.emplace(key, file.name);
                if (!added) {
                    problems.push_back(file.name + ": \"" + key + "\" is written twice (also in " + existing->second + ")");
                }
            }
        }
        for (const auto& [key, user] : required) {
            if (!standard.contains(key)) {
                problems.push_back(language + ".lproj: missing \"" + key + "\" (used in " + user + ")");
            }
        }
    }
    return problems;
}

std::string joined(const std::vector<std::string>& lines) {
    std::ostringstream text;
    for (const auto& line : lines) text << line << "\n";
    return text.str();
}

TEST(L10nCoverage, EveryShownTextHasItsTranslationInEveryTable) {
    const auto problems = coverageProblems(fs::path(TESSALY_SOURCE_DIR));
    EXPECT_TRUE(problems.empty()) << problems.size() << " problems:\n" << joined(problems);
}

// The check itself, on a small source tree of its own.
TEST(L10nCoverage, FindsMissingUnusedMismatchedAndDuplicatedEntries) {
    test::TemporaryDirectory root;
    fs::create_directories(root / "src" / "x");
    fs::create_directories(root / "apps");
    test::writeText(root / "src" / "x" / "Texts.cpp", R"(
// "注释里的文字" is no text
const char* a = L10n::text("音量");
const char* b = "已切换到 %@，"   /* joined */  "音量 %d%%";
const char* c = "settings.devices";
char quote = '"'; int n = 1'000; const char* d = R"x(原始"文字)x";
)");
    const fs::path bundle = root / "resources" / L10n::bundleName;
    for (const auto& language : allAppLanguages()) {
        if (language != AppLanguage::system) fs::create_directories(bundle / (std::string(rawValue(language)) + ".lproj"));
    }
    test::writeText(bundle / "zh-Hans.lproj" / "Localizable.json", R"({"settings.devices": "设备"})");
    test::writeText(bundle / "en.lproj" / "Localizable.json",
                    R"({"音量": "Volume", "已切换到 %@，音量 %d%%": "Volume %d%% on %@", "原始\"文字": "Raw"})");
    test::writeText(bundle / "en.lproj" / "Localizable-more.json",
                    R"({"音量": "Loudness", "settings.devices": "Devices", "旧文字": "Old", "原始\"文字": "Raw", "原始\"文字": "Raw"})");

    const auto problems = coverageProblems(root.path());
    const std::string text = joined(problems);
    for (const char* expected : {
             "en.lproj/Localizable-more.json: \"音量\" is written twice (also in en.lproj/Localizable.json)",
             "en.lproj/Localizable-more.json: \"旧文字\" is used by no source",
             "en.lproj/Localizable-more.json: \"原始\"文字\" is written twice\n",
             "en.lproj/Localizable.json: \"已切换到 %@，音量 %d%%\" has placeholders %1$d %2$@ where the source has %1$@ %2$d",
             "de.lproj: missing \"音量\" (used in src/x/Texts.cpp)",
             "de.lproj: missing \"settings.devices\" (used in the source language's table)",
         }) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin:\n" << text;
    }
    EXPECT_EQ(text.find("注释"), std::string::npos) << text;
    EXPECT_EQ(text.find("en.lproj: missing"), std::string::npos) << text;
}

TEST(L10nCoverage, PlaceholdersAreReadByArgument) {
    struct Row {
        const char* format;
        std::map<int, char> expected;
    };
    const Row rows[] = {
        {"%@ 音量 %d%%", {{0, '@'}, {1, 'd'}}},
        {"%2$d %% %1$@", {{0, '@'}, {1, 'd'}}},
        {"100%", {}},
        {"%%d", {}},
    };
    for (const auto& row : rows) EXPECT_EQ(placeholders(row.format), row.expected) << row.format;
}

}  // namespace
}  // namespace tessaly
