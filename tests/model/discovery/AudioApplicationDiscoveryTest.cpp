/*
 * Checks how audio processes are assigned to applications: by the app folder around their
 * executable, by their owner's identifier and, for web audio, by the application that hosts them.
 * The early tests run tables of paths and identifiers through functions that take plain values.
 * The later ones build process lists by hand and compare the groups or rewritten records that come
 * back. Those lists are shuffled and hold repeated and silent entries, so ordering, merging and
 * filtering all show in the expected values. Only the symbolic link test creates folders on disk.
 */
#include "model/discovery/AudioApplicationDiscovery.h"

#include "platform/desktop/workspace/ScriptedWorkspace.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

namespace Discovery = AudioApplicationDiscovery;
using Discovery::ProcessInfo;

// A bundle inside Frameworks, XPCServices, LoginItems or Helpers is credited to the application
// around it, while Inner.app under Resources keeps its own folder. A path without an app folder,
// the root and the empty string give nullopt.
TEST(AudioApplicationDiscovery, GroupingFolderClimbsOnlyOutOfHelperFolders) {
    struct Case {
        std::string executable;
        std::optional<std::string> folder;
    };
    for (const Case& c : {
             // This path holds two .app folders. The inner one lies in Frameworks, so the answer
             // is the outer X.app and not X Helper.app.
             Case{"/Applications/X.app/Contents/Frameworks/X Helper.app/Contents/MacOS/X Helper", "/Applications/X.app"},
             Case{"/Applications/X.app/Contents/XPCServices/S.xpc/Contents/MacOS/S", "/Applications/X.app"},
             Case{"/Applications/X.app/Contents/Library/LoginItems/L.app/Contents/MacOS/L", "/Applications/X.app"},
             Case{"/Applications/Outer.app/Contents/Resources/Inner.app/Contents/MacOS/Inner",
                  "/Applications/Outer.app/Contents/Resources/Inner.app"},
             Case{"/Applications/LOUD.APP/Contents/MacOS/loud", "/Applications/LOUD.APP"},
             Case{"/Applications/X.app/Contents/MacOS/../Helpers/H.app/Contents/MacOS/H", "/Applications/X.app"},
             Case{"/usr/bin/player", std::nullopt},
             Case{"/", std::nullopt},
             Case{"", std::nullopt},
         }) {
        EXPECT_EQ(Discovery::applicationBundleURLForGrouping(c.executable), c.folder) << c.executable;
    }
}

TEST(AudioApplicationDiscovery, GroupingFolderFollowsSymbolicLinks) {
    test::TemporaryDirectory folder;
    // The folders are real because a link can only be followed on disk. The executable itself is
    // never created, so a missing last path component must not stop the link from being resolved.
    std::filesystem::create_directories(folder / "Real.app/Contents/MacOS");
    std::filesystem::create_directory_symlink(folder / "Real.app", folder / "Link.app");
    EXPECT_EQ(Discovery::applicationBundleURLForGrouping((folder / "Link.app/Contents/MacOS/real").string()),
              (folder / "Real.app").string());
}

// The CoreSimulator audio process is bypassed by its identifier alone. The FaceTime and telephony
// identifiers also belong to ordinary Mac software, so they are bypassed only when the path lies
// in a simulator runtime; without a path they are not.
TEST(AudioApplicationDiscovery, BypassKeepsSimulatorServicesOutOfTheSoftwareVolume) {
    const std::string simulatorRuntime = "/Library/Developer/CoreSimulator/Volumes/iOS/usr/libexec/x";
    struct Case {
        std::string bundleID;
        std::optional<std::string> path;
        bool bypass;
    };
    // Identifiers match whole or up to a dot: com.apple.FaceTime.extension counts as FaceTime,
    // com.apple.FaceTimeX does not. The path alone is not enough either, as the game in the same
    // runtime shows.
    for (const Case& c : {
             Case{"com.apple.CoreSimulator.SimAudioProcessor", std::nullopt, true},
             Case{"com.apple.FaceTime", simulatorRuntime, true},
             Case{"com.apple.FaceTime.extension", simulatorRuntime, true},
             Case{"com.apple.TelephonyUtilities", simulatorRuntime, true},
             Case{"com.apple.TelephonyUtilities.callservicesd", simulatorRuntime, true},
             Case{"com.apple.FaceTime", "/System/Applications/FaceTime.app/Contents/MacOS/FaceTime", false},
             Case{"com.apple.FaceTime", std::nullopt, false},
             Case{"com.apple.FaceTimeX", simulatorRuntime, false},
             Case{"org.example.game", simulatorRuntime, false},
         }) {
        EXPECT_EQ(Discovery::shouldBypassSoftwareVolume(c.bundleID, c.path), c.bypass) << c.bundleID;
    }
}

