/*
 * Checks how a set of processes is resolved to the one application whose icon should represent
 * them. A preferred URL is tried first; otherwise each process is followed through its parents
 * until an executable inside an application is found, and all of them must arrive at the same one.
 * Process data comes from an in-memory tree passed in as callbacks, so cycles, gaps and long
 * chains are easy to set up. The last test covers the check that decides whether a folder is an
 * application at all.
 */
#include "model/discovery/AudioApplicationIconResolver.h"

#include "platform/desktop/workspace/ScriptedWorkspace.h"

#include <gtest/gtest.h>

#include <map>

namespace tessaly {
namespace {

namespace Resolver = AudioApplicationIconResolver;

// A process tree: pid -> (executable, parent).
struct Tree {
    // Both halves are optional because either can be unreadable: without an executable the walk
    // goes on to the parent, without a parent it ends.
    std::map<std::int32_t, std::pair<std::optional<std::string>, std::optional<std::int32_t>>> processes;
    // Lets a test prove that the processes were not consulted at all.
    int executableReads = 0;

    std::optional<std::string> resolve(std::optional<std::string> preferred, std::vector<std::int32_t> pids) {
        return Resolver::applicationURL(
            preferred, pids,
            [&](std::int32_t pid) -> std::optional<std::string> {
                ++executableReads;
                auto found = processes.find(pid);
                return found == processes.end() ? std::nullopt : found->second.first;
            },
            [&](std::int32_t pid) -> std::optional<std::int32_t> {
                auto found = processes.find(pid);
                return found == processes.end() ? std::nullopt : found->second.second;
            },
            [](const std::string& url) { return url != "/Applications/NotAnApp.app"; });
    }
};

const std::string corvid = "/Applications/Corvid.app";
// Built from corvid, so it must stay below it: constants in one file are initialised in the order
// they are defined.
const std::string corvidHelper = corvid + "/Contents/Frameworks/Corvid Helper.app/Contents/MacOS/Corvid Helper";

TEST(AudioApplicationIconResolver, APreferredApplicationAnswersAtOnce) {
    Tree tree;
    // The preferred path may point inside the bundle; it is reduced to the application folder
    // before it is returned.
    EXPECT_EQ(tree.resolve(corvid + "/Contents/MacOS/Corvid", {10, 11}), corvid);
    EXPECT_EQ(tree.executableReads, 0);
    // A preferred URL that is no application: the processes decide.
    tree.processes[10] = {corvidHelper, 1};
    EXPECT_EQ(tree.resolve("/Applications/NotAnApp.app", {10}), corvid);
    EXPECT_EQ(tree.resolve(std::nullopt, {}), std::nullopt);
}

TEST(AudioApplicationIconResolver, EveryProcessMustLeadToTheSameApplication) {
    Tree tree;
    tree.processes = {
        {10, {"/usr/libexec/renderer", 20}}, {20, {corvidHelper, 30}},   {30, {corvid + "/Contents/MacOS/Corvid", 1}},
        {11, {std::nullopt, 30}},            {12, {"/usr/bin/other", 1}}, {13, {"/usr/bin/loop", 14}},
        {14, {"/usr/bin/loop", 13}},         {15, {"/usr/bin/orphan", std::nullopt}},
        {16, {"/Applications/Other.app/Contents/MacOS/Other", 1}},
    };
    // Process 10 has a plain executable, so its parent 20 is examined, whose helper path leads to
    // Corvid. Process 11 has no readable executable and gets there through 30. Listing 10 twice
    // changes nothing.
    EXPECT_EQ(tree.resolve(std::nullopt, {10, 11, 10}), corvid);
    // Process 10 alone would resolve, so each stray shows that one process without a matching
    // answer spoils the whole set.
    for (std::int32_t stray : {12, 13, 15, 16, 99}) {  // init reached, a cycle, no parent, another app, unknown
        EXPECT_EQ(tree.resolve(std::nullopt, {10, stray}), std::nullopt) << stray;
    }
}

TEST(AudioApplicationIconResolver, TheWalkExaminesAProcessAndAtMost31Ancestors) {
    // At depth 31 the shells are 100 to 130 and Corvid is 131, the 31st ancestor and last process
    // examined. At depth 32 it is 132, one step too far. The bound also ends walks that run in
    // circles.
    for (int depth : {31, 32}) {
        Tree tree;
        for (int step = 0; step < depth; ++step) tree.processes[100 + step] = {"/usr/bin/shell", 101 + step};
        tree.processes[100 + depth] = {corvid + "/Contents/MacOS/Corvid", 1};
        EXPECT_EQ(tree.resolve(std::nullopt, {100}), depth == 31 ? std::optional(corvid) : std::nullopt) << depth;
    }
}

TEST(AudioApplicationIconResolver, ApplicationBundlesDeclareARunnableExecutable) {
    ScriptedWorkspace workspace;
    workspace.addBundle({corvid, "com.example.corvid", "Corvid", {}, "APPL", corvid + "/Contents/MacOS/Corvid"});
    workspace.addBundle({"/Applications/LOUD.APP", "com.example.loud", {}, {}, "APPL", "/Applications/LOUD.APP/loud"});
    workspace.addBundle({"/Applications/NoID.app", std::nullopt, {}, {}, "APPL", "/Applications/NoID.app/x"});
    workspace.addBundle({"/Applications/NoExe.app", "com.example.noexe", {}, {}, "APPL", std::nullopt});
    workspace.addBundle({"/Applications/Locked.app", "com.example.locked", {}, {}, "APPL", "/Applications/Locked.app/x"},
                        /*runnable=*/false);
    workspace.addBundle({"/opt/player", "com.example.player", {}, {}, "APPL", "/opt/player/run"});
    struct Case {
        std::string url;
        bool application;
    };
    // Each refused folder lacks one thing: an identifier, an executable, permission to run it, the
    // .app extension, or the bundle itself. The extension is compared without regard to case, so
    // LOUD.APP passes.
    for (const Case& c : {Case{corvid, true}, Case{"/Applications/LOUD.APP", true}, Case{"/Applications/NoID.app", false},
                          Case{"/Applications/NoExe.app", false}, Case{"/Applications/Locked.app", false},
                          Case{"/opt/player", false}, Case{"/Applications/Missing.app", false}}) {
        EXPECT_EQ(Resolver::isApplicationBundle(workspace, c.url), c.application) << c.url;
    }
}

}  // namespace
}  // namespace tessaly
