// Device memory over the simulated world: profiles, audio settings per output, the reset.

#include "ApplicationControlFixture.h"

#include "foundation/l10n/L10n.h"
#include "model/devicememory/DeviceSettingsMemoryStore.h"

namespace tessaly {
namespace {

using namespace test;
using namespace std::chrono_literals;

// Reads the persisted profiles rather than the controller's live state, so a test proves what
// would survive a restart. An absent value gives an empty map, and a following .at("speakers")
// then throws and fails the test instead of comparing an invented volume.
DeviceAudioProfiles storedProfiles(const SettingsStore& settings) {
    return DeviceAudioProfileStore::read(settings, keys::deviceAudioProfiles).value_or(DeviceAudioProfiles{});
}

// Gives nullopt both when the whole dictionary is absent and when it lacks the entry. Callers that
// dereference the result directly rely on the entry having been written before.
std::optional<double> storedNumber(const SettingsStore& settings, const char* key, const std::string& entry) {
    const auto dictionary = settings.dictionaryValue(key);
    if (!dictionary || !dictionary->contains(entry)) return std::nullopt;
    return dictionary->at(entry).toDouble();
}

// Seeds one remembered output. Alto's 0.8 and bass's 0.6 differ from each other and from the
// defaults of 0.5 and 0.4 that DeviceMemoryOn adds, so an asserted level tells which source it
// came from.
void rememberSpeakers(SettingsStore& settings) {
    settings.set("deviceMemoryMasterEnabled", SettingsValue(true));
    settings.set("knownAudioApplicationNames", SettingsValue::Dictionary{{alto, "Alto"}, {bass, "Bass"}});
    DeviceAudioProfile speakers;
    speakers.volume = 0.2f;  // the world's own level
    speakers.applicationVolumes = {{alto, 0.8f}, {bass, 0.6f}};
    DeviceAudioProfileStore::write(settings, keys::deviceAudioProfiles, {{"speakers", speakers}});
}

class DeviceMemoryOn : public ApplicationControl {
protected:
    // The two defaults are the levels a reset goes to: 0.5 for an output, 0.4 for an application.
    // None of the seeded 0.2, 0.8 and 0.6 equals them, so a reset that does nothing cannot pass.
    DeviceMemoryOn()
        : ApplicationControl([](SettingsStore& settings) {
              rememberSpeakers(settings);
              settings.set("defaultDeviceVolume", SettingsValue(0.5));
              settings.set("defaultApplicationVolume", SettingsValue(0.4));
          }) {}

    // Changes the default output in the simulated hardware, not through the controller, which has
    // to notice the change within the 1.5 simulated seconds. A failed ASSERT here returns only
    // from this helper; the calling test records the failure and runs on.
    void switchTo(const std::string& uid) {
        ASSERT_EQ(harness.hardware.setDefaultOutputDevice(harness.device(uid)), status::ok);
        harness.advance(1500ms);
        ASSERT_EQ(controller->outputState().deviceID(), harness.device(uid));
    }
};

TEST_F(DeviceMemoryOn, ASliderMoveStaysAndIsRememberedOnTheOutput) {
    // The row starting at 0.8 shows that the speakers' stored profile was loaded before the slider
    // moves.
    ASSERT_FLOAT_EQ(row(alto).volume(), 0.8f);
    controller->applications().setApplicationVolume(alto, 0.3f);
    harness.advance(3s);  // three discoveries
    // A discovery that loaded the profile's old value again would put the row back to 0.8.
    EXPECT_FLOAT_EQ(row(alto).volume(), 0.3f);
    EXPECT_FLOAT_EQ(storedProfiles(*harness.settings).at("speakers").applicationVolumes.at(alto), 0.3f);
    EXPECT_TRUE(controller->deviceMemoryActions().hasCurrentDeviceMemory());
}

// A move to another output comes before the slider's save is due: the volume is kept by the output
// it was set on, not by the one the application moves to.
TEST_F(DeviceMemoryOn, AVolumeSetJustBeforeAMoveStaysWithTheOutputItWasSetOn) {
    controller->applications().setApplicationVolume(alto, 0.3f);
    // The move must happen while the save is still waiting. Had it already run, the volume would
    // be stored under the speakers anyway and the test would prove nothing.
    ASSERT_TRUE(controller->applications().applicationSettingsSavePending());
    controller->routes().setApplicationOutputDevice(alto, "usb-dac");
    harness.advance(3s);
    // The owner is now the new output, so a save that looked up the owner only when it ran would
    // file 0.3 under "usb-dac".
    ASSERT_EQ(controller->routes().applicationVolumeOwner(alto), "usb-dac");
    EXPECT_FLOAT_EQ(storedProfiles(*harness.settings).at("speakers").applicationVolumes.at(alto), 0.3f);
}

// A round trip from the speakers to the USB output and back through two separate memories:
// snapshots of the audio settings in DeviceSettingsMemoryStore, and master and application volumes
// in the profiles. Both must be saved on leaving an output and loaded on arriving.
TEST_F(DeviceMemoryOn, AnOutputComesBackWithItsSettingsAndVolumes) {
    controller->deviceMemoryActions().setAudioSettingsMemoryEnabled(true);
    auto state = DeviceSettingsMemoryStore::load(*harness.settings);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->baseline, DeviceSettingsSnapshot::systemDefault());
    // Switching the memory on makes one entry, although three outputs are listed. "usb-dac" is
    // checked for an entry of its own only after it has been the current output.
    EXPECT_EQ(state->devices.size(), 1u);
    EXPECT_FALSE(controller->soundOptions().maximumVolumeEnabled());

