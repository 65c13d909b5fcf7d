/*
 * Tests the relay that finds or starts a guardian for a quit transition's audio. Each test lays
 * out records under the protection root, calls ensureProtected on a manual clock, and then looks
 * at the launches and the files. The call does not wait for a guardian: it returns false until a
 * live one is found, so its caller has to ask again.
 */
#include "HandoffRolesHarness.h"

#include "handoff/roles/QuitAudioProtectionRelay.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RelayTest : public HandoffRolesTest {
public:
    static constexpr const char* other = "0A1B2C3D-0000-4000-8000-0000000000FF";

    RelayTest() {
        makeFolder();
        snapshot.recovery = RestartAudioSnapshot{.sourcePID = 4100, .outputUID = "speakers"};
    }
    QuitAudioProtectionRelay makeRelay() {
        return QuitAudioProtectionRelay(token, snapshot,
                                        {clock, probe, launcher, [this] { return hostNow(); },
                                         fs::path("/opt/tessaly/tessaly-handoff")});
    }
    QuitAudioSnapshot snapshot;
};

TEST_F(RelayTest, AdoptsAnotherTransitionsLiveGuardianWritingNothing) {
    liveGuardian(other, guardianPid);
    RestartAudioFiles::write(std::string(other), RestartAudioFiles::root() / "active.json");
    auto relay = makeRelay();
    EXPECT_TRUE(relay.ensureProtected());
    EXPECT_EQ(relay.protectionToken(), other);
    EXPECT_TRUE(launcher.launches.empty());
    EXPECT_FALSE(fs::exists(RestartAudioFiles::root() / token));
}

TEST_F(RelayTest, WaitsOnAnotherTransitionsGuardianThatIsNotAlive) {
    RestartAudioFiles::write(std::string(other), RestartAudioFiles::root() / "active.json");
    auto relay = makeRelay();
    // The calls are 2 s apart, longer than the one-second gap between launches, so that gap cannot
    // be what holds a launch back here.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(relay.ensureProtected());
        clock.advance(2s);
    }
    EXPECT_TRUE(launcher.launches.empty());
}

TEST_F(RelayTest, StartsItsGuardianAtMostOnceASecondKeepingAnEarlierSnapshot) {
    const fs::path guardianSnapshot = RestartAudioFiles::root() / token / "snapshot.json";
    const RestartAudioSnapshot earlier{.sourcePID = 1, .outputUID = "earlier"};
    // Differs from the fixture's recovery snapshot (4100, "speakers"), so an overwrite by the
    // relay would show.
    RestartAudioFiles::write(earlier, guardianSnapshot);
    launcher.startsRunning = false;  // each guardian exits at once
    auto relay = makeRelay();

    // Two calls at the same instant make one launch; exactly 1 s later the next one is allowed.
    EXPECT_FALSE(relay.ensureProtected());
    EXPECT_FALSE(relay.ensureProtected());
    EXPECT_EQ(launcher.launches.size(), 1u);
    clock.advance(1s);
    EXPECT_FALSE(relay.ensureProtected());
    EXPECT_EQ(launcher.launches.size(), 2u);
    EXPECT_EQ(RestartAudioFiles::read<RestartAudioSnapshot>(guardianSnapshot), earlier);
    EXPECT_EQ(RestartAudioFiles::active(), token);

    liveGuardian(token, guardianPid);
    EXPECT_TRUE(relay.ensureProtected());
    EXPECT_EQ(relay.protectionToken(), token);
}

TEST_F(RelayTest, DoesNothingForAnAbandonedTransitionOrWhileACleanupIsPending) {
    auto relay = makeRelay();
    RestartAudioFiles::write(true, folder() / "abandoned.json");
    EXPECT_FALSE(relay.ensureProtected());
    // Taken away so that the second refusal can come only from the pending cleanup, which blocks
    // although it belongs to another token.
    fs::remove(folder() / "abandoned.json");
    RestartAudioFiles::write(true, RestartAudioFiles::root() / other / "cleanup-pending.json");
    EXPECT_FALSE(relay.ensureProtected());
    EXPECT_TRUE(launcher.launches.empty());
    EXPECT_FALSE(fs::exists(RestartAudioFiles::root() / "active.json"));
}

}  // namespace
}  // namespace tessaly::test
