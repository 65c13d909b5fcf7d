/*
 * Checks the registry of settings key tables against the source tree and against itself. The first
 * test walks the directories for key headers, drops those of the upper layers through a path
 * filter and compares the rest with the registered tables. The second looks for keys that collide
 * within or across tables, and the third checks that the settings remembered per device are
 * declared as plain keys. The tests share no state; each reads the registry afresh.
 */
#include "controller/SettingsKeyRegistry.h"
#include "model/devicememory/DeviceAudioSetting.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

using namespace tessaly;

namespace {

// The layers above the controller, which register their tables in registries of their own.
bool aboveTheController(const std::string& header) {
    // The core directories must be tested first: "handoff/core/SettingsKeys.h" also starts with
    // "handoff/" and would otherwise count as an upper layer.
    for (const char* core : {"browser/core/", "handoff/core/", "media/core/"}) {
        if (header.starts_with(core)) return false;
    }
    for (const char* upper : {"design/", "panel/", "shell/", "equalizer/", "handoff/", "browser/", "media/", "settings/"}) {
        if (header.starts_with(upper)) return true;
    }
    return false;
}

TEST(SettingsKeyRegistry, ListsEveryKeyTableOfTheSourceTree) {
    const std::filesystem::path sources = std::filesystem::path(TESSALY_SOURCE_DIR) / "src";
    std::set<std::string> onDisk;
    for (const auto& file : std::filesystem::recursive_directory_iterator(sources)) {
        if (file.path().filename() != "SettingsKeys.h") continue;
        const std::string header = file.path().lexically_relative(sources).generic_string();
        if (!aboveTheController(header)) onDisk.insert(header);
    }
    std::set<std::string> registered;
    for (const auto& table : allSettingsKeyTables()) {
        // The set would swallow a second listing of the same header, so the result of the
        // insertion is the only place where a duplicate shows.
        EXPECT_TRUE(registered.insert(std::string(table.header)).second) << table.header << " listed twice";
    }
    EXPECT_EQ(registered, onDisk);
}

TEST(SettingsKeyRegistry, NoTwoKeysShareANameOrAPrefix) {
    std::map<std::string, std::string> names;     // name -> the table declaring it
    std::map<std::string, std::string> prefixes;  // family prefix -> the table declaring it
    for (const auto& table : allSettingsKeyTables()) {
        for (const auto& key : table.keys) {
            ASSERT_FALSE(key.name.empty()) << table.header;
            // Names and prefixes go into separate maps, so a key equal to a prefix passes here.
            // The loops below catch it, since a string starts with itself.
            auto& declared = key.isPrefix ? prefixes : names;
            // On a collision emplace keeps the earlier entry, which lets the message name both
            // tables.
            auto [existing, inserted] = declared.emplace(key.name, table.header);
            EXPECT_TRUE(inserted) << key.name << " is declared in " << existing->second << " and " << table.header;
        }
    }
    auto startsWith = [](const std::string& text, const std::string& prefix) { return text.starts_with(prefix); };
    for (const auto& [prefix, table] : prefixes) {
        for (const auto& [name, other] : names) {
            EXPECT_FALSE(startsWith(name, prefix)) << name << " (" << other << ") lies in the family " << prefix << " (" << table << ")";
        }
        for (const auto& [otherPrefix, other] : prefixes) {
            // A prefix starts with itself, so it is not compared with its own entry; two equal
            // prefixes have already failed in the loop above.
            if (otherPrefix != prefix) {
                EXPECT_FALSE(startsWith(otherPrefix, prefix)) << otherPrefix << " lies in " << prefix;
            }
        }
    }
}

// Per-device memory stores and applies these settings by their raw values; each must be a key the
// rest of the app reads, or a remembered value would be written where nothing looks.
TEST(SettingsKeyRegistry, EveryRememberedDeviceSettingIsADeclaredKey) {
    std::set<std::string> names;
    for (const auto& table : allSettingsKeyTables()) {
        for (const auto& key : table.keys) {
            // Families are left out, so a remembered setting covered only by a prefix still fails
            // below.
            if (!key.isPrefix) names.insert(std::string(key.name));
        }
    }
    for (const auto& [setting, raw] : DeviceAudioSettings::rawValues.entries) {
        EXPECT_TRUE(names.contains(std::string(raw))) << raw << " is remembered per device but declared in no key table";
    }
}

}  // namespace
