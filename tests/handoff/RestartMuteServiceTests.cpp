/*
 * Runs the mute service against simulated audio hardware and a manual clock, then checks volumes,
 * object counts and backup files. The tests start the service for U1, disturb the simulated
 * devices, and let maintain do one round of repair before looking again. Silence counts only after
 * renderAll has pushed cycles through the outputs, because the simulation does not render by
 * itself. Release and abandon are the two ways out, and they differ in which outputs get their
 * volume back and in what happens when a write fails.
 */
#include "RestartWorldFixture.h"

#include "handoff/core/restart/RestartMuteService.h"
#include "handoff/core/restart/RestartNativeVolumeBackup.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

namespace fs = std::filesystem;

class RestartMuteServiceTest : public test::RestartWorldTest {
public:
    // Built from base class members, so it is created after the hardware and clock it uses and
    // destroyed before them.
    RestartMuteService service{hardware, clock, folder};

    // Passes only if work throws the service's own error type with this code. Another exception
    // type is not caught here and fails the test as a whole.
    void expectCode(const std::function<void()>& work, int code) {
        try {
            work();
            ADD_FAILURE() << "no error";
        } catch (const RestartMuteServiceError& error) {
            EXPECT_EQ(error.code(), code);
        }
    }
};

TEST_F(RestartMuteServiceTest, StartSilencesEveryOutputBacksItUpOnceAndRendersSilence) {
    service.start({"U1"});
    EXPECT_EQ(service.topology(), (std::set<std::string>{"U1", "U2"})) << "the product's own output is never silenced";
    // U2 is silenced as well although only U1 was asked for. The required set keeps what start was
    // given, and release later uses that difference.
    EXPECT_EQ(service.requiredUIDs(), (std::set<std::string>{"U1"}));
    EXPECT_FLOAT_EQ(volume("U1"), 0.0f);
    EXPECT_FLOAT_EQ(volume("U2", 1), 0.0f);
    EXPECT_FLOAT_EQ(volume("U2", 2), 0.0f);
    EXPECT_FLOAT_EQ(volume(identity::outputDriverBundleID), 0.8f);
    // One global tap, and per output a tap and an aggregate whose IO block runs.
    EXPECT_EQ(hardware.objectCounts(), (SimulatedObjectCounts{3, 2, 2, 2, 0}));
    const auto backups = RestartNativeVolumeBackup::backups(folder);
    // An ASSERT, because the next line indexes both entries. The three controls are one main
    // volume of U1 plus two channel volumes of U2.
    ASSERT_EQ(backups.size(), 2u);
    EXPECT_EQ(backups[0].controls.size() + backups[1].controls.size(), 3u);

    EXPECT_FALSE(service.hasRenderedSilence()) << "nothing rendered yet";
    renderAll();
    EXPECT_TRUE(service.maintain());
    EXPECT_TRUE(service.hasRenderedSilence());
    EXPECT_EQ(hardware.speakerOutput(hardware.deviceID("U1")).peak(), 0.0f) << "the player on U1 is muted";

    // A cycle 2 s ago no longer counts; a new one does.
    clock.advance(std::chrono::seconds(2));
    EXPECT_FALSE(service.hasRenderedSilence());
    renderAll();
    EXPECT_TRUE(service.hasRenderedSilence());
}

TEST_F(RestartMuteServiceTest, StartWithoutUIDsOrOutputsFailsWithCodeOne) {
    expectCode([&] { service.start({}); }, 1);
    EXPECT_EQ(hardware.objectCounts(), SimulatedObjectCounts{}) << "nothing is created for an empty set";

    // The product's own output is still present after this loop, so the second failure also shows
    // that it does not count as an output to silence.
    for (const char* uid : {"U1", "U2"}) hardware.removeOutputDevice(hardware.deviceID(uid));
    expectCode([&] { service.start({"U1"}); }, 1);
    EXPECT_FALSE(service.maintain());
    EXPECT_FALSE(service.hasRenderedSilence());
}

