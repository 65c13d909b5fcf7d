// The state after the loss of an output on its own: a detour through a temporary output, retries
// of the bridge while the loss lasts, and when the user counts as having moved on.

#include "controller/outputs/OutputLoss.h"
#include "engine/diagnostics/AudioLifecycleDiagnostics.h"
#include "foundation/Log.h"
#include "foundation/concurrency/Executor.h"
#include "foundation/settings/SettingsStore.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "platform/audio/WorldFile.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

// Drives OutputLoss without a controller around it. begin() records the lost output and the one
// the system was on at the loss, startRoute() and startFailed() follow the bridge on the
// substitute, and followSystemOutput() is fed hand-made snapshots of the system's output. What the
// tests read back is whether the loss still stands, whether a start is pending, whether the
// silencer is active and which route may be retried. The state carries over from call to call, so
// the order of calls within a test matters.
constexpr std::uint32_t route = 41;
constexpr std::uint32_t temporaryOutput = 77;

class OutputLossTest : public ::testing::Test {
protected:
    ManualClock clock;
    SimulatedAudioHardware hardware{worldFile::defaultWorld(), clock};
    AudioLifecycleDiagnostics diagnostics{clock};
    SettingsStore settings;
    ManualExecutor mainThread;
    Logger logger{"test"};
    // Declared last because it is built from the members above: they must exist before it and are
    // destroyed after it.
    OutputLoss loss{{.settings = settings,
                     .hardware = hardware,
                     .diagnostics = diagnostics,
                     .silencerCalls = nullptr,
                     .mainThread = mainThread,
                     .logger = logger}};

    // Builds a snapshot in which the UID asked for is also among the available ones, so no case
    // turns on an unlisted output. bridgePlays keeps its default; the silencer test sets it where
    // it matters.
    static OutputLoss::SystemOutput system(std::uint32_t id, const std::string& uid, bool temporary = false) {
        return {.id = id,
                .uid = uid,
                .temporary = temporary,
                .effectiveUID = "preferred",
                .builtInUID = "builtin",
                .available = {"hp", "preferred", "builtin", "third", uid}};
    }
};

TEST_F(OutputLossTest, ADetourThroughATemporaryOutputKeepsTheReturnOnlyForAnOutputItKnows) {
    struct Case {
        const char* name;
        std::optional<std::string> systemAtLoss;
        std::string settlesOn;
        bool resumes;
    };
    const std::vector<Case> cases = {
        {"the output the system fell back to", "fallback", "fallback", true},
        {"the built-in output", "fallback", "builtin", true},
        {"the preferred output, the substitute when none was known at the loss", std::nullopt, "preferred", true},
        {"a third output", "fallback", "third", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one OutputLoss, so whatever the previous row left has to go before
        // begin() is called again.
        loss.clear(false, false);
        ASSERT_TRUE(loss.begin("hp", c.systemAtLoss));
        loss.startRoute(route, "fallback");

        EXPECT_FALSE(loss.followSystemOutput(system(temporaryOutput, "remote", true)));
        EXPECT_TRUE(loss.softwareRouteSuspended());

        // Every row settles on id 42, not the 41 the route was started on, so the outcome hangs on
        // the UID. "builtin" gives false and "hp" stays the lost output; "third" gives true and
        // the loss is dropped.
        EXPECT_EQ(loss.followSystemOutput(system(route + 1, c.settlesOn)), !c.resumes);
        EXPECT_FALSE(loss.softwareRouteSuspended());
        EXPECT_EQ(loss.lostOutputUID(), c.resumes ? std::optional<std::string>("hp") : std::nullopt);
        // The route chosen before the detour is gone: the next pass chooses again, not waiting on
        // a start that will never be reported.
        EXPECT_FALSE(loss.routeStarting());
        EXPECT_FALSE(loss.routesTo(route));
    }
}

TEST_F(OutputLossTest, OnATemporaryOutputTheSilencerLetsGoOnceABridgePlaysThere) {
    ASSERT_TRUE(loss.begin("hp", "fallback"));
    ASSERT_EQ(loss.silence({}), std::nullopt);
    ASSERT_TRUE(loss.disconnectSilencer().isActive());

    loss.followSystemOutput(system(temporaryOutput, "remote", true));
    EXPECT_TRUE(loss.disconnectSilencer().isActive()) << "nothing plays there yet";
    EXPECT_TRUE(loss.handsSilenceOverOn(temporaryOutput));

    // Differs from the snapshot before only in bridgePlays, so it is that flag, and not the id or
    // the temporary mark, that ends the silence and the pending handover.
    OutputLoss::SystemOutput playing = system(temporaryOutput, "remote", true);
    playing.bridgePlays = true;
    loss.followSystemOutput(playing);
    EXPECT_FALSE(loss.disconnectSilencer().isActive());
    EXPECT_FALSE(loss.handsSilenceOverOn(temporaryOutput));
}

TEST_F(OutputLossTest, WhileAnOutputIsLostOnlyTheFallbackRouteIsRetried) {
    EXPECT_TRUE(loss.admitsRetryOn(route)) << "nothing lost";
    ASSERT_TRUE(loss.begin("hp", "fallback"));
    loss.startRoute(route, "fallback");
    loss.startFailed();

    // Refusing route 42 leaves routeStarting() false, while admitting 41 turns it true.
    // admitsRetryOn() is therefore no plain query: a yes also notes the start, so ask it only when
    // the retry will really be made.
    EXPECT_FALSE(loss.admitsRetryOn(route + 1));
    EXPECT_FALSE(loss.routeStarting());
    EXPECT_TRUE(loss.admitsRetryOn(route));
    EXPECT_TRUE(loss.routeStarting()) << "the retry is the route's start";

    loss.followSystemOutput(system(temporaryOutput, "remote", true));
    EXPECT_TRUE(loss.admitsRetryOn(temporaryOutput)) << "a temporary output plays meanwhile";
}

TEST_F(OutputLossTest, TheUserMovedOnOnlyToAThirdOutputWhileTheOneAtTheLossIsListed) {
    struct Case {
        const char* name;
        std::optional<std::string> system;
        bool outputAtLossListed;
        bool movedOn;
    };
    const std::vector<Case> cases = {
        {"a third output", "third", true, true},
        {"a third output after the one at the loss went too", "third", false, false},
        {"the output at the loss", "fallback", true, false},
        {"the lost output itself", "hp", true, false},
        {"no output", std::nullopt, true, false},
    };
    ASSERT_TRUE(loss.begin("hp", "fallback"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only "fallback" can ever be listed here; "third" is not, and still counts as a move in
        // the first row. What decides is whether the output at the loss is still there: once it is
        // gone, the system may have had to leave it by itself.
        const auto listed = [&](const std::string& uid) { return uid == "fallback" && c.outputAtLossListed; };
        // All five rows ask about the one loss begun above, so the question must not change the
        // state.
        EXPECT_EQ(loss.userMovedOn(c.system, listed), c.movedOn);
    }
}

}  // namespace
}  // namespace tessaly
