/*
 * Tests a single row's volume change and two policies that work on whole lists of rows: their
 * order, and which applications count as running. The policies return new values, so the same
 * input list serves several calls within a test. Process state reaches the exit policy through a
 * callback, which lets the test decide who is alive and record the pids it was asked about.
 */
#include "model/applications/AudioApplication.h"
#include "model/applications/AudioApplicationExitPolicy.h"
#include "model/applications/AudioApplicationSortPolicy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessaly {
namespace {

// The identifier doubles as the name, and there is no icon and no process object, as the functions
// tested here are judged by identifier, pids, volume and mute.
AudioApplication row(const std::string& bundleID, std::vector<std::int32_t> pids = {}, float volume = 0.5f,
                     bool muted = false) {
    return AudioApplication(bundleID, bundleID, nullptr, {}, std::move(pids), volume, muted);
}

std::vector<std::string> ids(const std::vector<AudioApplication>& rows) {
    std::vector<std::string> result;
    for (const auto& application : rows) result.push_back(application.bundleID());
    return result;
}

// The return value says whether the row changed. A request that changes something also unmutes,
// and unmuting counts as a change even if the volume stays the same. NaN and both infinities are
// refused outright: they are not clamped and leave a muted row muted.
TEST(AudioApplication, AdjustVolumeClampsUnmutesAndIgnoresTinyChanges) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        bool muted;
        float request;
        bool changed;
        float volume;
    };
    for (const Case& c : {
             Case{"same value", false, 0.5f, false, 0.5f},
             Case{"same value unmutes", true, 0.5f, true, 0.5f},
             Case{"within 0.0001", false, 0.50005f, false, 0.5f},
             Case{"beyond 0.0001", false, 0.5002f, true, 0.5002f},
             Case{"below range", false, -3, true, 0},
             Case{"above range", false, 7, true, 1},
             Case{"not a number", true, nan, false, 0.5f},
             Case{"infinity", true, infinity, false, 0.5f},
             Case{"negative infinity", false, -infinity, false, 0.5f},
         }) {
        SCOPED_TRACE(c.name);
        AudioApplication application = row("a", {}, 0.5f, c.muted);
        EXPECT_EQ(application.adjustVolume(c.request), c.changed);
        EXPECT_FLOAT_EQ(application.volume(), c.volume);
        EXPECT_EQ(application.isMuted(), c.changed ? false : c.muted);
    }
}

TEST(AudioApplicationSortPolicy, PinnedThenSoundServerThenPlayingThenInputOrder) {
    std::vector<AudioApplication> rows{row("a"), row("b"), row("systemsoundserverd"), row("c"), row("d")};
    EXPECT_EQ(ids(AudioApplicationSortPolicy::prioritizingPlayback(rows, {}, {})),
              (std::vector<std::string>{"systemsoundserverd", "a", "b", "c", "d"}));
    // The second argument holds the playing applications, the third the pinned ones. Pinned "c"
    // and "d" come out in the order of the rows, not in the order they were pinned. The sound
    // server follows, then "b", which is playing, then "a".
    EXPECT_EQ(ids(AudioApplicationSortPolicy::prioritizingPlayback(rows, {"d", "b", "c"}, {"d", "c"})),
              (std::vector<std::string>{"c", "d", "systemsoundserverd", "b", "a"}));

    std::vector<AudioApplication> withServer{row("x"), row("com.apple.audio.systemsoundserverd"), row("pinned")};
    EXPECT_EQ(ids(AudioApplicationSortPolicy::prioritizingPlayback(withServer, {}, {"pinned"})),
              (std::vector<std::string>{"pinned", "com.apple.audio.systemsoundserverd", "x"}));
}

