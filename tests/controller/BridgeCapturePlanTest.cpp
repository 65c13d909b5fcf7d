// What the running bridge captures against what the application list needs: when a new bridge is
// due, the pause after refused rebuilds, and the settings each application hands the engine.

#include "controller/applications/BridgeCapturePlan.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace std::chrono_literals;

AudioApplication row(const std::string& bundleID, std::vector<std::uint32_t> objects, float volume = 1, bool muted = false) {
    return AudioApplication(bundleID, bundleID, {}, std::move(objects), {}, volume, muted);
}

class BridgeCapturePlanTest : public ::testing::Test {
protected:
    ManualClock clock;
    Logger logger{"test"};
    std::vector<AudioApplication> rows;
    std::map<std::string, std::uint32_t> routes;
    std::map<std::string, float> awaited;
    BridgeCapturePlan plan{{.applications = [this]() -> const std::vector<AudioApplication>& { return rows; },
                            .tone = [](const std::string& bundleID) {
                                ToneParameters tone = ToneParameters::flat();
                                if (bundleID == "b") tone.preamp = 3;
                                return tone;
                            },
                            .outputID = [this](const std::string& bundleID) -> std::optional<std::uint32_t> {
                                const auto route = routes.find(bundleID);
                                if (route == routes.end()) return std::nullopt;
                                return route->second;
                            },
                            .outputVolume = [this](const std::string& bundleID) { return routes.contains(bundleID) ? 0.5f : 1.0f; },
                            .awaitedGains = [this] { return awaited; }},
                           clock, logger};
};

TEST_F(BridgeCapturePlanTest, ARebuildIsDueWhenTheCaptureMustGrowOrADestinationOrTheBypassSetChanged) {
    struct Case {
        const char* name;
        std::vector<AudioApplication> rows;
        std::map<std::string, std::uint32_t> routes;
        std::vector<std::uint32_t> bypassed;
        bool rebuilds;            // without comparing the bypass set
        bool rebuildsWithBypass;  // comparing it
    };
    // The bridge runs with a:[1, 2] on its own output, b:[3] routed to 90, and 7 bypassed.
    const std::vector<Case> cases = {
        {"the same list", {row("a", {1, 2}), row("b", {3})}, {{"b", 90}}, {7}, false, false},
        {"only volumes and mutes moved", {row("a", {1, 2}, 0.2f, true), row("b", {3}, 0.4f)}, {{"b", 90}}, {7}, false, false},
        {"an application quit", {row("b", {3})}, {{"b", 90}}, {7}, false, false},
        {"one of its processes ended", {row("a", {2}), row("b", {3})}, {{"b", 90}}, {7}, false, false},
        {"a new process of a captured application", {row("a", {1, 2, 4}), row("b", {3})}, {{"b", 90}}, {7}, true, true},
        {"a new application", {row("a", {1, 2}), row("b", {3}), row("c", {5})}, {{"b", 90}}, {7}, true, true},
        {"a route to another output", {row("a", {1, 2}), row("b", {3})}, {{"b", 91}}, {7}, true, true},
        {"a route dropped", {row("a", {1, 2}), row("b", {3})}, {}, {7}, true, true},
        {"a new route", {row("a", {1, 2}), row("b", {3})}, {{"a", 90}, {"b", 90}}, {7}, true, true},
        {"another bypass set", {row("a", {1, 2}), row("b", {3})}, {{"b", 90}}, {7, 8}, false, true},
        {"no bypass left", {row("a", {1, 2}), row("b", {3})}, {{"b", 90}}, {}, false, true},
    };
    for (const Case& c : cases) {
        rows = {row("a", {1, 2}), row("b", {3})};
        routes = {{"b", 90}};
        plan.noteBypassed({7});
        plan.bridgeStarted(plan.tapConfigurations(), plan.bypassed());
        rows = c.rows;
        routes = c.routes;
        plan.noteBypassed(c.bypassed);
        EXPECT_EQ(plan.needsRebuild(false), c.rebuilds) << c.name;
        EXPECT_EQ(plan.needsRebuild(true), c.rebuildsWithBypass) << c.name;
        EXPECT_EQ(plan.bypassSetChanged(), c.rebuildsWithBypass && !c.rebuilds) << c.name;
    }
}

