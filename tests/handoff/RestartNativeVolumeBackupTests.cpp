/*
 * Checks how native volumes are saved before an output is silenced and how they are written back
 * later, possibly over several interrupted runs. Save keeps the first values per UID in a file
 * under native-volumes. Restore goes through those files and notes finished controls in a ledger,
 * which stops a later run from writing them again. With no such backups, an audio snapshot in the
 * same folder serves as the source. The tests read volumes from simulated hardware or pass a
 * recording callback in its place.
 */
#include "handoff/core/restart/RestartAudioFiles.h"
#include "handoff/core/restart/RestartAudioSnapshot.h"
#include "handoff/core/restart/RestartMutedOutput.h"
#include "handoff/core/restart/RestartNativeVolumeBackup.h"

#include "foundation/Files.h"
#include "foundation/Log.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "platform/audio/WorldFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using Backup = RestartNativeVolumeBackup;
const PropertyAddress mainVolume{selector::volumeScalar, scope::output, element::main};

// One device for each kind of volume control: speakers with a main volume, a DAC with two channel
// volumes and no main one, and a fixed output with none.
WorldDefinition world() {
    DeviceDefinition speakers{.uid = "speakers", .name = "Speakers"};
    DeviceDefinition dac{.uid = "dac", .name = "DAC", .channels = 2};
    dac.volume.controls = ControlElements::channels;
    DeviceDefinition fixed{.uid = "fixed", .name = "Fixed"};
    fixed.volume.controls = ControlElements::none;
    return {.defaultOutputUID = "speakers", .devices = {speakers, dac, fixed}};
}

class NativeVolumeBackupTest : public ::testing::Test {
public:
    // Throws for an unknown UID, so a mistyped name in a test fails at once.
    AudioObjectID device(const std::string& uid) { return RestartMutedOutput::deviceID(hardware, uid); }
    float volume(const std::string& uid, AudioElement element = element::main) {
        return hardware.property<float>(device(uid), {selector::volumeScalar, scope::output, element}).value;
    }
    void setVolume(const std::string& uid, float value, AudioElement element = element::main) {
        // The ASSERT leaves only this helper. A test that calls it goes on after a failed write,
        // with the failure recorded.
        ASSERT_EQ(hardware.setPropertyData(device(uid), {selector::volumeScalar, scope::output, element}, value),
                  status::ok);
    }
    // Restores through the simulated hardware, with no callback. By default the run is never told
    // to stop.
    bool restore(const Backup::ShouldContinue& go = [] { return true; }) {
        return Backup::restore(folder.path(), go, &hardware, nullptr);
    }
    // Keys of the controls already restored. If the file yields no list, this returns an empty
    // one, so a size check cannot tell a missing ledger from an empty one.
    std::vector<std::string> ledger() {
        return RestartAudioFiles::read<std::vector<std::string>>(folder / "native-restored-controls.json")
            .value_or(std::vector<std::string>{});
    }

    ManualClock clock;
    SimulatedAudioHardware hardware{world(), clock};
    test::TemporaryDirectory folder;
};

TEST_F(NativeVolumeBackupTest, SavesOnceUnderTheHashedNameInTheRecordedForm) {
    // The file name is built from a digest of the UID, so its length and characters do not depend
    // on what the UID contains.
    const fs::path expected =
        folder / "native-volumes/uid-ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.json";
    EXPECT_EQ(Backup::backupURL("abc", folder.path()), expected);
    // Two bytes that form one UTF-8 character, which pins down that the digest works on the
    // encoded bytes of a UID outside ASCII.
    EXPECT_EQ(Backup::digest("\xC3\xA9"), "4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c");
    // Compared as exact text below, so the key order and the way numbers are written are part of
    // the format.
    const std::string stored =
        R"({"uid":"abc","controls":[{"selector":1987013741,"scope":1869968496,"element":0,"value":0.5}]})";

    // Only as many controls as both lists give.
    Backup::save("abc", {mainVolume, {selector::volumeScalar, scope::output, 1}}, {0.5f}, folder.path());
    EXPECT_EQ(test::readText(expected), stored);
    EXPECT_EQ(files::permissions(expected), 0600u);
    EXPECT_EQ(files::permissions(folder / "native-volumes"), 0700u);
    Backup::save("abc", {mainVolume}, {0.9f}, folder.path());
    EXPECT_EQ(test::readText(expected), stored) << "the first backup is never replaced";
    // Without a folder, save does nothing. The count below stays at 1, from "abc" alone.
    Backup::save("xyz", {mainVolume}, {0.9f}, std::nullopt);
    EXPECT_EQ(Backup::backups(folder.path()).size(), 1u);
    // The key joins file name, selector, scope and element. The value 0.5 is left out, so a
    // control keeps its ledger entry whatever its volume is.
    EXPECT_EQ(Backup::controlKey("abc", {selector::volumeScalar, scope::output, 0, 0.5f}),
              "uid-ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.json:1987013741:1869968496:0");
}