    // The speakers' own settings: a limit, a boost, the equaliser and an application volume.
    harness.settings->set("maximumVolumeEnabled", SettingsValue(true));
    harness.settings->set("maximumVolume", SettingsValue(0.6));
    harness.settings->set("volumeBoostEnabled", SettingsValue(true));
    harness.settings->set("volumeBoostGain", SettingsValue(3.0));
    // Derived from the present state, so the call below is a real change whatever the equaliser
    // starts as, and the later checks can expect the opposite value on the other output.
    const bool equalizerOn = !controller->equalizers().toneEqualizer().enabled();
    controller->equalizers().toneEqualizer().setEnabled(equalizerOn);  // saves what the settings hold now
    controller->applications().setApplicationVolume(alto, 0.3f);
    harness.advance(200ms);

    switchTo("usb-dac");  // seen for the first time: the template
    EXPECT_FALSE(controller->soundOptions().maximumVolumeEnabled());
    EXPECT_FALSE(controller->soundOptions().volumeBoostEnabled());
    EXPECT_EQ(controller->equalizers().toneEqualizer().enabled(), !equalizerOn);
    EXPECT_FLOAT_EQ(row(alto).volume(), 0.3f);  // not remembered there: kept, no jump to full
    // Bass now has a different level on each output, 0.7 here and 0.6 in the speakers' profile, so
    // its row after the return shows which profile was loaded.
    controller->applications().setApplicationVolume(bass, 0.7f);
    // Gives the waiting volume save time to run while this output is still the current one.
    harness.advance(200ms);

    switchTo("speakers");
    EXPECT_TRUE(controller->soundOptions().maximumVolumeEnabled());
    EXPECT_FLOAT_EQ(controller->soundOptions().maximumVolume(), 0.6f);
    EXPECT_TRUE(controller->soundOptions().volumeBoostEnabled());
    EXPECT_FLOAT_EQ(controller->soundOptions().volumeBoostGain(), 3);
    EXPECT_EQ(controller->equalizers().toneEqualizer().enabled(), equalizerOn);
    EXPECT_FLOAT_EQ(row(alto).volume(), 0.3f);
    EXPECT_FLOAT_EQ(row(bass).volume(), 0.6f);

    const DeviceAudioProfiles profiles = storedProfiles(*harness.settings);
    ASSERT_TRUE(profiles.contains("speakers") && profiles.contains("usb-dac"));
    EXPECT_FLOAT_EQ(profiles.at("usb-dac").applicationVolumes.at(bass), 0.7f);
    state = DeviceSettingsMemoryStore::load(*harness.settings);
    ASSERT_TRUE(state && state->devices.contains("usb-dac"));
    // The first visit stores the template, not the limit, boost and equaliser state that were live
    // on the speakers a moment before.
    EXPECT_EQ(state->devices.at("usb-dac"), DeviceSettingsSnapshot::systemDefault());