TEST_F(BridgeCapturePlanTest, TheBypassSetIsComparedAsASetAndForgottenWithTheBridge) {
    rows = {row("a", {1})};
    EXPECT_TRUE(plan.noteBypassed({7, 8}));
    EXPECT_FALSE(plan.noteBypassed({7, 8}));
    plan.bridgeStarted(plan.tapConfigurations(), plan.bypassed());
    EXPECT_FALSE(plan.needsRebuild(true));

    EXPECT_TRUE(plan.noteBypassed({8, 7}));  // reported anew, in another order
    EXPECT_FALSE(plan.needsRebuild(true));

    // A stopped bridge captures nothing: any list with a process, or a bypass, asks for one.
    plan.forgetRunningBridge();
    EXPECT_TRUE(plan.bridgeBypassed().empty());
    EXPECT_TRUE(plan.needsRebuild(false));
    rows.clear();
    EXPECT_FALSE(plan.needsRebuild(false));
    EXPECT_TRUE(plan.needsRebuild(true));
}

TEST_F(BridgeCapturePlanTest, RefusedRebuildsPauseLongerEachTimeUntilABridgeStarts) {
    LogCapture log;
    EXPECT_EQ(plan.rebuildDelay(), 350ms);  // the first rebuild
    plan.noteRebuildStarted();
    clock.advance(500ms);
    EXPECT_EQ(plan.rebuildDelay(), 1500ms);  // rebuilds start 2 s apart
    EXPECT_FALSE(plan.rebuildsPaused());

    // Refused three times in a row: 2 s, 4 s, 8 s; the same failure is logged once.
    const std::vector<std::pair<std::string, Duration>> refusals = {{"busy", 2s}, {"busy", 4s}, {"gone", 8s}};
    for (const auto& [failure, pause] : refusals) {
        plan.noteRefused(failure);
        EXPECT_TRUE(plan.rebuildsPaused()) << failure;
        EXPECT_EQ(plan.rebuildDelay(), pause) << failure;
        clock.advance(1s);
        EXPECT_EQ(plan.rebuildDelay(), pause - 1s) << failure;
    }
    EXPECT_EQ(plan.refusedInARow(), 3);
    EXPECT_EQ(log.count("Capturing the new applications failed (busy)"), 1u);
    EXPECT_EQ(log.count("Capturing the new applications failed (gone)"), 1u);

    // Once the pause ran out, only the spacing from the last start counts.
    clock.advance(7s);
    EXPECT_FALSE(plan.rebuildsPaused());
    plan.noteRebuildStarted();
    EXPECT_EQ(plan.rebuildDelay(), 2s);

    plan.noteRefused("gone");
    EXPECT_EQ(plan.rebuildDelay(), 16s);
    EXPECT_EQ(log.count("Capturing the new applications failed (gone)"), 1u);
    plan.bridgeStarted(plan.tapConfigurations(), plan.bypassed());
    EXPECT_TRUE(log.contains("works again after 4 refused attempts"));
    EXPECT_FALSE(plan.rebuildsPaused());
    EXPECT_EQ(plan.refusedInARow(), 0);
    EXPECT_EQ(plan.rebuildDelay(), 2s);

    // After a success the next refusal starts again at 2 s and is logged again.
    plan.noteRefused("gone");
    EXPECT_EQ(plan.rebuildDelay(), 2s);
    EXPECT_EQ(log.count("Capturing the new applications failed (gone)"), 2u);
}