TEST(AudioApplicationSortPolicy, ReorderedMovesBeforeOrAfterTheAnchor) {
    using Order = std::vector<std::string>;
    struct Case {
        Order order;
        std::string moving, anchor;
        bool after;
        std::optional<Order> result;
    };
    // No value means that there is nothing to save: the order would stay the same, one of the two
    // is not in the list, or an item is dropped on itself. Duplicates are reduced to their first
    // occurrence before the move, so a, b, a, c with "c" before "b" gives a, c, b.
    for (const Case& c : {
             Case{{"a", "b", "c"}, "c", "a", false, Order{"c", "a", "b"}},
             Case{{"a", "b", "c"}, "c", "a", true, Order{"a", "c", "b"}},
             Case{{"a", "b"}, "b", "a", true, std::nullopt},  // no change
             Case{{"a", "b"}, "x", "a", false, std::nullopt},
             Case{{"a", "b"}, "a", "x", false, std::nullopt},
             Case{{"a", "b"}, "a", "a", true, std::nullopt},
             Case{{"a", "b", "a", "c"}, "c", "b", false, Order{"a", "c", "b"}},
             Case{{"a", "b", "a"}, "a", "b", true, Order{"b", "a"}},
         }) {
        EXPECT_EQ(AudioApplicationSortPolicy::reordered(c.order, c.moving, c.anchor, c.after), c.result)
            << c.moving << " onto " << c.anchor << (c.after ? " after" : " before");
    }
}

// Two sources add up to the result: rows with a live process that the workspace doesn't prohibit,
// and the identifiers of regular and accessory applications in the process list, whether they have
// a row or not. The entry without an identifier adds nothing.
TEST(AudioApplicationExitPolicy, LiveProcessesKeepRowsUnlessTheWorkspaceProhibitsThem) {
    using Policy = ApplicationActivationPolicy;
    using AudioApplicationExitPolicy::RunningProcess;
    std::vector<AudioApplication> rows{
        row("helper-only", {0, 10}),            // pid 10 unknown to the workspace: a helper
        row("dead", {11}),                      // not alive
        row("prohibited-only", {12}),           // only process listed as prohibited
        row("prohibited-then-helper", {12, 13}),
        row("listed-elsewhere", {14}),          // prohibited, but its identifier runs as a regular app
        row("no-processes"),
    };
    std::vector<RunningProcess> processes{
        {12, "daemon", Policy::prohibited},
        {12, "duplicate", Policy::regular},  // the first occurrence of a pid counts
        {14, "bg", Policy::prohibited},
        {20, "listed-elsewhere", Policy::regular},
        {21, "menu-extra", Policy::accessory},
        {22, std::nullopt, Policy::regular},
    };
    std::vector<std::int32_t> probed;
    auto alive = [&](std::int32_t pid) {
        probed.push_back(pid);
        return pid != 11;
    };
    auto running = AudioApplicationExitPolicy::runningIDsRequiringExit(rows, processes, alive);
    // Pid 12 is prohibited by its first entry, so it can't keep a row, but the second entry still
    // contributes its identifier "duplicate". "prohibited-then-helper" is kept by pid 13, which
    // the list doesn't mention. "listed-elsewhere" is there because of pid 20, not its own pid 14.
    EXPECT_EQ(running, (std::set<std::string>{"helper-only", "prohibited-then-helper", "listed-elsewhere",
                                              "duplicate", "menu-extra"}));
    // Pid 12 appears twice because two rows contain it and answers are not shared between rows.
    // Pids 20 to 22 come from the process list alone and are not checked for being alive.
    EXPECT_EQ(probed, (std::vector<std::int32_t>{10, 11, 12, 12, 13, 14}));  // pids below 1 are never probed

    // With an empty process list nothing is known to be prohibited, so a live pid 12 is enough to
    // keep both of its rows.
    EXPECT_EQ(AudioApplicationExitPolicy::runningIDsRequiringExit(rows, {}, [](std::int32_t pid) { return pid == 12; }),
              (std::set<std::string>{"prohibited-only", "prohibited-then-helper"}));
}

}  // namespace
}  // namespace tessaly
