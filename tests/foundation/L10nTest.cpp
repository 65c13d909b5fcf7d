#include "foundation/l10n/AppLanguage.h"
#include "foundation/l10n/L10n.h"
#include "foundation/Log.h"
#include "foundation/settings/SettingsStore.h"

#include "support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tessaly {
namespace {

namespace fs = std::filesystem;

class L10nTest : public ::testing::Test {
protected:
    void TearDown() override { L10n::pinLanguageForTesting(L10n::sourceLanguage); }
    static fs::path bundle() { return test::fixture("foundation") / L10n::bundleName; }
};

TEST_F(L10nTest, LooksUpWebsiteThenDefaultTableThenKey) {
    LogCapture log;
    L10n::configureForTesting(bundle(), "en");
    struct Row {
        const char* key;
        const char* expected;
    };
    const Row rows[] = {
        {"关闭", "Dismiss"},         // the Website entry beats the default table
        {"设置", "Settings"},        // a Website entry equal to its key defers to the default table
        {"仅官网", "Website only"},  // only in Website
        {"静音", "Mute"},            // from an area file of the default table
        {"未翻译", "未翻译"},        // in no table: the key itself
        {"", ""},
    };
    for (const auto& row : rows) EXPECT_EQ(L10n::text(row.key), row.expected) << row.key;
    EXPECT_EQ(L10n::qtext("静音"), QString("Mute"));
    // A localisable literal reads the default table alone.
    EXPECT_EQ(L10n::localizable("关闭"), "Close");
    EXPECT_EQ(L10n::localizable("仅官网"), "仅官网");
    EXPECT_EQ(L10n::qlocalizable("静音"), QString("Mute"));
    EXPECT_EQ(L10n::currentLanguage(), "en");
    // The main file wins over an area file; the broken area file is reported, not fatal.
    EXPECT_TRUE(log.contains("Localizable-broken.json"));
    EXPECT_TRUE(log.contains("Duplicate entry \"设置\""));
}

TEST_F(L10nTest, SourceLanguageAndMissingLanguageShowTheKeys) {
    L10n::configureForTesting(bundle(), "zh-Hans");
    EXPECT_EQ(L10n::text("关闭"), "关闭");
    L10n::configureForTesting(bundle(), "de");
    EXPECT_EQ(L10n::text("关闭"), "Schließen");
    EXPECT_EQ(L10n::text("设置"), "设置");
}

TEST(L10nLanguage, ChoosesTheFirstPreferredLanguageTheBundleServes) {
    const std::vector<std::string> bundle = {"de", "en", "nb", "pt-BR", "zh-Hant"};
    struct Row {
        std::vector<std::string> preferred;
        std::string expected;
    };
    const Row rows[] = {
        {{"de"}, "de"},
        {{"de-AT", "en"}, "de"},
        {{"de_DE.UTF-8"}, "de"},
        {{"fr-FR", "fr", "en-US", "en"}, "en"},
        {{"zh-TW"}, "zh-Hant"},
        {{"zh-Hant-HK"}, "zh-Hant"},
        {{"zh_CN.UTF-8", "en"}, "zh-Hans"},  // the source texts need no table
        {{"zh-Hans", "en"}, "zh-Hans"},
        {{"pt"}, "pt-BR"},
        {{"pt-PT"}, "pt-BR"},
        {{"C"}, "en"},
        // Norwegian in any of its names reads Bokmål.
        {{"nn"}, "nb"},
        {{"nn_NO.UTF-8", "en"}, "nb"},
        {{"no-NO"}, "nb"},
        // A language the bundle lacks reads English, not the source texts; a later preferred
        // language the bundle has still wins.
        {{"ru_RU.UTF-8"}, "en"},
        {{"uk"}, "en"},
        {{"cs-CZ"}, "en"},
        {{"tr"}, "en"},
        {{"ja"}, "en"},
        {{"ru", "de"}, "de"},
        {{"ru", "zh-CN"}, "zh-Hans"},
        {{}, "en"},
    };
    for (const auto& row : rows) {
        std::string joined;
        for (const auto& code : row.preferred) joined += code + " ";
        EXPECT_EQ(L10n::bestLanguage(bundle, row.preferred), row.expected) << joined;
    }
    // A bundle without English leaves the source texts.
    EXPECT_EQ(L10n::bestLanguage({"de"}, {"ru"}), "zh-Hans");
}

TEST(L10nLanguage, PinnedLanguageComesBeforeTheSystemOnes) {
    SettingsStore settings;
    auto languages = L10n::preferredLanguages(settings);
    AppLanguagePreference::apply(AppLanguage::german, settings);
    auto pinned = L10n::preferredLanguages(settings);
    ASSERT_EQ(pinned.size(), languages.size() + 1);
    EXPECT_EQ(pinned.front(), "de");

    // The choice alone counts too (a settings file holding only it); "system" adds nothing.
    SettingsStore chosenOnly;
    chosenOnly.set("selectedAppLanguage", "ja");
    EXPECT_EQ(L10n::preferredLanguages(chosenOnly).front(), "ja");
    chosenOnly.set("selectedAppLanguage", "system");
    EXPECT_EQ(L10n::preferredLanguages(chosenOnly), languages);
}

TEST(AppLanguagePreference, StoresThePinnedLanguageOrRemovesIt) {
    SettingsStore settings;
    EXPECT_EQ(AppLanguagePreference::selected(settings), AppLanguage::system);

    AppLanguagePreference::apply(AppLanguage::german, settings);
    EXPECT_EQ(settings.stringValue("selectedAppLanguage"), "de");
    EXPECT_EQ(settings.stringArrayValue("AppleLanguages"), std::vector<std::string>{"de"});
    EXPECT_EQ(AppLanguagePreference::selected(settings), AppLanguage::german);

    AppLanguagePreference::apply(AppLanguage::system, settings);
    EXPECT_EQ(settings.stringValue("selectedAppLanguage"), "system");
    EXPECT_FALSE(settings.contains("AppleLanguages"));
}

TEST(AppLanguagePreference, UnrecognisedStoredCodeReadsAsSystemAndLeavesThePinnedList) {
    for (const char* code : {"pt", "zh-CN", "DE", ""}) {
        SettingsStore settings;
        AppLanguagePreference::apply(AppLanguage::portugueseBrazil, settings);
        settings.set("selectedAppLanguage", code);
        EXPECT_EQ(AppLanguagePreference::selected(settings), AppLanguage::system) << code;
        EXPECT_EQ(settings.stringArrayValue("AppleLanguages"), std::vector<std::string>{"pt-BR"});
    }
    EXPECT_EQ(appLanguageFromRawValue("pt-BR"), AppLanguage::portugueseBrazil);
    EXPECT_EQ(appLanguageFromRawValue("pt-br"), std::nullopt);
}

TEST_F(L10nTest, OnlyTheSystemChoiceIsTranslated) {
    L10n::configureForTesting(bundle(), "en");
    EXPECT_EQ(displayName(AppLanguage::system), "Follow System");
    EXPECT_EQ(displayName(AppLanguage::simplifiedChinese), "简体中文");
    EXPECT_EQ(displayName(AppLanguage::norwegian), "Norsk bokmål");
    ASSERT_EQ(allAppLanguages().size(), 17u);
    EXPECT_EQ(allAppLanguages().front(), AppLanguage::system);
    EXPECT_EQ(allAppLanguages().back(), AppLanguage::polish);
}

TEST_F(L10nTest, FindsTheShippedBundleFromTheSourceTree) {
    L10n::pinLanguageForTesting("en");
    ASSERT_TRUE(L10n::bundlePath().has_value());
    EXPECT_EQ(L10n::bundlePath()->filename(), L10n::bundleName);
    EXPECT_EQ(L10n::text("关闭"), "Close");
}

// Every table shipped with the app must load: a broken file silently shows Chinese.
TEST(L10nShippedTables, AreObjectsOfTexts) {
    auto root = fs::path(TESSALY_SOURCE_DIR) / "resources" / L10n::bundleName;
    int tables = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().extension() != ".json") continue;
        ++tables;
        auto document = nlohmann::json::parse(test::readText(entry.path()), nullptr, false);
        ASSERT_TRUE(document.is_object()) << entry.path();
        for (const auto& [key, value] : document.items()) {
            EXPECT_TRUE(value.is_string()) << entry.path() << ": " << key;
            EXPECT_FALSE(key.empty()) << entry.path();
        }
    }
    EXPECT_GE(tables, 2);
}