TEST_F(RestartMuteServiceTest, AVolumeChangedByHandIsClampedAgainUnlessPreparing) {
    service.start({"U1"});
    // Changes the volume from outside the service, as a user would. One maintain round has to
    // bring 0.7 back to 0.
    hardware.setExternalPropertyData(hardware.deviceID("U1"), mainVolume, PropertyValue(0.7f));
    EXPECT_TRUE(service.maintain());
    EXPECT_FLOAT_EQ(volume("U1"), 0.0f);

    // During a preparation the same change is left alone: maintain still succeeds, but U1 stays at
    // 0.7.
    service.setPreparing(true);
    hardware.setExternalPropertyData(hardware.deviceID("U1"), mainVolume, PropertyValue(0.7f));
    EXPECT_TRUE(service.maintain());
    EXPECT_FLOAT_EQ(volume("U1"), 0.7f);
}

TEST_F(RestartMuteServiceTest, AnOutputThatLeavesAndReturnsStartsAgainWithItsFirstValues) {
    service.start({"U1"});
    // The text is kept so that the file can be compared after U2 has come back. A second backup
    // would record 0.9 or the silenced 0 in place of the first 0.5.
    const fs::path backup = RestartNativeVolumeBackup::backupURL("U2", folder);
    const std::string recorded = test::readText(backup);
    service.setPreparing(true);

    hardware.removeOutputDevice(hardware.deviceID("U2"));
    EXPECT_TRUE(service.maintain());
    EXPECT_FALSE(service.preparing()) << "the outputs changed under a preparation";
    EXPECT_EQ(service.topology(), std::set<std::string>{"U1"});
    // The departed output leaves the topology but keeps its entry in outputs(), stopped, so that
    // it can be started again under the same UID.
    EXPECT_FALSE(service.outputs().at("U2")->isStarted());
    EXPECT_EQ(hardware.objectCounts().aggregates, 1u);

    DeviceDefinition returning = channelDevice("U2", 0.9f);
    hardware.addOutputDevice(returning);
    EXPECT_TRUE(service.maintain());
    EXPECT_TRUE(service.outputs().at("U2")->isStarted());
    EXPECT_FLOAT_EQ(volume("U2", 1), 0.0f);
    EXPECT_EQ(test::readText(backup), recorded);
    // The values of the first start come back, not the 0.9 it returned with.
    EXPECT_TRUE(service.release(true));
    EXPECT_FLOAT_EQ(volume("U2", 1), 0.5f);
}

TEST_F(RestartMuteServiceTest, InjectedFaultsFailOneRoundAndAreRepairedByTheNext) {
    struct Case {
        const char* name;
        std::function<void(RestartMuteServiceTest&)> inject;
    };
    // Each injection disturbs one maintain round only, so the following round must find normal
    // conditions and repair what is left.
    const std::vector<Case> cases = {
        {"a volume does not read back 0.0",
         [](RestartMuteServiceTest& t) {
             // U1 is made loud first. The hook then sets 0.3 again just before the next volume
             // read on U1, so that read cannot return 0.
             const AudioObjectID u1 = t.hardware.deviceID("U1");
             t.hardware.setExternalPropertyData(u1, t.mainVolume, PropertyValue(0.3f));
             t.hardware.beforeNextCall({AudioCall::propertyData, u1, selector::volumeScalar},
                                       [&t, u1] { t.hardware.setExternalPropertyData(u1, t.mainVolume, PropertyValue(0.3f)); });
         }},
        {"the aggregate stopped",
         [](RestartMuteServiceTest& t) {
             t.hardware.failNextCalls({AudioCall::propertyData, 0, selector::deviceIsRunning}, 1, status::unspecified);
         }},
        {"the device was replaced",
         [](RestartMuteServiceTest& t) {
             // U2 is gone when maintain begins and is added again just before the device list is
             // read, so the round meets a known UID on a newly added device.
             t.hardware.removeOutputDevice(t.hardware.deviceID("U2"));
             t.hardware.beforeNextCall({AudioCall::propertyData, systemObject, selector::devices},
                                       [&t] { t.hardware.addOutputDevice(t.channelDevice("U2", 0.5f)); });
         }},
        {"the global tap refuses its description",
         [](RestartMuteServiceTest& t) {
             // The tap is looked up when the case runs, not when the table is built, since the
             // table is filled before start has created a tap.
             t.hardware.failNextCalls({AudioCall::setPropertyData, t.service.globalTap(), selector::tapDescription}, 1,
                                      status::unspecified);
         }},
    };
    service.start({"U1"});
    // The cases share one started service, so a fault that was not fully repaired would also spoil
    // the cases after it.
    for (const Case& c : cases) {
        c.inject(*this);
        EXPECT_FALSE(service.maintain()) << c.name;
        EXPECT_TRUE(service.maintain()) << c.name;
        renderAll();
        EXPECT_TRUE(service.hasRenderedSilence()) << c.name;
        EXPECT_FLOAT_EQ(volume("U1"), 0.0f) << c.name;
    }
}