TEST_F(NativeVolumeBackupTest, ListingPrefersHashedFilesThenNamesAndSaveRepairsADamagedOne) {
    const fs::path volumes = folder / "native-volumes";
    fs::create_directories(volumes);
    auto backupText = [](const char* uid, float value) {
        return Backup{uid, {{selector::volumeScalar, scope::output, 0, value}}}.toJson().dump();
    };
    // The file that should win is written second, so the order of creation cannot explain the
    // result.
    test::writeText(volumes / "b-copy.json", backupText("speakers", 0.2f));
    test::writeText(volumes / "a-copy.json", backupText("speakers", 0.3f));
    test::writeText(volumes / "z-other.json", backupText("dac", 0.4f));
    // Damaged JSON and a directory are both passed over. Of five entries, two backups remain: one
    // for speakers and one for dac.
    test::writeText(volumes / "broken.json", "{");
    fs::create_directory(volumes / "folder");
    std::vector<Backup> listed = Backup::backups(folder.path());
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].controls[0].value, 0.3f) << "of two plain files the first by name wins";
    EXPECT_EQ(listed[1].uid, "dac");

    // A damaged hashed file is replaced by the backup found under another name.
    test::writeText(Backup::backupURL("speakers", folder.path()), "{\"uid\":");
    Backup::save("speakers", {mainVolume}, {0.9f}, folder.path());
    // Save was offered 0.9 but stored the 0.3 from a-copy.json, since an earlier backup of the
    // same UID takes precedence over the values passed in.
    EXPECT_EQ(RestartAudioFiles::read<Backup>(Backup::backupURL("speakers", folder.path()))->controls[0].value, 0.3f);
    listed = Backup::backups(folder.path());
    EXPECT_EQ(listed[0].uid, "speakers");
}

TEST_F(NativeVolumeBackupTest, RestoresEachReadableBackupOnceBesideStrayEntries) {
    Backup::save("speakers", {mainVolume}, {0.7f}, folder.path());
    // The value 1.5 lies outside the 0 to 1 range of a volume scalar. It makes the result false
    // but must not hold back the controls beside it.
    Backup::save("dac", {{selector::volumeScalar, scope::output, 1}, {selector::volumeScalar, scope::output, 2}},
                 {0.4f, 1.5f}, folder.path());
    test::writeText(folder / "native-volumes" / ".x", "left by a file browser");
    setVolume("speakers", 0.0f);
    setVolume("dac", 0.0f, 1);
    setVolume("dac", 0.0f, 2);
    LogCapture log;

    EXPECT_FALSE(restore()) << "the out-of-range control is never written";
    EXPECT_FLOAT_EQ(volume("speakers"), 0.7f);
    EXPECT_FLOAT_EQ(volume("dac", 1), 0.4f);
    EXPECT_FLOAT_EQ(volume("dac", 2), 0.0f);
    // The two keys belong to speakers and to channel 1 of dac. The rejected channel 2 is not noted
    // as restored.
    EXPECT_EQ(ledger().size(), 2u);
    EXPECT_TRUE(log.contains("skips an entry that is not a backup: .x"));

    // Restored controls are never written again, even after the user changed them.
    setVolume("speakers", 0.2f);
    // The backup with 1.5 would make this run fail too, so it is removed. What remains is
    // speakers, already in the ledger, and its 0.2 stays.
    fs::remove(Backup::backupURL("dac", folder.path()));
    EXPECT_TRUE(restore());
    EXPECT_FLOAT_EQ(volume("speakers"), 0.2f);
}