// A table ("Localizable", "Website") is the union of its files in one language folder; the loader
// keeps a key's first text and only logs the others, so a key given two texts shows the wrong one
// without failing anything. An area file may repeat another's key with the same text (each part of
// the app lists what it shows); within one file a key appears once.
TEST(L10nShippedTables, GiveEachKeyOneText) {
    const auto root = fs::path(TESSALY_SOURCE_DIR) / "resources" / L10n::bundleName;
    int languages = 0;
    for (const auto& language : fs::directory_iterator(root)) {
        if (!language.is_directory() || language.path().extension() != ".lproj") continue;
        ++languages;
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(language.path())) {
            if (entry.path().extension() == ".json") files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        // Per table: each key's text and the file that gave it first.
        std::map<std::string, std::map<std::string, std::pair<std::string, fs::path>>> tables;
        for (const fs::path& file : files) {
            const std::string stem = file.stem().string();
            auto& table = tables[stem.substr(0, stem.find('-'))];
            std::set<std::string> keys;
            const auto noteKey = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
                if (depth == 1 && event == nlohmann::json::parse_event_t::key) {
                    const std::string key = parsed.get<std::string>();
                    EXPECT_TRUE(keys.insert(key).second) << "\"" << key << "\" twice in " << file;
                }
                return true;
            };
            const auto document = nlohmann::json::parse(test::readText(file), noteKey, false);
            if (!document.is_object()) continue;  // reported by AreObjectsOfTexts
            for (const auto& [key, value] : document.items()) {
                if (!value.is_string()) continue;
                const auto [first, added] = table.try_emplace(key, value.get<std::string>(), file);
                EXPECT_TRUE(added || first->second.first == value.get<std::string>())
                    << "\"" << key << "\" is \"" << first->second.first << "\" in " << first->second.second << " but \""
                    << value.get<std::string>() << "\" in " << file;
            }
        }
    }
    EXPECT_GE(languages, 1);
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

