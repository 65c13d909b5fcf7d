/*
 * Checks the reading of desktop entry text: which group and which line count, how localized names
 * are chosen, and which program an entry would start. The cases are parsed from strings, except
 * for one load of a path that does not exist, which gives no entry.
 */
#include "platform/desktop/workspace/DesktopEntry.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

TEST(DesktopEntry, ReadsTheDesktopEntryGroupOnly) {
    auto entry = DesktopEntry::parse(
        "# comment\n"
        "[Desktop Action new]\nName=Action name\n"
        "[Desktop Entry]\n"
        "Name = Tab\\sand\\\\slash\\tend \r\n"
        "Name=Second occurrence\n"
        "Name[de]=Deutsch\nName[de_CH]=Schwiiz\n"
        "Broken line without equals\n"
        "NoDisplay=true\nHidden=True\n"
        "[Other]\nIcon=other\n");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name(), "Tab and\\slash\tend");
    // The only Icon line belongs to the group [Other].
    EXPECT_EQ(entry->icon(), std::nullopt);
    EXPECT_TRUE(entry->isNoDisplay());
    EXPECT_FALSE(entry->isHidden());  // only the exact "true" counts

    struct Case {
        const char* locale;
        std::optional<std::string> name;
    };
    // de_CH.UTF-8 loses its encoding and finds de_CH; de_AT has no line of its own and falls back
    // to de. Without a match the result is empty, not the plain Name.
    for (const Case& c : {Case{"de_CH.UTF-8", "Schwiiz"}, Case{"de_AT", "Deutsch"}, Case{"de", "Deutsch"},
                          Case{"fr_FR", std::nullopt}, Case{"C", std::nullopt}, Case{"", std::nullopt}}) {
        EXPECT_EQ(entry->localizedValue("Name", c.locale), c.name) << c.locale;
    }
}

TEST(DesktopEntry, TextWithoutTheGroupIsNotAnEntry) {
    for (const char* text : {"", "Name=Loose\n", "[Desktop Entry Extra]\nName=x\n", "[Desktop Entry\nName=x\n"}) {
        EXPECT_FALSE(DesktopEntry::parse(text)) << text;
    }
    EXPECT_TRUE(DesktopEntry::parse("[Desktop Entry]\n"));
    EXPECT_FALSE(DesktopEntry::load("/nonexistent/entry.desktop"));
}

TEST(DesktopEntry, ProgramIsTryExecOrTheFirstArgumentOfExec) {
    struct Case {
        const char* body;
        std::optional<std::string> program;
    };
    // Exec is decoded twice, first as a value and then as a quoted argument: \\" in the file
    // becomes \" and then a plain quote. An empty TryExec counts as absent, so Exec decides.
    for (const Case& c : {
             Case{"Exec=/usr/bin/player --new %U", "/usr/bin/player"},
             Case{"Exec=\"/opt/My App/run\" --x", "/opt/My App/run"},
             Case{"Exec=\"/opt/a \\\\\"quoted\\\\\" app\" %f", "/opt/a \"quoted\" app"},
             Case{"Exec=player", "player"},
             Case{"TryExec=/usr/lib/helper\nExec=wrapper --go", "/usr/lib/helper"},
             Case{"TryExec=\nExec=wrapper", "wrapper"},
             Case{"Exec=", std::nullopt},
             Case{"Exec=\"\"", std::nullopt},
             Case{"Name=No program", std::nullopt},
         }) {
        auto entry = DesktopEntry::parse(std::string("[Desktop Entry]\n") + c.body + "\n");
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->program(), c.program) << c.body;
    }
}

}  // namespace
}  // namespace tessaly
