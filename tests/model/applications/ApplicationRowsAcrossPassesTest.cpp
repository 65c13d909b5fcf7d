/*
 * Covers what is carried from one discovery pass to the next: running browsers that make no sound,
 * helper identifiers with their owner, and rows whose application has paused or gone. The group
 * functions go by identifiers alone, while the row functions compare existing rows with the newly
 * discovered ones by identifier, pid and process object. Results are compared as lists of
 * identifiers, so their order counts too.
 */
#include "model/applications/ApplicationRowsAcrossPasses.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

namespace Discovery = AudioApplicationDiscovery;
using Aliases = std::map<std::string, std::string>;

// Pids and process objects stay empty, because the functions tested with these groups are given
// nothing but identifiers here.
AudioApplicationProcessGroup group(std::string bundleID, std::vector<std::string> reported = {},
                                   std::set<std::string> ambiguous = {}) {
    AudioApplicationProcessGroup g;
    g.bundleID = std::move(bundleID);
    g.reportedBundleIDs = std::move(reported);
    g.ambiguousReportedBundleIDs = std::move(ambiguous);
    return g;
}

std::vector<std::string> ids(const std::vector<AudioApplicationProcessGroup>& groups) {
    std::vector<std::string> result;
    for (const auto& g : groups) result.push_back(g.bundleID);
    return result;
}

// Volume, mute and presentation identifier get values that differ from the defaults, so that a
// field lost in copying a row is noticed.
AudioApplication row(const std::string& bundleID, std::vector<std::uint32_t> objects, std::vector<std::int32_t> pids) {
    return AudioApplication(bundleID, "Name of " + bundleID, ApplicationIcon::file("/" + bundleID), std::move(objects),
                            std::move(pids), 0.25f, true, "presented." + bundleID);
}

std::vector<std::string> ids(const std::vector<AudioApplication>& rows) {
    std::vector<std::string> result;
    for (const auto& r : rows) result.push_back(r.bundleID());
    return result;
}

TEST(RowsAcrossPasses, RunningBrowsersWithoutSoundStillHaveAGroup) {
    // The groups with sound come first and keep their order, followed by the browsers not yet
    // among them. The editor is left out for not being a browser, and Brave is added once although
    // it is passed in twice.
    auto result = Discovery::includingRunningBrowsers(
        {group("org.example.player"), group("com.google.Chrome")},
        {group("com.google.Chrome"), group("org.example.editor"), group("com.brave.Browser"), group("com.apple.Safari"),
         group("com.brave.Browser")});
    EXPECT_EQ(ids(result), (std::vector<std::string>{"org.example.player", "com.google.Chrome", "com.brave.Browser",
                                                     "com.apple.Safari"}));
}

TEST(RowsAcrossPasses, HelperIdentifiersMapToTheirOnlyOwner) {
    // An identifier is not an alias of itself, so Chrome's own entry yields none.
    EXPECT_EQ(Discovery::ownershipAliases({group("com.google.Chrome", {"com.google.Chrome", "com.google.Chrome.helper"})}),
              (Aliases{{"com.google.Chrome.helper", "com.google.Chrome"}}));

    // An alias needs exactly one owner, so the shared identifier is left out, and so is
    // "org.example.four", which has a group of its own. The web audio process gets no alias
    // either, although just Safari reports it here.
    auto aliases = Discovery::ownershipAliases({
        group("org.example.one", {"org.example.shared", "org.example.one.helper"}, {"org.example.shared"}),
        group("org.example.two", {"org.example.shared"}, {"org.example.shared"}),
        group("com.apple.Safari", {"com.apple.WebKit.GPU", "com.apple.Safari"}),
        // Reported under one group but also a group of its own: two owners.
        group("org.example.three", {"org.example.four"}),
        group("org.example.four", {"org.example.four"}),
    });
    EXPECT_EQ(aliases, (Aliases{{"org.example.one.helper", "org.example.one"}}));
}

TEST(RowsAcrossPasses, PausedRowsStayWhileAProcessLives) {
    std::vector<AudioApplication> discovered{row("playing", {1}, {100})};
    std::vector<AudioApplication> existing{
        row("paused", {2}, {200, 201}),
        row("playing", {1}, {100}),            // discovered again
        row("pid-reused", {3}, {100}),         // its pid now belongs to a discovered row
        row("object-reused", {1}, {300}),      // its process object too
        row("gone", {4}, {400}),
        row("no-processes", {}, {}),
    };
    std::vector<std::int32_t> probed;
    // Records the pids asked about, because the order and number of the checks is tested as well
    // as the result.
    auto alive = [&](std::int32_t pid) {
        probed.push_back(pid);
        return pid == 200 || pid == 201 || pid == 300;
    };
    auto retained = Discovery::retainedPausedApplications(existing, discovered, alive);
    ASSERT_EQ(ids(retained), (std::vector<std::string>{"paused"}));
    EXPECT_EQ(retained[0].pids(), (std::vector<std::int32_t>{200, 201}));
    // The comparison with the discovered rows comes before the process check, so pids 100 and 300
    // are not asked about. "paused" is settled by pid 200, which spares pid 201.
    EXPECT_EQ(probed, (std::vector<std::int32_t>{200, 400}));  // stops at the first live process
}

// Unlike paused rows, these stay after their processes are gone. The exception is web audio whose
// pid now belongs to a discovered row: keeping it would show the same sound twice, once under
// Safari and once by itself.
TEST(RowsAcrossPasses, InactiveRowsStayWithoutProcesses) {
    std::vector<AudioApplication> discovered{row("com.apple.Safari", {7}, {70})};
    std::vector<AudioApplication> existing{
        row("departed", {1}, {10}),
        row("com.apple.Safari", {7}, {70}),
        row("com.apple.WebKit.GPU", {8}, {70}),  // its process moved under Safari: dropped
        row("org.example.shares-pid", {9}, {70}),  // only web audio is dropped for that
    };
    auto retained = Discovery::retainedInactiveApplications(existing, discovered);
    ASSERT_EQ(ids(retained), (std::vector<std::string>{"departed", "org.example.shares-pid"}));
    const AudioApplication& departed = retained[0];
    // The old pids and objects must be cleared, since the system may give the numbers to other
    // processes. What the user sees and has set is kept, including the same icon object.
    EXPECT_TRUE(departed.pids().empty());
    EXPECT_TRUE(departed.processObjectIDs().empty());
    EXPECT_EQ(departed.name(), "Name of departed");
    EXPECT_EQ(departed.icon(), existing[0].icon());
    EXPECT_FLOAT_EQ(departed.volume(), 0.25f);
    EXPECT_TRUE(departed.isMuted());
    EXPECT_EQ(departed.presentationBundleID(), "presented.departed");

    // Pid 80 isn't in a discovered row, so this web audio did not move and stays like other
    // inactive rows.
    auto unmoved = Discovery::retainedInactiveApplications({row("com.apple.WebKit.GPU", {8}, {80})}, discovered);
    EXPECT_EQ(ids(unmoved), (std::vector<std::string>{"com.apple.WebKit.GPU"}));
}

}  // namespace
}  // namespace tessaly
