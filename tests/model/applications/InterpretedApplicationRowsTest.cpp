#include "model/applications/ActiveApplicationRows.h"

#include "platform/desktop/workspace/XdgWorkspace.h"
#include "platform/processes/ScriptedProcessInformation.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace tessaly {
namespace {

namespace Discovery = AudioApplicationDiscovery;

// Two scripts of one interpreter play, each naming itself: the sound server gives each its own
// identifier, and the desktop entry of the interpreter (Debian's python3.11.desktop, not meant to
// be shown) must not name both rows after itself.
TEST(InterpretedApplicationRows, TwoScriptsOfOneInterpreterAreTwoRowsWithTheirOwnNames) {
    const std::filesystem::path xdg = test::fixture("platform/xdg");
    ScriptedProcessInformation processes;
    XdgWorkspace workspace({xdg / "home", xdg / "system"}, processes, "hicolor", "en_US.UTF-8");
    struct Player {
        std::int32_t pid;
        const char* executable;
        const char* name;
    };
    const Player players[] = {
        {50, "/usr/bin/python3.11", "Firefox"},
        {51, "/usr/bin/python3.11", "Podcast Studio"},
        {52, "/usr/bin/perl", "Radio Script"},  // an entry meant to be shown runs perl scripts
    };
    std::vector<AudioApplicationProcessGroup> groups;
    for (const Player& player : players) {
        processes.setProcess(player.pid, {player.executable, 1, std::to_string(player.pid) + ":0"});
        processes.setProcessName(player.pid, player.name);
        AudioApplicationProcessGroup group;
        group.bundleID = std::string("exe:") + std::filesystem::path(player.executable).filename().string() + "/" + player.name;
        group.pids = {player.pid};
        group.processObjectIDs = {static_cast<std::uint32_t>(player.pid) + 1000};
        group.reportedBundleIDs = {group.bundleID};
        group.isRunningOutput = true;
        groups.push_back(std::move(group));
    }

    Discovery::RowServices services{processes, workspace, nullptr, QLocale(QLocale::English, QLocale::UnitedStates)};
    const std::vector<AudioApplication> rows = Discovery::activeApplications(
        groups, {}, {}, {}, services, [](const std::vector<std::int32_t>&) { return std::optional<std::string>(); });

    ASSERT_EQ(rows.size(), 3u);
    std::set<std::string> names;
    for (const AudioApplication& row : rows) names.insert(row.name());
    EXPECT_EQ(names, (std::set<std::string>{"Firefox", "Podcast Studio", "Radio Script"}));
}

}  // namespace
}  // namespace tessaly