TEST(AudioApplicationDiscovery, OwnIdentifiersAreRecognised) {
    for (const char* id : {"local.tessaly.app", "com.kovrin.corvexa", "com.kovrin.corvexa.dev",
                           "local.tessaly.aggregate.1234", "local.tessaly.aggregate.restart.9"}) {
        EXPECT_TRUE(Discovery::isOwnBundleIdentifier(id)) << id;
    }
    // These are near misses. A known identifier with an extra part such as .helper is foreign, and
    // the aggregate prefix needs something after it, so a plain prefix test would accept too much
    // or too little.
    for (const char* id : {"com.kovrin.corvexa.helper", "local.tessaly", "local.tessaly.aggregate", "com.example.app"}) {
        EXPECT_FALSE(Discovery::isOwnBundleIdentifier(id)) << id;
    }
}

// Builds a record by position: object, process identifier, reported identifier, running state,
// owner, URL. With no owner given, a process is grouped under its own reported identifier, as
// org.example.idle is below.
ProcessInfo process(std::uint32_t object, std::int32_t pid, std::string bundleID, bool running,
                    std::optional<std::string> owner = std::nullopt, std::optional<std::string> url = std::nullopt) {
    return ProcessInfo{object, pid, std::move(bundleID), running, std::move(owner), std::move(url)};
}

TEST(AudioApplicationDiscovery, ProcessesAreGroupedUnderTheirOwners) {
    // The input is deliberately out of order. Objects 30 and 31 share process 300, and the two
    // shared helpers report one identifier but have different owners.
    std::vector<ProcessInfo> processes{
        process(31, 300, "com.google.Chrome.helper", true, "com.google.Chrome", "/Applications/Chrome.app"),
        process(30, 300, "com.google.Chrome.helper", false, "com.google.Chrome", "/Applications/Chrome.app"),
        process(12, 100, "com.google.Chrome", false, "com.google.Chrome", "/Applications/B/Chrome.app"),
        process(40, 400, "org.example.shared.helper", false, "org.example.one"),
        process(41, 401, "org.example.shared.helper", false, "org.example.two"),
        process(50, 500, "org.example.idle", false),                        // never set up, silent
        process(51, 510, "org.example.known-helper", false, "org.example.host"),  // known by its reported id
    };
    // The second argument holds the known identifiers, which keep silent processes listed. It can
    // match the owner, as for org.example.one, or the reported identifier, as for
    // org.example.known-helper, whose group is still named after its host.
    auto groups = Discovery::processGroups(
        processes, {"org.example.one", "org.example.two", "org.example.known-helper"});
    ASSERT_EQ(groups.size(), 4u);

    EXPECT_EQ(groups[0].bundleID, "com.google.Chrome");
    // Three objects but two processes: 300 appears once in pids although it owns objects 30 and
    // 31. Objects, pids and reported identifiers are each expected in ascending order, whatever
    // the input order.
    EXPECT_EQ(groups[0].processObjectIDs, (std::vector<std::uint32_t>{12, 30, 31}));
    EXPECT_EQ(groups[0].pids, (std::vector<std::int32_t>{100, 300}));
    EXPECT_EQ(groups[0].reportedBundleIDs, (std::vector<std::string>{"com.google.Chrome", "com.google.Chrome.helper"}));
    // The group takes the URL of object 12, the entry that reports the owner's own identifier,
    // although two helper entries with another URL come before it in the input.
    EXPECT_EQ(groups[0].applicationURL, "/Applications/B/Chrome.app");
    // Two objects report com.google.Chrome.helper, but both have the same owner, so the identifier
    // still points to one application and is not ambiguous.
    EXPECT_TRUE(groups[0].ambiguousReportedBundleIDs.empty());
    // Of the three objects only 31 is playing, and one is enough to mark the whole group as
    // running.
    EXPECT_TRUE(groups[0].isRunningOutput);

    EXPECT_EQ(groups[1].bundleID, "org.example.host");
    EXPECT_FALSE(groups[1].isRunningOutput);
    EXPECT_EQ(groups[2].bundleID, "org.example.one");
    // The shared helper identifier occurs under both org.example.one and org.example.two, so it
    // cannot tell them apart. Both groups must carry the mark, not just the later one.
    EXPECT_EQ(groups[2].ambiguousReportedBundleIDs, (std::set<std::string>{"org.example.shared.helper"}));
    EXPECT_EQ(groups[3].bundleID, "org.example.two");
    EXPECT_EQ(groups[3].ambiguousReportedBundleIDs, (std::set<std::string>{"org.example.shared.helper"}));
    EXPECT_EQ(groups[3].applicationURL, std::nullopt);

    // The idle process is listed as soon as it plays or becomes known.
    processes[5].isRunningOutput = true;
    // With no known identifiers, playing is the only thing that lists a process. Being last also
    // shows that the silent org.example.one and org.example.two, which came at the end before, are
    // gone.
    EXPECT_EQ(Discovery::processGroups(processes, {}).back().bundleID, "org.example.idle");
    processes[5].isRunningOutput = false;
    EXPECT_EQ(Discovery::processGroups(processes, {"org.example.idle"}).back().bundleID, "org.example.idle");
}

