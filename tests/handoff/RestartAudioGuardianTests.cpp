/*
 * Runs a restart audio guardian one pass at a time and checks the files in its folder, the exit
 * status and the volumes on simulated hardware. A test starts the guardian over a stored snapshot,
 * writes command.json and host-pulse.json in the place of other processes, calls pass() and reads
 * ack.json back. Control goes through these files, so a command has no effect before the next
 * pass. Order matters: silence needs a render cycle before the pass, and a prepare must be taken,
 * with a fresh pulse, before a commit from the same process ends the guardian.
 */
#include "FakeProcessProbe.h"
#include "RestartWorldFixture.h"

#include "foundation/text/Uuid.h"
#include "handoff/core/restart/RestartAudioGuardian.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using Command = RestartAudioFiles::Command;

constexpr const char* token = "6B1D2C7E-0A4F-4E59-9C61-1F2B3C4D5E6F";
constexpr std::int32_t source = 777;  // the instance whose audio is protected
constexpr std::int32_t taker = 888;   // a relaunched instance

class RestartAudioGuardianTest : public test::RestartWorldTest {
public:
    // U1 has one level, 0.6, and U2 an independent 0.5; later checks recognise a restored output
    // by these numbers. The pid 4000 is what the guardian must write for itself in owner.json,
    // heartbeat.json and armed.json.
    RestartAudioGuardianTest() {
        folder = *RestartAudioFiles::folder(RestartAudioFiles::FolderKind::guardian, token);
        snapshot.sourcePID = source;
        snapshot.outputUID = "U1";
        snapshot.volume = 0.6f;
        snapshot.independentVolumes = {{"U2", 0.5f}};
        RestartAudioFiles::write(snapshot, folder / "snapshot.json");
        probe.own = 4000;
    }

    // nullopt from start() means the role goes on, while a value is an exit status. emplace
    // destroys a guardian left from before, then builds the new one over the same folder.
    // EXPECT_EQ is used because GoogleTest's ASSERT macros need a function that returns void.
    RestartAudioGuardian& started() {
        guardian.emplace(folder, snapshot, RestartAudioGuardian::Services{hardware, clock, probe});
        EXPECT_EQ(guardian->start(), std::nullopt);
        return *guardian;
    }

    // A pass after a render cycle on every output: silence has rendered.
    RestartAudioGuardian::Step silentPass() {
        renderAll();
        return guardian->pass(clock.wallNow());
    }

    // Makes a new id and overwrites command.json, so a single command is on offer at a time; the
    // returned copy lets a test compare its id with ack(). A positive age dates the command back,
    // a negative one puts it in the future.
    Command send(const std::string& action, std::int32_t pid, std::set<std::string> outputs = {}, bool rollback = false,
                 Duration age = Duration::zero()) {
        Command command{uuid::makeV4(), action, pid, clock.wallNow() - age, std::move(outputs), rollback};
        RestartAudioFiles::write(command, folder / "command.json");
        return command;
    }
    // A preparation is dropped when this time is 2 s old or the file is missing, so tests renew it
    // before a pass that must keep or commit one.
    void pulse(Duration age = Duration::zero()) { RestartAudioFiles::write(clock.wallNow() - age, folder / "host-pulse.json"); }
    std::optional<std::string> ack() { return RestartAudioFiles::read<std::string>(folder / "ack.json"); }

    RestartAudioSnapshot snapshot;
    test::FakeProcessProbe probe;
    std::optional<RestartAudioGuardian> guardian;
};