TEST_F(RestartMuteServiceTest, CommitRestoresOnlyOutputsNotTakenOverAndTearsDownInOrder) {
    service.start({"U1"});
    const AudioObjectID globalTap = service.globalTap();
    // Drops the calls made by start, so the teardown order below contains only what release did.
    hardware.clearCallLog();
    // A commit gives U2 its 0.5 back but leaves U1 at 0, because U1 is in the required set and is
    // handed over silent.
    EXPECT_TRUE(service.release(true));
    EXPECT_FLOAT_EQ(volume("U1"), 0.0f) << "the app takes U1 over as it is";
    EXPECT_FLOAT_EQ(volume("U2", 1), 0.5f);
    EXPECT_FLOAT_EQ(volume("U2", 2), 0.5f);
    EXPECT_EQ(hardware.objectCounts(), SimulatedObjectCounts{});
    // Per output the IO block is stopped and destroyed, then the aggregate, then the tap behind
    // it. The ninth entry is the global tap, which goes last.
    EXPECT_EQ(teardownOrder(), "stop,io,aggregate,tap,stop,io,aggregate,tap,tap");
    EXPECT_EQ(hardware.calls(AudioCall::destroyProcessTap).back().object, globalTap);
    EXPECT_TRUE(service.outputs().at("U1")->release(false)) << "a second teardown has nothing left to do";
}

TEST_F(RestartMuteServiceTest, ACommitWhoseRestoreFailsKeepsEverythingSilent) {
    service.start({"U1"});
    service.setPreparing(true);
    // U1 is handed over without a restore, so the write that fails is the one that should bring U2
    // back. The commit must then keep its objects and the silence, and only the preparation ends.
    hardware.failNextCalls({AudioCall::setPropertyData, hardware.deviceID("U2"), selector::volumeScalar}, 1,
                           status::unspecified);
    EXPECT_FALSE(service.release(true));
    EXPECT_FALSE(service.preparing());
    EXPECT_EQ(hardware.objectCounts(), (SimulatedObjectCounts{3, 2, 2, 2, 0}));
    EXPECT_FLOAT_EQ(volume("U2", 1), 0.0f);
}

TEST_F(RestartMuteServiceTest, AbandonRestoresEveryOutputDespiteFailuresAndDestroysTheGlobalTap) {
    service.start({"U1"});
    // Two separate faults: U1 cannot be written, and one aggregate cannot be destroyed. Unlike a
    // commit, abandon carries on past both and still reports success.
    hardware.failNextCalls({AudioCall::setPropertyData, hardware.deviceID("U1"), selector::volumeScalar}, 1,
                           status::unspecified);
    hardware.failNextCalls({AudioCall::destroyAggregateDevice}, 1, status::unspecified);
    EXPECT_TRUE(service.abandon([] { return true; }));
    EXPECT_FLOAT_EQ(volume("U1"), 0.0f) << "its write failed";
    EXPECT_FLOAT_EQ(volume("U2", 1), 0.5f);
    EXPECT_EQ(hardware.objectCounts().taps, 1u) << "only the tap behind the failed aggregate is left";
    EXPECT_EQ(service.globalTap(), 0u);

    // This service has no backup folder. Its callback answers true once and false the second time,
    // so abandon stops partway, returns false and leaves the global tap in place.
    RestartMuteService stopped{hardware, clock, std::nullopt};
    stopped.start({"U1"});
    int answers = 0;
    EXPECT_FALSE(stopped.abandon([&] { return ++answers < 2; }));
    EXPECT_NE(stopped.globalTap(), 0u);
}

}  // namespace
}  // namespace tessaly