    // The live settings become the template only for outputs not listed yet.
    controller->deviceMemoryActions().setCurrentAudioSettingsAsDefault();
    state = DeviceSettingsMemoryStore::load(*harness.settings);
    ASSERT_TRUE(state);
    // The speakers are current, so their own entry holds the live settings and serves as the
    // expected new template below.
    const DeviceSettingsSnapshot live = state->snapshot("speakers");
    EXPECT_TRUE(live.boolValue(DeviceAudioSetting::maximumVolumeEnabled));
    EXPECT_EQ(state->snapshot("usb-dac"), DeviceSettingsSnapshot::systemDefault());
    // "display" was never current here, yet it does not follow the new template: the action must
    // leave an already listed output with its old values. Only an unlisted id such as "never-seen"
    // falls back to the new baseline.
    EXPECT_EQ(state->snapshot("display"), DeviceSettingsSnapshot::systemDefault());  // listed: kept
    EXPECT_EQ(state->snapshot("never-seen"), live);
    EXPECT_FALSE(controller->deviceMemory().audioSettingsAreCustomized("never-seen"));
    // Customised means different from the present template, not edited by the user. "usb-dac"
    // still holds the system defaults and counts as customised because the template has moved away
    // from them.
    EXPECT_TRUE(controller->deviceMemory().audioSettingsAreCustomized("usb-dac"));
}

// The way from 0.2 to 0.5 is long enough for a ramp. The profile must follow each observed step,
// so that memory and device agree even if the ramp is cut short.
TEST_F(DeviceMemoryOn, ResettingTheCurrentOutputRampsAndRemembersEveryStep) {
    ASSERT_FLOAT_EQ(controller->masterVolume().volume(), 0.2f);
    ASSERT_TRUE(controller->deviceMemoryActions().canResetDeviceMemory("speakers"));
    // Drops earlier calls, so the writes counted below belong to the reset alone.
    harness.hardware.clearCallLog();
    controller->deviceMemoryActions().resetDeviceMemory("speakers");
    // Checked before any time passes: application volumes jump to their default at once, and only
    // the master volume ramps.
    EXPECT_FLOAT_EQ(row(alto).volume(), 0.4f);
    EXPECT_FLOAT_EQ(*storedNumber(*harness.settings, "applicationVolumes", alto), 0.4f);

    const AudioObjectID speakers = harness.device("speakers");
    std::size_t checked = 0;
    // Forty steps of 20 ms watch 800 ms of simulated time, in which the ramp must also reach its
    // end at 0.5.
    for (int step = 0; step < 40; ++step) {
        harness.advance(20ms);
        const std::vector<float> writes = harness.volumeWrites(speakers);
        // A step without a new hardware write has nothing to compare. If several writes fall into
        // one step, the last one is what the profile must hold.
        if (writes.size() == checked) continue;
        checked = writes.size();
        EXPECT_FLOAT_EQ(storedProfiles(*harness.settings).at("speakers").volume, writes.back()) << "step " << step;
    }
    EXPECT_GT(checked, 5u);  // a ramp, not one write
    EXPECT_FLOAT_EQ(controller->masterVolume().volume(), 0.5f);
    EXPECT_FLOAT_EQ(*storedNumber(*harness.settings, "deviceVolumes", "speakers"), 0.5f);
}

// The counterpart of the ramp: from 0.4 the target is only 0.1 away, and the reset makes a single
// write. No time is advanced after the call, so the write and the stored profile must both be in
// place when it returns.
TEST_F(DeviceMemoryOn, ResettingTheCurrentOutputFromCloseByWritesAtOnce) {
    controller->masterVolume().setVolume(0.4f);
    // Lets the slider's own change settle before the log is cleared, so none of its writes can be
    // mistaken for the reset's.
    harness.advance(1s);
    ASSERT_FLOAT_EQ(controller->masterVolume().volume(), 0.4f);
    harness.hardware.clearCallLog();
    controller->deviceMemoryActions().resetDeviceMemory("speakers");
    EXPECT_EQ(harness.volumeWrites(harness.device("speakers")), std::vector<float>{0.5f});
    EXPECT_FLOAT_EQ(controller->masterVolume().volume(), 0.5f);
    EXPECT_FLOAT_EQ(storedProfiles(*harness.settings).at("speakers").volume, 0.5f);
}

// Alto plays on "usb-dac" while bass stays on the current speakers. The reset must reach alto's
// row, its live stored volume and the routed output's profile, and leave bass and the master
// volume alone.
TEST_F(DeviceMemoryOn, ResettingARoutedOutputResetsOnlyItsApplications) {
    controller->routes().setApplicationOutputDevice(alto, "usb-dac");
    harness.advance(500ms);
    controller->applications().setApplicationVolume(alto, 0.9f);
    controller->applications().setApplicationVolume(bass, 0.7f);
    harness.advance(200ms);
    ASSERT_EQ(controller->routes().applicationVolumeOwner(alto), "usb-dac");

    controller->deviceMemoryActions().resetDeviceMemory("usb-dac");
    EXPECT_FLOAT_EQ(row(alto).volume(), 0.4f);
    EXPECT_FLOAT_EQ(*storedNumber(*harness.settings, "applicationVolumes", alto), 0.4f);
    EXPECT_FLOAT_EQ(row(bass).volume(), 0.7f);
    EXPECT_FLOAT_EQ(*storedNumber(*harness.settings, "applicationVolumes", bass), 0.7f);
    // A routed output's level is kept with the independent outputs, not in the master volume,
    // which follows the current output. The exact comparison works because 0.5 has an exact float
    // form.
    EXPECT_EQ(controller->independentOutputs().volumes().at("usb-dac"), 0.5f);
    const DeviceAudioProfile dac = storedProfiles(*harness.settings).at("usb-dac");
    EXPECT_FLOAT_EQ(dac.volume, 0.5f);
    EXPECT_FLOAT_EQ(dac.applicationVolumes.at(alto), 0.4f);
    EXPECT_FLOAT_EQ(controller->masterVolume().volume(), 0.2f);  // the current output is untouched
    // Later passes must not bring back the 0.9 that alto had before the reset.
    harness.advance(2s);
    EXPECT_FLOAT_EQ(row(alto).volume(), 0.4f);
}

TEST_F(DeviceMemoryOn, TheListShowsTheRememberedOutputs) {
    const std::vector<DeviceMemoryListEntry> list = controller->deviceMemoryActions().deviceMemoryDevices();
    ASSERT_EQ(list.size(), 3u);  // the three listed outputs
    EXPECT_EQ(list[0].name, "Display");
    EXPECT_EQ(list[1].id, "speakers");
    // Matches the two applications, alto and bass, in the speakers' seeded profile.
    EXPECT_EQ(list[1].customApplicationCount, 2);
    EXPECT_EQ(list[1].connectionKind, DeviceMemoryConnectionKind::builtIn);
    // No preferred output is chosen in this fixture, so the label is the placeholder. Looking it
    // up through L10n keeps the check independent of the language in use.
    EXPECT_EQ(controller->deviceMemoryActions().preferredOutputDeviceLabel(), L10n::text("未指定"));

    // Names are remembered once; a pass with nothing new writes nothing.
    writes.clear();
    harness.advance(1s);
    EXPECT_TRUE(writeTimes("deviceMemoryKnownNames").empty());
    EXPECT_TRUE(writeTimes("deviceMemoryConnectionKinds").empty());
    // Shows that the quiet pass above had nothing to add because the names were already stored,
    // not because they are never written.
    const auto names = harness.settings->dictionaryValue("deviceMemoryKnownNames");
    ASSERT_TRUE(names);
    EXPECT_EQ(names->at("usb-dac").toString(), "USB DAC");
}

TEST_F(DeviceMemoryOn, RestoredVolumesGoToTheirOwnersAndLiveRowsWin) {
    controller->routes().setApplicationOutputDevice(alto, "usb-dac");
    harness.advance(500ms);
    // Passes restored volumes for one application without a row and one with. "test.gone" takes
    // its 0.25 and goes to the current output; bass ignores the restored 0.05 and keeps its row's
    // level. Alto is not in the map but is still saved, under the output it is routed to.
    controller->applications().saveApplicationSettings({{"test.gone", {.volume = 0.25f}}, {bass, {.volume = 0.05f}}});
    const DeviceAudioProfiles profiles = storedProfiles(*harness.settings);
    EXPECT_FLOAT_EQ(profiles.at("speakers").applicationVolumes.at("test.gone"), 0.25f);
    EXPECT_FLOAT_EQ(profiles.at("speakers").applicationVolumes.at(bass), row(bass).volume());
    EXPECT_FLOAT_EQ(profiles.at("speakers").volume, controller->masterVolume().volume());  // only the current output's master
    ASSERT_TRUE(profiles.contains("usb-dac"));
    EXPECT_FLOAT_EQ(profiles.at("usb-dac").applicationVolumes.at(alto), row(alto).volume());
    EXPECT_FALSE(profiles.at("usb-dac").applicationVolumes.contains(bass));
}

TEST_F(DeviceMemoryOn, AResetBaselineHoldsUntilTheStateDiffersFromIt) {
    // The speakers' profile is the baseline itself: a save of the same state writes nothing.
    DeviceAudioProfile baseline = storedProfiles(*harness.settings).at("speakers");
    // Copied from the live rows and master volume, so the baseline equals exactly what a save
    // would produce.
    baseline.applicationVolumes = {{alto, row(alto).volume()}, {bass, row(bass).volume()}};
    baseline.volume = controller->masterVolume().volume();
    // With the profile gone, the baseline alone stands for the speakers. Otherwise the saves below
    // could stay silent merely because the profile already matched.
    DeviceAudioProfileStore::write(*harness.settings, keys::deviceAudioProfiles, {});
    DeviceAudioProfileStore::write(*harness.settings, keys::deviceMemoryResetBaselines,
                                   {{"speakers", baseline}, {"usb-dac", DeviceAudioProfile{}}});
    // The seeding above writes the same two keys, so the record is emptied before the saves that
    // must write nothing.
    writes.clear();
    controller->liveDeviceSettings().saveCurrentDeviceVolume(controller->masterVolume().volume());
    controller->applications().saveApplicationSettings();
    EXPECT_TRUE(writeTimes("deviceAudioProfiles").empty());
    EXPECT_TRUE(writeTimes("deviceMemoryResetBaselines").empty());

    // Moving alto from 0.8 to 0.5 makes the state differ from the baseline. The save then stores a
    // profile and drops the speakers' baseline, while the one for "usb-dac" stays.
    controller->applications().setApplicationVolume(alto, 0.5f);
    controller->applications().saveApplicationSettings();
    EXPECT_FLOAT_EQ(storedProfiles(*harness.settings).at("speakers").applicationVolumes.at(alto), 0.5f);
    const auto baselines = DeviceAudioProfileStore::read(*harness.settings, keys::deviceMemoryResetBaselines);
    EXPECT_EQ(baselines, (DeviceAudioProfiles{{"usb-dac", DeviceAudioProfile{}}}));
}

TEST_F(DeviceMemoryOn, ARememberedSnapshotIsAppliedNormalisedAndOnlyOnce) {
    DeviceSettingsMemoryState state{DeviceSettingsSnapshot::systemDefault(), {}};
    DeviceSettingsSnapshot odd = DeviceSettingsSnapshot::systemDefault();
    // Neither 90 nor "loudest" survives being applied: they come out below as immediately and
    // name. The mute flag is valid and must pass unchanged, so one odd value does not discard the
    // whole snapshot.
    odd.set(DeviceAudioSetting::inactiveApplicationTimeout, CodableSetting::ofFloat(90));
    odd.set(DeviceAudioSetting::applicationSortMode, CodableSetting::ofString("loudest"));
    odd.set(DeviceAudioSetting::muteNewApplications, CodableSetting::ofBool(true));
    state.devices["usb-dac"] = odd;
    ASSERT_TRUE(DeviceSettingsMemoryStore::save(*harness.settings, state));
    // A live value unlike the template's: the sort mode reading name afterwards can only come from
    // the stored template, and the unchanged baseline shows that the live value did not replace
    // it.
    controller->applications().setApplicationSortMode(ApplicationSortMode::volume);  // memory still off: not remembered
    controller->deviceMemoryActions().setAudioSettingsMemoryEnabled(true);  // a template is stored: it stays
    EXPECT_EQ(controller->applications().applicationSortMode(), ApplicationSortMode::name);
    ASSERT_EQ(DeviceSettingsMemoryStore::load(*harness.settings)->baseline, state.baseline);

    switchTo("usb-dac");
    EXPECT_EQ(controller->applications().inactiveApplicationTimeout(), InactiveApplicationTimeout::immediately);
    EXPECT_EQ(controller->applications().applicationSortMode(), ApplicationSortMode::name);
    EXPECT_TRUE(controller->applications().muteNewApplications());
    // Applying a snapshot also writes the live setting to the store, not just the controller's
    // state.
    EXPECT_TRUE(harness.settings->boolValue("muteNewApplications").value_or(false));

    // Off, a change is not remembered; on again, the output's own settings come back.
    controller->deviceMemoryActions().setAudioSettingsMemoryEnabled(false);
    controller->applications().setMuteNewApplications(false);
    EXPECT_TRUE(DeviceSettingsMemoryStore::load(*harness.settings)->devices.at("usb-dac").boolValue(
        DeviceAudioSetting::muteNewApplications));
    controller->deviceMemoryActions().setAudioSettingsMemoryEnabled(true);
    // "usb-dac" is still the current output, so switching on loads its entry again and overrides
    // the false set in between.
    EXPECT_TRUE(controller->applications().muteNewApplications());

    // Restoring the live output to the template changes the live settings at once.
    controller->deviceMemoryActions().restoreDefaultAudioSettings("usb-dac");
    EXPECT_FALSE(controller->applications().muteNewApplications());
    EXPECT_FALSE(controller->deviceMemory().audioSettingsAreCustomized("usb-dac"));
}

// Where a routed output's profile starts when an application's volume first moves there: its own
// profile, else its reset baseline (then dropped), else its last volume, else full volume.
struct RoutedProfileStart {
    const char* name;
    DeviceAudioProfiles profiles;
    DeviceAudioProfiles baselines;
    SettingsValue::Dictionary deviceVolumes;
    float volume;
    // The row's volume on arrival: what the output remembers for it, else full.
    float applicationVolume;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the struct's namespace.
// Without it, a failing case would be printed as raw bytes.
void PrintTo(const RoutedProfileStart& c, std::ostream* os) { *os << c.name; }

class RoutedOutputProfile : public DeviceMemoryOn, public ::testing::WithParamInterface<RoutedProfileStart> {};

TEST_P(RoutedOutputProfile, StartsFromWhatTheOutputRemembers) {
    const RoutedProfileStart& c = GetParam();
    DeviceAudioProfiles profiles = storedProfiles(*harness.settings);
    // insert keeps existing keys, so the seeded speakers' profile stays and a case only adds its
    // own outputs.
    profiles.insert(c.profiles.begin(), c.profiles.end());
    DeviceAudioProfileStore::write(*harness.settings, keys::deviceAudioProfiles, profiles);
    DeviceAudioProfileStore::write(*harness.settings, keys::deviceMemoryResetBaselines, c.baselines);
    harness.settings->set("deviceVolumes", SettingsValue(c.deviceVolumes));

    // No time is advanced afterwards: the row's volume, the new profile and the dropped baseline
    // must all be in place when the route call returns.
    controller->routes().setApplicationOutputDevice(alto, "usb-dac");
    EXPECT_FLOAT_EQ(row(alto).volume(), c.applicationVolume);
    const DeviceAudioProfile dac = storedProfiles(*harness.settings).at("usb-dac");
    EXPECT_FLOAT_EQ(dac.volume, c.volume);
    // Compares the whole map, so bass, which stays on the speakers, must not slip into this
    // output's profile.
    EXPECT_EQ(dac.applicationVolumes, (std::map<std::string, float>{{alto, c.applicationVolume}}));
    const auto baselines = DeviceAudioProfileStore::read(*harness.settings, keys::deviceMemoryResetBaselines);
    EXPECT_FALSE(baselines && baselines->contains("usb-dac"));
}

DeviceAudioProfile profileOf(float volume, std::map<std::string, float> applicationVolumes = {}) {
    DeviceAudioProfile profile;
    profile.volume = volume;
    profile.applicationVolumes = std::move(applicationVolumes);
    return profile;
}

INSTANTIATE_TEST_SUITE_P(
    DeviceMemory, RoutedOutputProfile,
    ::testing::Values(RoutedProfileStart{"OwnProfile", {{"usb-dac", profileOf(0.3f, {{alto, 0.25f}})}}, {},
                                         {{"usb-dac", SettingsValue(0.9)}}, 0.3f, 0.25f},
                      RoutedProfileStart{"ResetBaseline", {}, {{"usb-dac", profileOf(0.45f)}},
                                         {{"usb-dac", SettingsValue(0.9)}}, 0.45f, 1.0f},
                      RoutedProfileStart{"LastVolume", {}, {}, {{"usb-dac", SettingsValue(0.55)}}, 0.55f, 1.0f},
                      RoutedProfileStart{"Nothing", {}, {}, {}, 1.0f, 1.0f}),
    [](const ::testing::TestParamInfo<RoutedProfileStart>& info) { return std::string(info.param.name); });

class DeviceMemoryOff : public ApplicationControl {
protected:
    DeviceMemoryOff()
        : ApplicationControl([](SettingsStore& settings) {
              rememberSpeakers(settings);
              // Must follow rememberSpeakers, which switches the memory on. The profile stays
              // stored, so the tests can show that existing data is left alone.
              settings.set("deviceMemoryMasterEnabled", SettingsValue(false));
          }) {}
};

TEST_F(DeviceMemoryOff, NothingIsRememberedLoadedOrReset) {
    // The raw bytes are kept, so even a rewrite that changed only the encoding would be noticed.
    const Bytes profiles = *harness.settings->dataValue("deviceAudioProfiles");
    EXPECT_FALSE(controller->deviceMemoryActions().canResetDeviceMemory("speakers"));
    EXPECT_FALSE(controller->deviceMemoryActions().canResetDeviceMemory("usb-dac"));
    controller->deviceMemoryActions().resetDeviceMemory("usb-dac");
    controller->applications().setApplicationVolume(alto, 0.3f);
    harness.advance(200ms);
    // Cleared after the slider's save has had its time, so only the two calls below are measured.
    writes.clear();
    controller->liveDeviceSettings().saveCurrentDeviceVolume(0.4f);
    controller->liveDeviceSettings().loadCurrentDeviceProfile();
    // The level is still tracked for the running session with the memory off; it just does not
    // reach the store.
    EXPECT_EQ(controller->independentOutputs().volumes().at("speakers"), 0.4f);
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(*harness.settings->dataValue("deviceAudioProfiles"), profiles);
    EXPECT_FALSE(harness.settings->contains("deviceVolumes") &&
                 storedNumber(*harness.settings, "deviceVolumes", "speakers") == std::optional<double>(0.4f));

    // Switched on, the next save remembers; switched off again, the last volume is kept first.
    controller->deviceMemoryActions().setDeviceMemoryMasterEnabled(true);
    // Differs from the 0.3 set while the memory was off, so the stored value must come from this
    // move.
    controller->applications().setApplicationVolume(alto, 0.35f);
    harness.advance(200ms);
    EXPECT_FLOAT_EQ(storedProfiles(*harness.settings).at("speakers").applicationVolumes.at(alto), 0.35f);
    controller->deviceMemoryActions().setDeviceMemoryMasterEnabled(false);
    // Switching off stores the current output's master volume first, so it is there although no
    // volume save was asked for.
    EXPECT_FLOAT_EQ(*storedNumber(*harness.settings, "deviceVolumes", "speakers"), controller->masterVolume().volume());
}

}  // namespace
}  // namespace tessaly
