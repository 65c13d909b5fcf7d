/*
 * Checks the settings key tables from two sides: first that no key name occurs twice among the
 * registered tables, then that the headers found on disk under src are registered. The set filled
 * in the first loop is what the second loop looks those headers up in.
 */
#include "panel/SettingsKeyRegistry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

namespace tessaly {
namespace {

// The panel's keys join the tables beneath it without sharing a name, and every table of the
// layers up to the panel is listed.
TEST(PanelSettingsKeys, JoinTheTablesBeneathWithoutSharingANameAndListEveryTableUpToThePanel) {
    std::map<std::string, std::string> names;
    std::set<std::string> registered;
    for (const auto& table : allPanelSettingsKeyTables()) {
        registered.insert(std::string(table.header));
        for (const auto& key : table.keys) {
            // On a clash emplace keeps the older entry, so the message can name both headers.
            auto [existing, inserted] = names.emplace(key.name, table.header);
            EXPECT_TRUE(inserted) << key.name << " is declared in " << existing->second << " and " << table.header;
        }
    }
    const std::filesystem::path sources = std::filesystem::path(TESSALY_SOURCE_DIR) / "src";
    for (const auto& file : std::filesystem::recursive_directory_iterator(sources)) {
        if (file.path().filename() != "SettingsKeys.h") continue;
        const std::string header = file.path().lexically_relative(sources).generic_string();
        bool above = false;
        // Entries ending in a slash exempt a folder; the full paths exempt one header each.
        for (const char* upper : {"equalizer/", "handoff/SettingsKeys.h", "browser/SettingsKeys.h", "media/", "settings/"}) {
            above = above || header.starts_with(upper);
        }
        if (!above) {
            EXPECT_TRUE(registered.contains(header)) << header << " is not listed";
        }
    }
}

}  // namespace
}  // namespace tessaly