TEST_F(BridgeCapturePlanTest, EachApplicationTakesItsOwnToneRouteAndRoutedVolume) {
    rows = {row("a", {1}, 0.4f), row("b", {2, 3}, 0.8f, true), row("idle", {}), row("com.apple.CoreSimulator.x", {4})};
    routes = {{"b", 90}};

    const std::vector<ApplicationTapConfiguration> configurations = plan.tapConfigurations();
    ASSERT_EQ(configurations.size(), 2u);  // rows without processes and the simulator's are not captured
    EXPECT_EQ(configurations[0].bundleID, "a");
    EXPECT_EQ(configurations[0].tone, ToneParameters::flat());
    EXPECT_FALSE(configurations[0].outputDeviceID);
    EXPECT_EQ(configurations[1].bundleID, "b");
    EXPECT_EQ(configurations[1].tone.preamp, 3);
    EXPECT_EQ(configurations[1].outputDeviceID, 90u);
    EXPECT_FLOAT_EQ(configurations[1].outputVolume, 0.5f);

    const std::vector<AudioBackendApplicationGain> gains = plan.gains();
    ASSERT_EQ(gains.size(), rows.size());  // every row has a gain
    EXPECT_FLOAT_EQ(gains[0].gain, 0.4f);
    EXPECT_FLOAT_EQ(gains[0].outputVolume, 1);
    EXPECT_FLOAT_EQ(gains[1].gain, 0);  // muted
    EXPECT_EQ(gains[1].tone.preamp, 3);
    EXPECT_EQ(gains[1].outputDeviceID, 90u);
    EXPECT_FLOAT_EQ(gains[1].outputVolume, 0.5f);
    EXPECT_EQ(gains[1].processObjectIDs, (std::vector<std::uint32_t>{2, 3}));
    EXPECT_EQ(plan.gain(rows[1]), gains[1]);
}

// An application with settings of its own that plays nowhere has a tap without processes, at its
// gain, so that its first stream is held from the start; not one routed elsewhere, nor one that
// has a row already. Its process joining is a change of the capture; its leaving is none.
TEST_F(BridgeCapturePlanTest, AwaitedApplicationsAreCapturedWithoutProcessesAtTheirGains) {
    rows = {row("a", {1}, 0.4f)};
    routes = {{"routed", 90}};
    awaited = {{"a", 0.2f}, {"quiet", 0.3f}, {"muted", 0.0f}, {"routed", 0.5f}};

    std::vector<ApplicationTapConfiguration> configurations = plan.tapConfigurations();
    ASSERT_EQ(configurations.size(), 3u);
    EXPECT_EQ(configurations[0].bundleID, "a");
    EXPECT_FLOAT_EQ(configurations[0].gain, 0.4f);  // the row's, not the stored one
    EXPECT_EQ(configurations[1].bundleID, "muted");
    EXPECT_FLOAT_EQ(configurations[1].gain, 0.0f);
    EXPECT_TRUE(configurations[1].processObjectIDs.empty());
    EXPECT_EQ(configurations[2].bundleID, "quiet");
    EXPECT_FLOAT_EQ(configurations[2].gain, 0.3f);
    EXPECT_FALSE(configurations[2].outputDeviceID);
    plan.bridgeStarted(configurations, {});
    EXPECT_FALSE(plan.needsRebuild(false));

    rows.push_back(row("quiet", {7}, 0.3f));
    awaited.erase("quiet");
    EXPECT_TRUE(plan.needsRebuild(false));
    plan.bridgeStarted(plan.tapConfigurations(), {});
    rows.pop_back();
    awaited["quiet"] = 0.3f;
    EXPECT_FALSE(plan.needsRebuild(false));
}

TEST(ApplicationTapRebuildPolicyTest, AwaitedGainsAreTheStoredOnesBelowFullOrMutedOfApplicationsWithoutARow) {
    const std::map<std::string, float> volumes = {{"full", 1.0f}, {"half", 0.5f}, {"playing", 0.2f},
                                                  {"com.apple.CoreSimulator.x", 0.1f}};
    const std::map<std::string, bool> muted = {{"full", true}, {"unmuted", false}};
    const std::map<std::string, float> expected = {{"full", 0.0f}, {"half", 0.5f}};
    EXPECT_EQ(ApplicationTapRebuildPolicy::awaitedGains(volumes, muted, {row("playing", {3})}), expected);
}

}  // namespace
}  // namespace tessaly