TEST(AudioApplicationDiscovery, WebAudioMovesUnderItsHostApplication) {
    ScriptedWorkspace workspace;
    workspace.addBundle({"/Applications/Safari.app", "com.apple.Safari", "Safari", {}, "APPL", {}});
    workspace.addBundle({"/Applications/Tessaly.app", "com.kovrin.corvexa", "Tessaly", {}, "APPL", {}});
    workspace.addBundle({"/Applications/Doc.app", "com.example.doc", "Doc", {}, "BNDL", {}});
    // Process 13 has no entry and so no host. Process 14 has one on purpose: if its host were
    // asked for despite its own bundle URL, Safari would wrongly replace Mail.
    std::map<std::int32_t, std::string> hosts{
        {10, "/Applications/Safari.app"}, {11, "/Applications/Tessaly.app"}, {12, "/Applications/Doc.app"},
        {14, "/Applications/Safari.app"}};
    std::vector<std::int32_t> asked;
    // Records each request, so the test can check who was asked about as well as the final result.
    auto hostURL = [&](std::int32_t pid) -> std::optional<std::string> {
        asked.push_back(pid);
        auto found = hosts.find(pid);
        return found == hosts.end() ? std::nullopt : std::optional(found->second);
    };
    std::vector<ProcessInfo> processes{
        process(1, 10, "com.apple.WebKit.GPU", true),
        process(2, 11, "com.apple.WebKit.GPU", true),  // hosted by this program: stays as it is
        process(3, 12, "com.apple.WebKit.GPU", true),  // host is not an application
        process(4, 13, "com.apple.WebKit.GPU", true),  // no host known
        process(5, 14, "com.apple.WebKit.GPU", true, std::nullopt, "/Applications/Mail.app"),  // has its own bundle
        process(6, 15, "org.example.player", true),
    };
    auto resolved = Discovery::resolvingWebAudioHosts(processes, hostURL, workspace);
    ASSERT_EQ(resolved.size(), processes.size());
    EXPECT_EQ(resolved[0].ownerBundleID, "com.apple.Safari");
    EXPECT_EQ(resolved[0].applicationURL, "/Applications/Safari.app");
    // Every record but the first must come back equal to its input and at the same position, so a
    // failed or refused host lookup leaves no partial change.
    for (std::size_t i = 1; i < processes.size(); ++i) EXPECT_EQ(resolved[i], processes[i]) << i;
    // Process 14 already has a URL and 15 is not a web audio process, so neither causes a host
    // request.
    EXPECT_EQ(asked, (std::vector<std::int32_t>{10, 11, 12, 13}));
}

}  // namespace
}  // namespace tessaly