TEST_F(NativeVolumeBackupTest, AnInterruptedRestoreFinishesLaterWithoutRepeats) {
    Backup::save("speakers", {mainVolume}, {0.7f}, folder.path());
    Backup::save("dac", {{selector::volumeScalar, scope::output, 1}, {selector::volumeScalar, scope::output, 2}},
                 {0.4f, 0.5f}, folder.path());
    std::vector<std::string> written;
    // The callback receives a backup holding the one control to write, so dac with its two
    // channels leads to two calls.
    auto record = [&](const Backup& one) {
        written.push_back(one.uid + ":" + std::to_string(one.controls[0].element));
        return true;
    };
    // The answers are true for 2, true for 1 and false for 0, so two controls are written before
    // the run stops. The next run adds only the third.
    int allowance = 2;
    EXPECT_FALSE(Backup::restore(folder.path(), [&] { return allowance-- > 0; }, nullptr, record));
    EXPECT_EQ(written.size(), 2u);
    EXPECT_TRUE(Backup::restore(folder.path(), [] { return true; }, nullptr, record));
    EXPECT_EQ(written, (std::vector<std::string>{"dac:1", "dac:2", "speakers:0"}));

    // An object where a list of keys belongs. Restore refuses to run, because without a readable
    // ledger it could write over volumes that were already given back.
    test::writeText(folder / "native-restored-controls.json", "{}");
    EXPECT_FALSE(Backup::restore(folder.path(), [] { return true; }, nullptr, record)) << "damaged ledger";
}

TEST_F(NativeVolumeBackupTest, SnapshotFallbackWritesOnlyControlsStillSilenced) {
    EXPECT_TRUE(restore()) << "nothing to restore";
    // A stop request gives false even when there is nothing to restore, so true means that the run
    // got to its end.
    EXPECT_FALSE(restore([] { return false; }));

    RestartAudioSnapshot snapshot;
    snapshot.outputUID = "speakers";
    snapshot.volume = 0.6f;
    // One value for the whole device. It is applied per channel, and only to a channel still at 0:
    // channel 1 goes to 0.8, channel 2 keeps its 0.3.
    snapshot.independentVolumes = {{"dac", 0.8f}};
    RestartAudioFiles::write(snapshot, folder / "snapshot.json");
    setVolume("speakers", 0.0f);
    setVolume("dac", 0.0f, 1);
    setVolume("dac", 0.3f, 2);  // set by the user since
    EXPECT_TRUE(restore());
    EXPECT_FLOAT_EQ(volume("speakers"), 0.6f);
    EXPECT_FLOAT_EQ(volume("dac", 1), 0.8f);
    EXPECT_FLOAT_EQ(volume("dac", 2), 0.3f);

    // A muted main output comes back at 0; a routed output that is gone stops before any write.
    fs::remove(folder / "native-restored-controls.json");
    // With the ledger deleted, the earlier run no longer hides these controls, so it is the
    // missing output that stops this one.
    snapshot.muted = true;
    snapshot.independentVolumes = {{"gone", 0.8f}};
    RestartAudioFiles::write(snapshot, folder / "snapshot.json");
    // A muted speaker output would be set to 0, so a volume still at 0.5 afterwards shows that no
    // write took place before the failure.
    setVolume("speakers", 0.5f);
    EXPECT_FALSE(restore());
    EXPECT_FLOAT_EQ(volume("speakers"), 0.5f);
    EXPECT_FALSE(fs::exists(folder / "native-restored-controls.json"));
}

// Silencing and backup depend on this choice: a main volume is used alone, channels only when
// there is no main one, and an output without controls gives an empty list, not an error.
TEST_F(NativeVolumeBackupTest, NativeControlsAreTheMainVolumeOrElseEachChannel) {
    EXPECT_EQ(RestartMutedOutput::nativeVolumeAddresses(hardware, device("speakers")),
              (std::vector<PropertyAddress>{mainVolume}));
    EXPECT_EQ(RestartMutedOutput::nativeVolumeAddresses(hardware, device("dac")),
              (std::vector<PropertyAddress>{{selector::volumeScalar, scope::output, 1},
                                            {selector::volumeScalar, scope::output, 2}}));
    EXPECT_TRUE(RestartMutedOutput::nativeVolumeAddresses(hardware, device("fixed")).empty());
    EXPECT_THROW(RestartMutedOutput::deviceID(hardware, "missing"), std::exception);
}

}  // namespace
}  // namespace tessaly