TEST(L10nFormat, FillsPlaceholdersInOnePass) {
    using Arguments = std::vector<L10n::Argument>;
    struct Row {
        const char* name;
        const char* pattern;
        Arguments arguments;
        const char* expected;
    };
    const Row rows[] = {
        {"text and number in order", "切换到“%@”失败（声音服务器错误 %d）", {std::string("USB DAC"), std::int64_t{-50}},
         "切换到“USB DAC”失败（声音服务器错误 -50）"},
        // The inserted name is not scanned again: its own "%@" and "%d" stay as they are.
        {"argument holding placeholders", "切换到“%@”失败（声音服务器错误 %d）", {std::string("50%@ %d"), std::int64_t{7}},
         "切换到“50%@ %d”失败（声音服务器错误 7）"},
        {"percent sign", "%d%% done", {std::int64_t{40}}, "40% done"},
        {"numbered arguments reorder", "%2$d: %1$@", {std::string("Speakers"), std::int64_t{3}}, "3: Speakers"},
        {"missing argument keeps the placeholder", "%@ and %@", {std::string("one")}, "one and %@"},
        {"unknown directive copied", "100%x %", {}, "100%x %"},
        {"large numbers have no grouping", "%d 秒", {std::int64_t{1234567}}, "1234567 秒"},
    };
    for (const Row& row : rows) EXPECT_EQ(L10n::format(row.pattern, row.arguments), row.expected) << row.name;
}

// Sample rates, boost intensities and latencies are written as the user's locale writes numbers:
// a decimal comma in German, French and Finnish, never a group separator, never "-0".
TEST(L10nNumbers, WrittenTheWayTheUsersLocaleWritesThem) {
    struct Row {
        const char* locale;
        double value;
        int decimals;
        const char* expected;
    };
    const Row rows[] = {
        {"C", 48.0, 1, "48.0"},        {"en_US", 1.2, 2, "1.20"},      {"de_DE", 48.0, 1, "48,0"},
        {"fr_FR", 1.2, 2, "1,20"},     {"fi_FI", 44.1, 1, "44,1"},     {"de_CH", 48.0, 1, "48.0"},
        {"fr_FR", 12345.5, 1, "12345,5"}, {"de_DE", -0.04, 1, "0,0"},  {"en_US", 999.6, 0, "1000"},
    };
    for (const Row& row : rows) {
        L10n::pinNumberLocaleForTesting(QLocale(QString::fromLatin1(row.locale)));
        EXPECT_EQ(L10n::decimal(row.value, row.decimals), row.expected) << row.locale << " " << row.value;
    }
    L10n::pinNumberLocaleForTesting(QLocale::c());
}

}  // namespace
}  // namespace tessaly