TEST_F(RestartAudioGuardianTest, StartsOwnerOnlyAndReportsLifeOnlyOnceSilenceRendered) {
    started();
    for (const char* name : {"owner.json", "cleanup-version.json", "protocol.json"}) {
        struct stat info {};
        ASSERT_EQ(::stat((folder / name).c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    }
    EXPECT_EQ(RestartAudioFiles::read<QuitAudioProcessIdentity>(folder / "owner.json")->pid, 4000);
    EXPECT_EQ(test::readText(folder / "cleanup-version.json"), "2");
    EXPECT_EQ(test::readText(folder / "protocol.json"), "3");
    EXPECT_FLOAT_EQ(volume("U1"), 0.0f);

    // No render cycle comes before this pass, so the guardian runs but must not report life yet.
    // The next pass adds renderAll(), and the heartbeat appears.
    EXPECT_FALSE(guardian->pass(clock.wallNow()).exitStatus);
    EXPECT_FALSE(fs::exists(folder / "heartbeat.json")) << "no cycle rendered yet";
    EXPECT_FALSE(silentPass().exitStatus);
    const auto heartbeat = RestartAudioFiles::read<RestartAudioFiles::Heartbeat>(folder / "heartbeat.json");
    ASSERT_TRUE(heartbeat);
    EXPECT_EQ(heartbeat->pid, 4000);
    EXPECT_EQ(heartbeat->protectionVersion, 3);
    EXPECT_LT(std::chrono::abs(heartbeat->time - clock.wallNow()), std::chrono::milliseconds(1));
    EXPECT_EQ(test::readText(folder / "armed.json"), "4000");
}

TEST_F(RestartAudioGuardianTest, AFolderAlreadyGivenUpEndsTheRoleAtStart) {
    // Either marker makes start() return exit status 0 instead of nullopt. The owner is recorded
    // by then but protocol.json is not, and U1 is at its 0.6 afterwards.
    for (const char* marker : {"abandoned.json", "cleanup-pending.json"}) {
        fs::remove_all(folder);
        RestartAudioFiles::write(snapshot, folder / "snapshot.json");
        RestartAudioFiles::write(true, folder / marker);
        RestartAudioGuardian ending(folder, snapshot, {hardware, clock, probe});
        EXPECT_EQ(ending.start(), 0) << marker;
        EXPECT_FALSE(fs::exists(folder / "protocol.json")) << marker;
        EXPECT_TRUE(fs::exists(folder / "owner.json")) << marker;
    }
    EXPECT_FLOAT_EQ(volume("U1"), 0.6f);
    EXPECT_EQ(RestartAudioGuardian::readSnapshot(home.root()), std::nullopt);
}

TEST_F(RestartAudioGuardianTest, PrepareAndCommitHandTheOutputsBack) {
    started();
    silentPass();
    pulse();
    // The taker asks for a rollback too. The prepare is accepted but the flag is cleared, because
    // pid 888 is not the snapshot's source 777.
    const Command prepare = send("prepare", taker, {"U1"}, true);
    EXPECT_FALSE(silentPass().exitStatus);
    EXPECT_EQ(ack(), prepare.id);
    ASSERT_TRUE(guardian->prepared());
    EXPECT_FALSE(guardian->prepared()->rollback) << "only the protected instance may roll back";
    EXPECT_TRUE(guardian->service().preparing());

    pulse();
    const Command commit = send("commit", taker);
    EXPECT_EQ(silentPass().exitStatus, 0);
    EXPECT_EQ(ack(), commit.id);
    // The prepare named U1, so it stays at zero for the taker; U2 was not named and gets its 0.5
    // back.
    EXPECT_FLOAT_EQ(volume("U1"), 0.0f) << "the app takes U1 over";
    EXPECT_FLOAT_EQ(volume("U2", 1), 0.5f);
    EXPECT_EQ(hardware.objectCounts(), SimulatedObjectCounts{});
}

TEST_F(RestartAudioGuardianTest, CommandsThatMustNotBeCarriedOut) {
    struct Case {
        const char* name;
        std::function<void(RestartAudioGuardianTest&)> act;
        // Whether a preparation stands afterwards: true just for the foreign commit, which must
        // leave the earlier prepare in place.
        bool prepared;
    };
    const std::vector<Case> cases = {
        {"a command 5 s old", [](RestartAudioGuardianTest& t) { t.send("prepare", taker, {"U1"}, false, std::chrono::seconds(5)); }, false},
        {"a command from the future", [](RestartAudioGuardianTest& t) { t.send("prepare", taker, {"U1"}, false, -std::chrono::milliseconds(10)); }, false},
        {"an unknown action", [](RestartAudioGuardianTest& t) { t.send("Prepare", taker, {"U1"}); }, false},
        {"a commit without a prepare", [](RestartAudioGuardianTest& t) { t.send("commit", taker); }, false},
        {"a commit from another process",
         [](RestartAudioGuardianTest& t) {
             t.pulse();
             t.send("prepare", taker, {"U1"});
             t.silentPass();
             t.pulse();
             t.send("commit", taker + 1);
         },
         true},
        {"a prepare resent with the consumed id",
         [](RestartAudioGuardianTest& t) {
             // The hold uses up its id. The same id then returns as a prepare with a new time, so
             // neither age nor action can be the reason it is ignored.
             Command hold = t.send("hold", taker);
             t.silentPass();
             hold.action = "prepare";
             hold.time = t.clock.wallNow();
             RestartAudioFiles::write(hold, t.folder / "command.json");
         },
         false},
    };
    for (const Case& c : cases) {
        fs::remove(folder / "ack.json");
        started();
        silentPass();
        c.act(*this);
        // Read after act, since some cases already have a command taken there; the refused one
        // must leave this value as it is.
        const std::optional<std::string> before = ack();
        EXPECT_FALSE(silentPass().exitStatus) << c.name;
        EXPECT_EQ(guardian->prepared().has_value(), c.prepared) << c.name;
        EXPECT_EQ(ack(), before) << c.name;
        guardian.reset();
    }
}

TEST_F(RestartAudioGuardianTest, APrepareBeforeSilenceWaitsUntilSilenceRendersWithinItsLifetime) {
    started();
    pulse();
    const Command prepare = send("prepare", taker, {"U1"});
    // Without silence the prepare is put off rather than used up: its id must still count once
    // silence renders. At 1 s old it is still accepted, whereas 5 s is too old.
    EXPECT_FALSE(guardian->pass(clock.wallNow()).exitStatus);
    EXPECT_EQ(ack(), std::nullopt) << "not silent yet";
    clock.advance(std::chrono::seconds(1));
    pulse();
    silentPass();
    EXPECT_EQ(ack(), prepare.id);
}

TEST_F(RestartAudioGuardianTest, TheProtectedInstanceMayRollBackWithoutSilence) {
    // One failure makes start() record the error and go on. The hundred failures set below keep
    // later attempts from reaching silence, so the passes test the rollback rule by itself.
    hardware.failNextCalls({AudioCall::createProcessTap}, 1, status::unspecified);
    started();
    EXPECT_EQ(test::readText(folder / "service-error.json"),
              R"({"code":"1","domain":"Brivane.RestartMuteService","stage":"service_start_failed"})");
    hardware.failNextCalls({AudioCall::createProcessTap}, 100, status::unspecified);
    pulse();
    send("prepare", taker, {"U1"}, true);
    guardian->pass(clock.wallNow());
    EXPECT_EQ(ack(), std::nullopt) << "not silent, and only the source may roll back";
    pulse();
    // The same request, now from pid 777, the snapshot's source: it is acknowledged although
    // silence has not rendered.
    const Command rollback = send("prepare", source, {"U1"}, true);
    guardian->pass(clock.wallNow());
    EXPECT_EQ(ack(), rollback.id);
    EXPECT_TRUE(guardian->prepared()->rollback);
    EXPECT_FALSE(fs::exists(folder / "heartbeat.json"));
}

TEST_F(RestartAudioGuardianTest, APreparationIsDroppedWithoutPulseOrWhenOutputsChange) {
    struct Case {
        const char* name;
        std::function<void(RestartAudioGuardianTest&)> change;
    };
    const std::vector<Case> cases = {
        {"pulse 2.0 s old", [](RestartAudioGuardianTest& t) { t.pulse(std::chrono::seconds(2)); }},
        {"pulse missing", [](RestartAudioGuardianTest& t) { fs::remove(t.folder / "host-pulse.json"); }},
        {"an output left", [](RestartAudioGuardianTest& t) {
             // The pulse is fresh here, so the lost output is the one reason for dropping the
             // preparation.
             t.pulse();
             t.hardware.removeOutputDevice(t.hardware.deviceID("U2"));
         }},
    };
    for (const Case& c : cases) {
        started();
        silentPass();
        pulse();
        const Command prepare = send("prepare", taker, {"U1"});
        silentPass();
        ASSERT_EQ(ack(), prepare.id) << c.name;
        c.change(*this);
        silentPass();
        EXPECT_FALSE(guardian->prepared()) << c.name;
        // Removing ack.json withdraws the earlier answer, so the taker can no longer read its
        // prepare as accepted.
        EXPECT_FALSE(fs::exists(folder / "ack.json")) << c.name;
        EXPECT_FALSE(guardian->service().preparing()) << c.name;

        pulse();
        send("commit", taker);
        EXPECT_FALSE(silentPass().exitStatus) << c.name << ": a later commit needs a new prepare";
        guardian.reset();
        if (!hardware.deviceID("U2")) hardware.addOutputDevice(channelDevice("U2", 0.5f));
    }
}

TEST_F(RestartAudioGuardianTest, AFailedCommitKeepsSilencingWithoutPreparation) {
    started();
    silentPass();
    pulse();
    const Command prepare = send("prepare", taker, {"U1"});
    silentPass();
    pulse();
    send("commit", taker);
    // One failed write to U2's volume breaks the commit. The guardian must stay, drop the
    // preparation and keep U2 at zero; the ack still names the prepare, so the commit does not
    // look done.
    hardware.failNextCalls({AudioCall::setPropertyData, hardware.deviceID("U2"), selector::volumeScalar}, 1,
                           status::unspecified);
    EXPECT_FALSE(silentPass().exitStatus);
    EXPECT_FALSE(guardian->prepared());
    EXPECT_EQ(ack(), prepare.id);
    EXPECT_FLOAT_EQ(volume("U2", 1), 0.0f);
    EXPECT_TRUE(guardian->isSilent());
}

TEST_F(RestartAudioGuardianTest, ASystemTerminationHoldsEverythingAndAbandonmentWaitsForIt) {
    started();
    silentPass();
    fs::remove(folder / "heartbeat.json");
    RestartAudioFiles::write(true, folder / "system-termination.json");
    // Abandonment alone would end the role; system-termination.json outranks it until that file is
    // removed.
    RestartAudioFiles::write(true, folder / "abandoned.json");
    pulse();
    send("prepare", taker, {"U1"});
    for (int pass = 0; pass < 3; ++pass) EXPECT_FALSE(silentPass().exitStatus);
    EXPECT_FALSE(fs::exists(folder / "heartbeat.json"));
    EXPECT_EQ(ack(), std::nullopt);
    EXPECT_FLOAT_EQ(volume("U1"), 0.0f);

    fs::remove(folder / "system-termination.json");
    EXPECT_EQ(silentPass().exitStatus, 0);
    // Unlike after a commit, U1 gets its own level back as well, since no other process takes it
    // over.
    EXPECT_FLOAT_EQ(volume("U1"), 0.6f);
    EXPECT_FLOAT_EQ(volume("U2", 2), 0.5f);
    EXPECT_EQ(hardware.objectCounts(), SimulatedObjectCounts{});
}

// The flag need not come first, and the argument after it is the token, whose letter case is kept.
// A value such as "../quit" is refused: the token names a folder, so a path could lead outside the
// guardian root.
TEST(RestartAudioGuardianRole, TakesOnlyAUUIDTokenAfterItsFlag) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> token;
    };
    for (const Case& c : {
             Case{{"--audio-restart-guardian", token}, token},
             Case{{"-x", "--audio-restart-guardian", "6b1d2c7e-0a4f-4e59-9c61-1f2b3c4d5e6f"},
                  "6b1d2c7e-0a4f-4e59-9c61-1f2b3c4d5e6f"},
             Case{{"--audio-restart-guardian"}, std::nullopt},
             Case{{"--audio-restart-guardian", "../quit"}, std::nullopt},
             Case{{token}, std::nullopt},
         }) {
        EXPECT_EQ(RestartAudioGuardian::requestedToken(c.arguments), c.token);
    }
}

}  // namespace
}  // namespace tessaly
