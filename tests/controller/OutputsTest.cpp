// Routed outputs (volume, mute, limits, sound settings and processing), the sound options, and
// the roads of a lost and of an arriving output through the refresh, over the real engine and the
// simulated sound system.

#include "ControllerHarness.h"

#include "controller/components/sound/SoundOptions.h"
#include "controller/outputs/OutputDeviceCatalogue.h"
#include "controller/outputs/OutputDisconnectBehavior.h"
#include "engine/render/MixerState.h"
#include "model/devicememory/DeviceSettingsMemoryStore.h"
#include "model/routing/OutputReconnectRecovery.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace tessaly::test {
namespace {

using namespace std::chrono_literals;

// Speakers built in, wired headphones with a main volume control and mute, a display without any
// volume control; Alto and Bass play on the default output, the headphones.
WorldDefinition outputsWorld() {
    // Starts from the harness world with "hp" as the default output and replaces only its devices,
    // so the playing applications defined there are kept.
    WorldDefinition world = controllerWorld("hp");
    world.devices = {mainControlOutput("spk", "Speakers", transport::builtIn, 0.5f),
                     mainControlOutput("hp", "Headphones", transport::usb, 0.5f),
                     uncontrolledOutput("hdmi", "Display", transport::hdmi)};
    return world;
}

constexpr const char* alto = "test.alto";

// Lets a test plug in again, under the same UID, a device it removed earlier. The result refers
// into the world passed in, which must outlive it. An unknown UID is a mistake in the test itself,
// so it throws.
const DeviceDefinition& definition(const WorldDefinition& world, const std::string& uid) {
    for (const DeviceDefinition& device : world.devices) {
        if (device.uid == uid) return device;
    }
    throw std::logic_error("no device " + uid);
}

// Runs the whole controller over simulated hardware. The controller is null until start() is
// called, which leaves a test or a derived fixture room to change settings or devices that the
// start is meant to find.
class Outputs : public ::testing::Test {
protected:
    // world_ is declared before harness and so is ready when the harness is built from it. It is
    // also kept for definition(), which looks up devices to plug in again.
    explicit Outputs(WorldDefinition world = outputsWorld()) : world_(world), harness(world_) {}

    void start() {
        controller = &harness.started();
        // Simulated time runs on for a second so that the work set off by the start is done before
        // a test begins to count or measure.
        harness.advance(1s);
    }
    // The reference points into the controller's own list, so a test that goes on changing outputs
    // should take a copy. ADD_FAILURE lets the function run on, and the static empty device gives
    // it something valid to refer to.
    const AudioOutputDeviceInfo& listed(const std::string& uid) const {
        for (const AudioOutputDeviceInfo& device : controller->outputState().outputDevices()) {
            if (device.uid == uid) return device;
        }
        ADD_FAILURE() << "not listed: " << uid;
        static const AudioOutputDeviceInfo missing;
        return missing;
    }
    // Changes the volume as another program would, past the controller, which learns of it only
    // through the hardware's report or its own poll.
    void setDeviceVolume(const std::string& uid, float value) {
        harness.hardware.setExternalPropertyData(harness.device(uid), {selector::volumeScalar, scope::output, element::main},
                                                 PropertyValue(value));
    }
    // Reads the output's share of an application's gain from the engine's capture plan, apart from
    // the device's own volume. No real gain is negative, so -1 cannot pass for one.
    float applicationOutputVolume(const std::string& bundleID) const {
        for (const AudioBackendApplicationGain& gain : controller->bridge().capturePlan().gains()) {
            if (gain.bundleID == bundleID) return gain.outputVolume;
        }
        ADD_FAILURE() << "no gain for " << bundleID;
        return -1;
    }
    // Reads the master's target, the value it was set to, so no audio has to be rendered before a
    // change can be seen.
    float engineMaster() {
        return harness.bridge()->mixer().withState([](MixerState& state) { return state.master.target; });
    }
    // Renders before measuring, because fades move on with the audio and not with the test's
    // clock. The default of 100 cycles of 512 frames makes 51200 frames, a little over a second at
    // 48 kHz.
    float peakAfter(AudioObjectID device, int cycles = 100) {
        for (int i = 0; i < cycles; ++i) harness.hardware.renderCycle(device, 512);
        return harness.hardware.speakerOutput(device).peak();
    }
    // Counts from the call log, so it covers only what came after the last clearCallLog().
    std::size_t defaultOutputWrites() const {
        return harness.hardware.calls(AudioCall::setPropertyData, selector::defaultOutputDevice).size();
    }
    // Turns the device memory on as well and replaces everything remembered before.
    // storeMemory({}) therefore means a memory that is on but empty. It writes to the settings
    // directly and calls nothing on the controller.
    void storeMemory(const std::map<std::string, DeviceSettingsSnapshot>& devices) {
        write(*harness.settings, keys::audioSettingsMemoryEnabled, true);
        DeviceSettingsMemoryState state;
        state.devices = devices;
        ASSERT_TRUE(DeviceSettingsMemoryStore::save(*harness.settings, state));
    }

    WorldDefinition world_;
    ControllerHarness harness;
    AudioDeviceController* controller = nullptr;
};

// ---- Sound options

TEST_F(Outputs, SoundOptionSettersClampAndStoreTheLowerBoundForNaN) {
    start();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    controller->soundOptions().setChannelBalance(nan);
    EXPECT_EQ(controller->soundOptions().channelBalance(), -1.0f);
    EXPECT_EQ(harness.settings->doubleValue("channelBalance"), -1.0);
    controller->soundOptions().setChannelBalance(-3);
    EXPECT_EQ(controller->soundOptions().channelBalance(), -1.0f);

    struct Case {
        float input;
        float gain;
        float maximum;
    };
    // The first column goes to the gain, whose range is 1 to 4 here: 0.5 gives 1, 9 gives 4, and
    // infinity gives the lower bound 1, not 4. The last column is the result of the maximum set
    // further down, whose input is chosen by the row: 1.4 for 9 and infinity, 0.05 for 0.5 and NaN
    // for the NaN row.
    for (const Case& row : {Case{nan, 1, 0.1f}, Case{0.5f, 1, 0.1f}, Case{9, 4, 1.4f}, Case{INFINITY, 1, 1.4f}}) {
        SCOPED_TRACE(row.input);
        controller->soundOptions().setVolumeBoostEnabled(true);
        controller->soundOptions().setVolumeBoostGain(row.input);
        EXPECT_EQ(controller->soundOptions().volumeBoostGain(), row.gain);
        EXPECT_EQ(harness.settings->doubleValue("volumeBoostGain"), row.gain);
        // The gain goes back to 4 because the upper bound of the maximum depends on it: with less
        // boost 1.4 might be cut, and the rows would test the gain instead of the maximum.
        controller->soundOptions().setVolumeBoostGain(4);
        controller->soundOptions().setMaximumVolume(row.input == 9 || std::isinf(row.input) ? 1.4f : row.input == 0.5f ? 0.05f : nan);
        EXPECT_FLOAT_EQ(controller->soundOptions().maximumVolume(), row.maximum);
        EXPECT_FLOAT_EQ(static_cast<float>(*harness.settings->doubleValue("maximumVolume")), row.maximum);
    }
    // Without the boost the upper bound falls back to 1, so the same 1.4 that was kept above now
    // ends at 1.0.
    controller->soundOptions().setVolumeBoostEnabled(false);
    controller->soundOptions().setMaximumVolume(1.4f);
    EXPECT_EQ(controller->soundOptions().maximumVolume(), 1.0f);
}

// The controller re-applies what depends on an option when its setter says so: every setter says
// which option it stored, also when the value was already held; only a real change is announced to
// the views; a remembered output's values shown, or stored ones adopted, are no user's setting.
TEST(SoundOptionsComponent, EverySetterNamesItsOptionAndOnlyARealChangeIsAnnounced) {
    InMemorySettingsStore settings;
    SoundOptions options(settings);
    std::vector<SoundOption> named;
    int announced = 0;
    QObject::connect(&options, &SoundOptions::optionSet, [&](SoundOption option) { named.push_back(option); });
    QObject::connect(&options, &SoundOptionControls::changed, [&] { ++announced; });

    struct Case {
        SoundOption option;
        std::function<void(SoundOptionControls&)> set;
    };
    using O = SoundOption;
    // Each row sets a value that differs from the default, otherwise the first call would change
    // nothing and announced would stay 0. That is why the last four, on by default, are turned
    // off.
    const Case cases[] = {
        {O::volumeBoostEnabled, [](auto& o) { o.setVolumeBoostEnabled(true); }},
        {O::volumeBoostGain, [](auto& o) { o.setVolumeBoostGain(2); }},
        {O::maximumVolumeEnabled, [](auto& o) { o.setMaximumVolumeEnabled(true); }},
        {O::maximumVolume, [](auto& o) { o.setMaximumVolume(0.5f); }},
        {O::nightModeEnabled, [](auto& o) { o.setNightModeEnabled(true); }},
        {O::channelBalance, [](auto& o) { o.setChannelBalance(0.25f); }},
        {O::monoOutputEnabled, [](auto& o) { o.setMonoOutputEnabled(true); }},
        {O::swapChannelsEnabled, [](auto& o) { o.setSwapChannelsEnabled(true); }},
        {O::suddenChangeProtectionEnabled, [](auto& o) { o.setSuddenChangeProtectionEnabled(false); }},
        {O::deviceSwitchProtectionEnabled, [](auto& o) { o.setDeviceSwitchProtectionEnabled(false); }},
        {O::lifecycleTransitionEnabled, [](auto& o) { o.setLifecycleTransitionEnabled(false); }},
        {O::startupFadeInEnabled, [](auto& o) { o.setStartupFadeInEnabled(false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.option));
        named.clear();
        announced = 0;
        c.set(options);
        // The second call repeats a value already held: it must name the option again but must not
        // announce a change, hence two entries in named and a count of 1.
        c.set(options);
        EXPECT_EQ(named, (std::vector<SoundOption>{c.option, c.option}));
        EXPECT_EQ(announced, 1);
    }
    // The limit's upper bound follows the boost: 4x allows 150 %.
    options.setVolumeBoostGain(4);
    // 9 lies far above the range, so what remains is the bound itself. The check after it makes
    // sure that this bound was really raised above 1 by the boost.
    options.setMaximumVolume(9);
    EXPECT_FLOAT_EQ(options.maximumVolume(), options.maximumVolumeSettingUpperBound());
    EXPECT_GT(options.maximumVolumeSettingUpperBound(), 1.0f);

    named.clear();
    options.show(DeviceSettingsSnapshot::systemDefault());
    EXPECT_TRUE(named.empty());
}

TEST_F(Outputs, TurningTheMaximumOnLowersTheMasterAtOnceAndOffLeavesIt) {
    start();
    ASSERT_TRUE(controller->outputState().supportsNativeVolume());
    controller->soundOptions().setMaximumVolume(0.3f);
    EXPECT_NEAR(controller->masterVolume().volume(), 0.5f, 1e-4);  // the limit is off
    // Setting the limit only stored it; turning it on applies it. The master stands at 0.5 > 0.3
    // and is pulled down, and because the output has native volume the device follows. The 0.5 is
    // not kept for later, so turning the limit off restores nothing.
    controller->soundOptions().setMaximumVolumeEnabled(true);
    EXPECT_NEAR(controller->masterVolume().volume(), 0.3f, 1e-4);
    EXPECT_NEAR(harness.deviceVolume(harness.device("hp")), 0.3f, 1e-4);
    controller->soundOptions().setMaximumVolumeEnabled(false);
    EXPECT_NEAR(controller->masterVolume().volume(), 0.3f, 1e-4);
}

TEST_F(Outputs, HotKeyExclusionsAreStoredSortedAndArrivalChoiceDropsAPendingSwitch) {
    start();
    controller->hotKeyCycle().setOutputDeviceIncludedInHotKeyCycle("spk", false);
    controller->hotKeyCycle().setOutputDeviceIncludedInHotKeyCycle("hdmi", false);
    // Excluding "hdmi" twice must not store it twice, and including an output that was never
    // excluded must change nothing. The two that remain are stored sorted, not in the order they
    // were excluded.
    controller->hotKeyCycle().setOutputDeviceIncludedInHotKeyCycle("hdmi", false);
    controller->hotKeyCycle().setOutputDeviceIncludedInHotKeyCycle("nothing", true);
    EXPECT_EQ(harness.settings->stringArrayValue("excludedHotKeyOutputDeviceUIDs"), (std::vector<std::string>{"hdmi", "spk"}));

    controller->outputPreferences().setPreferredOutputDeviceUID("spk");
    EXPECT_EQ(harness.settings->stringValue("preferredOutputDeviceUID"), "spk");
    controller->outputPreferences().setPreferredOutputDeviceUID(std::nullopt);
    EXPECT_FALSE(harness.settings->contains("preferredOutputDeviceUID"));
    controller->outputPreferences().setOutputArrivalBehavior(OutputArrivalBehavior::newDevice);
    EXPECT_EQ(harness.settings->stringValue("outputArrivalBehavior"), "newDevice");
}

TEST_F(Outputs, DefaultDeviceVolumeIgnoresNonFiniteValuesClampsAndStoresWithoutTouchingAnyOutput) {
    start();
    const float before = harness.deviceVolume(harness.device("hp"));
    const std::size_t volumeWrites = harness.hardware.calls(AudioCall::setPropertyData, selector::volumeScalar).size();
    struct Case {
        float input;
        float stored;
    };
    // The three non-finite rows come first and must leave this 0.4 in place. The later rows are
    // finite: 1.7 is cut to 1, -0.2 to 0, and 0.125 is kept exactly.
    controller->outputPreferences().setDefaultDeviceVolume(0.4f);
    for (const Case& row : {Case{std::numeric_limits<float>::quiet_NaN(), 0.4f}, Case{INFINITY, 0.4f}, Case{-INFINITY, 0.4f},
                            Case{1.7f, 1}, Case{-0.2f, 0}, Case{0.125f, 0.125f}}) {
        SCOPED_TRACE(row.input);
        controller->outputPreferences().setDefaultDeviceVolume(row.input);
        EXPECT_EQ(controller->outputPreferences().defaultDeviceVolume(), row.stored);
        EXPECT_FLOAT_EQ(static_cast<float>(*harness.settings->doubleValue("defaultDeviceVolume")), row.stored);
    }
    EXPECT_EQ(harness.deviceVolume(harness.device("hp")), before);
    EXPECT_EQ(harness.hardware.calls(AudioCall::setPropertyData, selector::volumeScalar).size(), volumeWrites);
    EXPECT_EQ(controller->outputState().deviceName(), "Headphones");
}

TEST(OutputArrivalChoice, AnUnknownStoredChoiceWithoutTheFormerSwitchReadsAsCurrentDevice) {
    SettingsStore settings;
    settings.set("outputArrivalBehavior", "xyz");
    EXPECT_EQ(OutputArrivalBehaviors::current(settings), OutputArrivalBehavior::currentDevice);
    // A text that is no known choice is skipped and the older on/off switch decides: absent it
    // means currentDevice, on it means defaultDevice.
    settings.set("automaticDeviceSwitchEnabled", true);
    EXPECT_EQ(OutputArrivalBehaviors::current(settings), OutputArrivalBehavior::defaultDevice);

    ControllerHarness harness;
    harness.settings->set("outputArrivalBehavior", "xyz");
    EXPECT_EQ(harness.make().outputPreferences().outputArrivalBehavior(), OutputArrivalBehavior::currentDevice);
}

TEST(OutputDisconnectChoice, AMissingOrUnknownChoiceReadsAsWait) {
    SettingsStore settings;
    EXPECT_EQ(OutputDisconnectBehaviors::current(settings), OutputDisconnectBehavior::wait);
    settings.set("audioDriverKitDisconnectBehavior", "sideways");
    EXPECT_EQ(OutputDisconnectBehaviors::current(settings), OutputDisconnectBehavior::wait);
    settings.set("audioDriverKitDisconnectBehavior", "previous");
    EXPECT_EQ(OutputDisconnectBehaviors::current(settings), OutputDisconnectBehavior::previous);
}

TEST_F(Outputs, TheFormerBuiltInFallbackBecomesThePreferredOutputOnce) {
    // Has to be set before start(), because the start is what carries it over. It becomes "spk",
    // the built-in output, as the preferred one, and a flag is stored so that this happens once.
    harness.settings->set("audioDriverKitDisconnectBehavior", "builtIn");
    start();
    EXPECT_EQ(controller->outputPreferences().preferredOutputDeviceUID(), std::optional<std::string>("spk"));
    EXPECT_EQ(harness.settings->stringValue("preferredOutputDeviceUID"), "spk");
    EXPECT_TRUE(harness.settings->boolForKey("defaultOutputSelectionMigrated"));
    EXPECT_EQ(controller->outputRoads().effectiveDefaultOutput()->uid, "spk");
}

TEST_F(Outputs, EffectiveDefaultOutputIsThePreferredOneWhileListedElseTheBuiltIn) {
    start();
    EXPECT_EQ(controller->outputRoads().effectiveDefaultOutput()->uid, "spk");
    controller->outputPreferences().setPreferredOutputDeviceUID("hdmi");
    EXPECT_EQ(controller->outputRoads().effectiveDefaultOutput()->uid, "hdmi");
    // No listed output has this UID, so the choice is passed over and the built-in "spk" is used
    // instead.
    controller->outputPreferences().setPreferredOutputDeviceUID("gone");
    EXPECT_EQ(controller->outputRoads().effectiveDefaultOutput()->uid, "spk");
}

// ---- Volume and mute of routed outputs

class RoutedOutputs : public Outputs {
protected:
    // Sends Alto to the speakers while the system stays on the headphones. That makes "spk" an
    // independent output with its own volume and mute, and leaves Bass on the default output.
    void SetUp() override {
        start();
        controller->routes().setApplicationOutputDevice(alto, "spk");
        harness.settle();
        ASSERT_EQ(controller->outputState().independentOutputDevices().size(), 1u);
    }
};

TEST_F(RoutedOutputs, ASuddenRiseOfANativeOutputIsStepped22TimesAndAFallIsWrittenAtOnce) {
    const AudioObjectID spk = harness.device("spk");
    setDeviceVolume("spk", 0.2f);
    harness.hardware.clearCallLog();

    controller->independentOutputs().changeVolume("spk", 0.5f);
    harness.settle();
    std::vector<AudioCallRecord> writes;
    // Fifty steps of 10 ms cover 500 ms. The ramp needs less: 22 writes 20 ms apart lie 21 * 20 =
    // 420 ms from first to last. Settling after each small step lets the work that step triggered
    // run before the time moves on.
    for (int i = 0; i < 50; ++i) {
        harness.scheduler.advance(10ms);
        harness.settle();
    }
    for (const AudioCallRecord& call : harness.hardware.calls(AudioCall::setPropertyData, selector::volumeScalar)) {
        // The log holds the writes to every device, so those to other outputs are left out of the
        // count.
        if (call.object == spk) writes.push_back(call);
    }
    ASSERT_EQ(writes.size(), 22u);
    // The rise of 0.3 is split evenly: 0.3 / 22 is about 0.0136, so the first write is about
    // 0.2136 and the last is the target itself.
    EXPECT_NEAR(std::get<float>(*writes.front().value), 0.2f + 0.3f / 22, 1e-5);
    EXPECT_NEAR(std::get<float>(*writes.back().value), 0.5f, 1e-5);
    for (std::size_t i = 1; i < writes.size(); ++i) EXPECT_EQ(writes[i].time - writes[i - 1].time, 20ms);
    EXPECT_NEAR(controller->independentOutputs().volumes().at("spk"), 0.5f, 1e-5);
    EXPECT_FALSE(controller->independentOutputs().volumeRampRunning("spk"));

    setDeviceVolume("spk", 0.8f);
    harness.hardware.clearCallLog();
    // A fall carries no risk of a sudden loud sound, so 0.8 to 0.1 is a single write with no steps
    // between.
    controller->independentOutputs().changeVolume("spk", 0.1f);
    harness.advance(100ms);
    EXPECT_EQ(harness.volumeWrites(spk), (std::vector<float>{0.1f}));
}

TEST_F(RoutedOutputs, MutingLeavesTheDeviceAloneAndSilencesItsApplicationsInTheEngine) {
    const AudioObjectID spk = harness.device("spk");
    EXPECT_EQ(applicationOutputVolume(alto), 1.0f);
    harness.hardware.clearCallLog();

    controller->independentOutputs().toggleMute("spk");
    harness.settle();
    EXPECT_TRUE(controller->independentOutputs().isMuted("spk"));
    EXPECT_EQ(applicationOutputVolume(alto), 0.0f);
    // No property at all may be written to the speakers. The mute consists only of the gain of 0
    // for the applications routed there, and is stored under the output's UID.
    for (const AudioCallRecord& call : harness.hardware.calls(AudioCall::setPropertyData)) EXPECT_NE(call.object, spk);
    EXPECT_EQ(harness.settings->object("independentOutputMuted"), SettingsValue(SettingsValue::Dictionary{{"spk", true}}));
    EXPECT_LT(peakAfter(spk), 1e-5f);

    // Setting a volume unmutes.
    controller->independentOutputs().changeVolume("spk", 0.4f);
    EXPECT_FALSE(controller->independentOutputs().isMuted("spk"));
    EXPECT_EQ(applicationOutputVolume(alto), 1.0f);
}

TEST_F(RoutedOutputs, ASoftwareOutputHasItsOwnGainFromTheDeviceMemory) {
    controller->routes().setApplicationOutputDevice(alto, "hdmi");
    harness.settle();
    const AudioOutputDeviceInfo hdmi = listed("hdmi");
    ASSERT_FALSE(hdmi.supportsNativeVolume);
    EXPECT_EQ(controller->independentOutputs().outputVolume(hdmi), 1.0f);
    // Turning the memory on is not enough to change the level: with nothing remembered for "hdmi"
    // the gain stays at 1.
    write(*harness.settings, keys::deviceMemoryMasterEnabled, true);
    EXPECT_EQ(controller->independentOutputs().outputVolume(hdmi), 1.0f);
    // Written straight to the settings without telling the controller. Both the shown volume and
    // the gain in the capture plan follow, so the remembered level is looked up when it is asked
    // for.
    harness.settings->set("deviceVolumes", SettingsValue::Dictionary{{"hdmi", 0.3}});
    EXPECT_FLOAT_EQ(controller->independentOutputs().outputVolume(hdmi), 0.3f);
    EXPECT_FLOAT_EQ(applicationOutputVolume(alto), 0.3f);

    controller->independentOutputs().changeVolume("hdmi", 0.6f);
    EXPECT_FLOAT_EQ(applicationOutputVolume(alto), 0.6f);
    // The volume is a float that was widened to a double when stored, so it is compared with 0.6f
    // widened the same way; the double 0.6 is a slightly different number.
    EXPECT_EQ(harness.settings->dictionaryValue("deviceVolumes")->at("hdmi").toDouble(), std::optional<double>(0.6f));
}

TEST_F(RoutedOutputs, ASoftwareOutputAboveItsRememberedLimitIsPulledDown) {
    controller->routes().setApplicationOutputDevice(alto, "hdmi");
    harness.settle();
    write(*harness.settings, keys::deviceMemoryMasterEnabled, true);
    controller->independentOutputs().changeVolume("hdmi", 0.8f);
    DeviceSettingsSnapshot limited = DeviceSettingsSnapshot::systemDefault();
    limited.set(DeviceAudioSetting::maximumVolumeEnabled, CodableSetting::ofBool(true));
    limited.set(DeviceAudioSetting::maximumVolume, CodableSetting::ofFloat(0.5f));
    // The memory is written past the controller, so the 0.8 stays until enforceVolumeLimits() is
    // called. That call brings it to 0.5 and stores the new level too. The 0.3 set afterwards lies
    // below the limit and is not raised to it.
    storeMemory({{"hdmi", limited}});
    controller->independentOutputs().enforceVolumeLimits();
    EXPECT_FLOAT_EQ(controller->independentOutputs().volumes().at("hdmi"), 0.5f);
    EXPECT_EQ(harness.settings->dictionaryValue("deviceVolumes")->at("hdmi").toDouble(), std::optional<double>(0.5f));
    controller->independentOutputs().changeVolume("hdmi", 0.3f);
    controller->independentOutputs().enforceVolumeLimits();
    EXPECT_FLOAT_EQ(controller->independentOutputs().volumes().at("hdmi"), 0.3f);
}

TEST_F(RoutedOutputs, NonFiniteVolumesAndOutputsThatAreNotRoutedAreIgnored) {
    harness.hardware.clearCallLog();
    controller->independentOutputs().changeVolume("spk", std::numeric_limits<float>::quiet_NaN());
    controller->independentOutputs().changeVolume("spk", INFINITY);
    // No application is routed to "hdmi" in this fixture, so it is not an independent output and
    // has neither volume nor mute to change.
    controller->independentOutputs().changeVolume("hdmi", 0.3f);
    controller->independentOutputs().toggleMute("hdmi");
    // A ramp writes over time, so the check waits 100 ms; a wrongly started one would have shown
    // itself by then.
    harness.advance(100ms);
    EXPECT_TRUE(harness.hardware.calls(AudioCall::setPropertyData, selector::volumeScalar).empty());
    EXPECT_FALSE(controller->independentOutputs().isMuted("hdmi"));
}

// With a boost gain of 4 the limit can go up to 1.5, and the slider expresses it as a share of
// that: 1.5 / 1.5 = 1 and 0.75 / 1.5 = 0.5. A limit that is off leaves the whole slider free,
// whatever maximum is stored.
struct SliderCase {
    const char* name;
    bool maximumEnabled;
    float maximum;
    float expected;
};

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SliderMaximum : public RoutedOutputs, public ::testing::WithParamInterface<SliderCase> {};

TEST_P(SliderMaximum, IsTheOutputsOwnLimitInBoostedUnits) {
    DeviceSettingsSnapshot snapshot = DeviceSettingsSnapshot::systemDefault();
    snapshot.set(DeviceAudioSetting::volumeBoostEnabled, CodableSetting::ofBool(true));
    snapshot.set(DeviceAudioSetting::volumeBoostGain, CodableSetting::ofFloat(4));
    snapshot.set(DeviceAudioSetting::maximumVolumeEnabled, CodableSetting::ofBool(GetParam().maximumEnabled));
    snapshot.set(DeviceAudioSetting::maximumVolume, CodableSetting::ofFloat(GetParam().maximum));
    storeMemory({{"spk", snapshot}});
    EXPECT_FLOAT_EQ(controller->independentOutputs().volumeSliderMaximum(listed("spk")), GetParam().expected);
}

// The names become part of the test names, where GoogleTest takes only letters, digits and
// underscores, hence "limit1_5" and not "limit1.5".
INSTANTIATE_TEST_SUITE_P(Outputs, SliderMaximum,
                         ::testing::Values(SliderCase{"limit1_5", true, 1.5f, 1.0f}, SliderCase{"limit0_75", true, 0.75f, 0.5f},
                                           SliderCase{"limitOff", false, 0.75f, 1.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RoutedOutputs, LoweringAnOutputsRememberedLimitPullsItsVolumeDown) {
    setDeviceVolume("spk", 0.9f);
    storeMemory({});
    DeviceSettingsSnapshot snapshot = DeviceSettingsSnapshot::systemDefault();
    snapshot.set(DeviceAudioSetting::maximumVolumeEnabled, CodableSetting::ofBool(true));
    storeMemory({{"spk", snapshot}});
    harness.hardware.clearCallLog();
    // With the memory on, the setting goes into what is remembered for this output and is applied
    // at once: the device falls from 0.9 to 0.6 with no call to enforceVolumeLimits().
    controller->independentOutputs().setSoundSetting(DeviceAudioSetting::maximumVolume, CodableSetting::ofFloat(0.6f), listed("spk"));
    EXPECT_NEAR(harness.deviceVolume(harness.device("spk")), 0.6f, 1e-5);
    // The device mute is left alone.
    EXPECT_TRUE(harness.hardware.calls(AudioCall::setPropertyData, selector::mute).empty());
}

// The report of a rise elsewhere writes nothing back; the next tick of the poll reads the reported
// output and pulls it down to its limit.
TEST_F(RoutedOutputs, AnOutputRaisedElsewhereAboveItsLimitIsPulledDownByTheNextTick) {
    const AudioObjectID spk = harness.device("spk");
    setDeviceVolume("spk", 0.4f);
    DeviceSettingsSnapshot snapshot = DeviceSettingsSnapshot::systemDefault();
    snapshot.set(DeviceAudioSetting::maximumVolumeEnabled, CodableSetting::ofBool(true));
    storeMemory({{"spk", snapshot}});
    controller->independentOutputs().setSoundSetting(DeviceAudioSetting::maximumVolume, CodableSetting::ofFloat(0.6f), listed("spk"));
    // The limit of 0.6 lies above the current 0.4. A second passes to show that neither setting it
    // nor the poll lifts the volume up to the limit.
    harness.advance(1s);
    ASSERT_NEAR(harness.deviceVolume(spk), 0.4f, 1e-5);

    setDeviceVolume("spk", 0.9f);
    harness.settle();
    EXPECT_NEAR(harness.deviceVolume(spk), 0.9f, 1e-5) << "the report alone writes nothing";
    harness.advance(1s);
    EXPECT_NEAR(harness.deviceVolume(spk), 0.6f, 1e-5);
}

TEST_F(RoutedOutputs, AnOutputsOwnNightModeChangesOnlyItsRoutedConfiguration) {
    // Gives a second routed output beside "spk", so the test can show that a setting for one
    // leaves the other's configuration as it was.
    controller->routes().setApplicationOutputDevice("test.bass", "hdmi");
    harness.settle();
    // Turns the memory on with nothing remembered. Separate configurations for routed outputs
    // depend on it; with the memory off there are none at all.
    storeMemory({});
    const OutputProcessingConfiguration before = controller->bridge().outputProcessingConfiguration();
    ASSERT_TRUE(before.routedConfigurations);
    ASSERT_EQ(before.routedConfigurations->size(), 2u);

    controller->independentOutputs().setSoundSetting(DeviceAudioSetting::nightModeEnabled, CodableSetting::ofBool(true), listed("spk"));
    const OutputProcessingConfiguration after = controller->bridge().outputProcessingConfiguration();
    // The routed configurations are keyed by the device id written as decimal text, not by the
    // UID.
    const std::string spk = std::to_string(harness.device("spk"));
    const std::string hdmi = std::to_string(harness.device("hdmi"));
    EXPECT_TRUE(after.routedConfigurations->at(spk).nightModeEnabled);
    EXPECT_EQ(after.routedConfigurations->at(hdmi), before.routedConfigurations->at(hdmi));
    // Puts the old routed part into a copy of the new configuration and compares the whole. Any
    // difference outside the routed part fails the test, without naming each field here.
    OutputProcessingConfiguration current = after;
    current.routedConfigurations = before.routedConfigurations;
    EXPECT_EQ(current, before);
    EXPECT_FALSE(controller->soundOptions().nightModeEnabled());
    EXPECT_FALSE(harness.settings->boolForKey("nightModeEnabled"));
}

TEST_F(RoutedOutputs, WithTheMemoryOffAnOutputsSettingGoesToTheGlobalSetterOfItsKind) {
    const AudioOutputDeviceInfo spk = listed("spk");
    // Night mode is a yes or no, so a float 1 is not taken for "on" but dropped. The start-up fade
    // stays on although its value is of the right kind: this road does not reach that option.
    controller->independentOutputs().setSoundSetting(DeviceAudioSetting::nightModeEnabled, CodableSetting::ofFloat(1), spk);
    controller->independentOutputs().setSoundSetting(DeviceAudioSetting::startupFadeInEnabled, CodableSetting::ofBool(false), spk);
    EXPECT_FALSE(controller->soundOptions().nightModeEnabled());
    EXPECT_TRUE(controller->soundOptions().startupFadeInEnabled());
    controller->independentOutputs().setSoundSetting(DeviceAudioSetting::nightModeEnabled, CodableSetting::ofBool(true), spk);
    EXPECT_TRUE(controller->soundOptions().nightModeEnabled());
    // Turning night mode on through the output changed the one global option, because without the
    // memory no output has a configuration of its own.
    EXPECT_FALSE(controller->bridge().outputProcessingConfiguration().routedConfigurations.has_value());
}

TEST_F(RoutedOutputs, AnOutputsOwnEqualiserStartsFromItsMemoryAndWritesBack) {
    // With the memory off no separate store is made: the very same object as the global equaliser
    // is returned, so an edit through it applies everywhere.
    EXPECT_EQ(&controller->equalizers().independentEqualizer(listed("spk")), &controller->equalizers().toneEqualizer());
    DeviceSettingsSnapshot remembered = DeviceSettingsSnapshot::systemDefault();
    remembered.tone.enabled = true;
    storeMemory({{"spk", remembered}});
    ToneEqualizerStore& store = controller->equalizers().independentEqualizer(listed("spk"));
    EXPECT_NE(&store, &controller->equalizers().toneEqualizer());
    EXPECT_TRUE(store.enabled());
    // Asking again gives the same store, so an edit made through one reference is seen through the
    // other.
    EXPECT_EQ(&controller->equalizers().independentEqualizer(listed("spk")), &store);

    store.setEnabled(false);
    EXPECT_FALSE(DeviceSettingsMemoryStore::load(*harness.settings)->snapshot("spk").tone.enabled);
    EXPECT_FALSE(controller->equalizers().toneEqualizer().enabled() && !remembered.tone.enabled);

    // A routed application takes its tone from its output's equaliser.
    store.setEnabled(true);
    store.editGlobalTone(ToneParameters::withBassAndTreble(6, 0));
    const ToneParameters routedTone = store.effectiveTone(alto);
    ASSERT_NE(routedTone, ToneParameters::flat());
    // Goes through every captured application: Alto has to carry the tone of its output's
    // equaliser, the others that of the global one. The check for a tone that is not flat makes
    // sure the two can be told apart.
    for (const ApplicationTapConfiguration& configuration : controller->bridge().capturePlan().tapConfigurations()) {
        EXPECT_EQ(configuration.tone, configuration.bundleID == alto ? routedTone : controller->equalizers().toneEqualizer().effectiveTone(configuration.bundleID));
    }
    // Leaves the remembered state at off while the route still exists. If the store wrote once
    // more after the route is gone, the on set below would show up in the memory.
    store.setEnabled(false);

    // Once nothing is routed there, its edits are not saved.
    controller->routes().setApplicationOutputDevice(alto, std::nullopt);
    store.setEnabled(true);
    EXPECT_FALSE(DeviceSettingsMemoryStore::load(*harness.settings)->snapshot("spk").tone.enabled);
}

// ---- A lost output

class LostOutput : public Outputs {
protected:
    // The headphones must be the current output and audible before they are lost; otherwise the
    // silence checked later would prove nothing.
    void SetUp() override {
        start();
        ASSERT_EQ(controller->outputState().currentDeviceUID(), std::optional<std::string>("hp"));
        ASSERT_GT(peakAfter(harness.device("hp")), 0.01f);
        harness.hardware.clearCallLog();
    }
    // The headphones are pulled, the system moves to the speakers, and time runs on to the end of
    // the refresh pass that finds the loss.
    void unplug() {
        ASSERT_EQ(harness.hardware.removeOutputDevice(harness.device("hp")), status::ok);
        // The simulated system falls back to the speakers by itself as soon as the default output
        // is removed, without a write by the controller.
        ASSERT_EQ(harness.hardware.deviceID("spk"), *OutputDeviceCatalogue::defaultOutputDevice(harness.hardware));
        // Runs at most 100 steps of 5 ms, half a second, and stops at the first step where the
        // loss is known. The tests thus see the state right after that pass and not after later
        // ones have moved on.
        for (int step = 0; step < 100 && !controller->outputLoss().lostOutputUID(); ++step) harness.advance(5ms);
        ASSERT_EQ(controller->outputLoss().lostOutputUID(), std::optional<std::string>("hp"));
    }
    // Reads the stored record of the output to return to. Nothing comes back when no record is
    // stored, which is how the tests see that the wait has ended.
    std::optional<OutputReconnectRecovery::State> intent() const {
        const std::optional<Bytes> stored = harness.settings->dataValue("pendingOutputReconnect");
        if (!stored) return std::nullopt;
        return OutputReconnectRecovery::State::decode(std::string(stored->begin(), stored->end()));
    }
};

TEST_F(LostOutput, WaitingSilencesEverythingAndTheReturnedOutputPlaysAgain) {
    const AudioObjectID spk = harness.device("spk");
    // Holding the old bridge keeps it alive, so the bridge built later cannot end up at the same
    // address and be taken for this one.
    const std::shared_ptr<ProcessTapAudioBridge> bridge = harness.bridge();
    unplug();

    EXPECT_NE(controller->outputLoss().disconnectSilencer().tapID(), 0u);
    EXPECT_EQ(harness.bridge(), bridge);
    // Two things keep the silence: the silencer's tap and the engine's own master at 0. Neither
    // stands in for the other, as the test with the failing tap shows.
    EXPECT_EQ(engineMaster(), 0.0f);
    EXPECT_EQ(controller->outputLoss().fallbackStatus(), std::optional<std::string>("等待音频设备"));
    EXPECT_EQ(defaultOutputWrites(), 0u);
    ASSERT_TRUE(intent());
    EXPECT_EQ(intent()->originalUID, "hp");
    EXPECT_EQ(intent()->fallbackUID, std::optional<std::string>("spk"));
    const std::optional<Bytes> stored = harness.settings->dataValue("pendingOutputReconnect");
    // Without a temporary output the field is left out of the stored text altogether instead of
    // being written as empty.
    EXPECT_EQ(std::string(stored->begin(), stored->end()).find("softwareUID"), std::string::npos);
    EXPECT_LT(peakAfter(spk), 1e-5f);
    // The system itself has moved to the speakers, so staying silent there is lasting work and not
    // a single step. Three more seconds of passes must neither let sound through nor switch the
    // output.
    harness.advance(3s);
    EXPECT_LT(peakAfter(spk), 1e-5f);
    EXPECT_EQ(defaultOutputWrites(), 0u);

    // The returning device may get a new id under the old UID, so from here on the checks use the
    // id that was handed back.
    const auto returned = harness.hardware.addOutputDevice(definition(world_, "hp"));
    ASSERT_TRUE(returned.ok());
    harness.advance(300ms);
    EXPECT_EQ(OutputDeviceCatalogue::defaultOutputDevice(harness.hardware), std::optional(returned.value));
    // The old bridge was tied to the device that went away. The return is complete only when
    // another bridge plays on the new id, the stored record is gone and the silencer has let go.
    ASSERT_NE(harness.bridge(), bridge);
    EXPECT_EQ(harness.bridge()->outputDeviceID(), returned.value);
    EXPECT_FALSE(intent());
    EXPECT_FALSE(controller->outputLoss().disconnectSilencer().isActive());
    EXPECT_FALSE(controller->outputLoss().lostOutputUID());
    EXPECT_LT(peakAfter(spk), 1e-5f);
    EXPECT_GT(peakAfter(returned.value), 0.01f);  // past its fade-in
}

// While the lost output is waited for in silence its remembered volume cannot be reset: the reset
// would write a level into the silence. Once the output is back, it can.
TEST_F(LostOutput, TheOutputWaitedForKeepsItsMemoryUntilItReturns) {
    controller->deviceMemoryActions().setDeviceMemoryMasterEnabled(true);
    unplug();
    ASSERT_TRUE(controller->outputLoss().disconnectSilencer().isActive());
    // The state still names "hp" while it is unplugged, and does so again after its return. The
    // refusal therefore comes from the silence and not from the UID being unknown.
    ASSERT_EQ(controller->outputState().currentOutputUID(), std::optional<std::string>("hp"));
    EXPECT_FALSE(controller->deviceMemoryActions().canResetDeviceMemory("hp"));

    ASSERT_TRUE(harness.hardware.addOutputDevice(definition(world_, "hp")).ok());
    harness.advance(300ms);
    ASSERT_FALSE(controller->outputLoss().disconnectSilencer().isActive());
    ASSERT_EQ(controller->outputState().currentOutputUID(), std::optional<std::string>("hp"));
    EXPECT_TRUE(controller->deviceMemoryActions().canResetDeviceMemory("hp"));
}

TEST_F(LostOutput, ASilencerThatCannotStartStillMutesTheEngineAndTheNextPassRetries) {
    // Exactly one failure, so the first attempt to make the tap fails and the next pass succeeds.
    // In between the engine's master is already at 0, which does not depend on the tap.
    harness.hardware.failNextCalls({AudioCall::createProcessTap}, 1, status::badObject);
    unplug();
    EXPECT_EQ(controller->outputLoss().disconnectSilencer().tapID(), 0u);
    EXPECT_EQ(engineMaster(), 0.0f);
    EXPECT_EQ(controller->outputLoss().fallbackStatus(), std::optional<std::string>("等待音频设备"));
    ASSERT_TRUE(controller->errorMessage());
    // "!obj" is the four-character form of the status badObject, so the message shows the system's
    // own error.
    EXPECT_NE(controller->errorMessage()->find("!obj"), std::string::npos);
    EXPECT_EQ(defaultOutputWrites(), 0u);

    harness.advance(1s);
    EXPECT_NE(controller->outputLoss().disconnectSilencer().tapID(), 0u);
    EXPECT_EQ(engineMaster(), 0.0f);
}

TEST_F(LostOutput, ThePreviousChoiceMovesToTheFormerOutputAndSaysSo) {
    // Set after the start, so the choice is read from the settings when the loss is handled and
    // not held from the start.
    harness.settings->set("audioDriverKitDisconnectBehavior", "previous");
    harness.settings->set("audioDriverKitHistoryPreviousUID", "hdmi");
    unplug();
    harness.advance(2s);
    const AudioObjectID hdmi = harness.device("hdmi");
    EXPECT_EQ(OutputDeviceCatalogue::defaultOutputDevice(harness.hardware), std::optional(hdmi));
    EXPECT_EQ(controller->outputState().deviceID(), hdmi);
    EXPECT_EQ(harness.bridge()->outputDeviceID(), hdmi);
    EXPECT_FALSE(controller->outputLoss().disconnectSilencer().isActive());
    EXPECT_EQ(controller->outputLoss().fallbackStatus(), std::optional<std::string>("原设备未连接，正在使用 Display"));
    // The stored record follows the output really in use: it names "hdmi" here, where waiting left
    // it at "spk", the system's own fallback.
    EXPECT_EQ(intent()->fallbackUID, std::optional<std::string>("hdmi"));
}

TEST_F(LostOutput, TheBuiltInChoiceMovesToThePreferredOutputElseTheBuiltInOne) {
    // Set after the start, so the one-time move of this value to a preferred output does not see
    // it and the value takes effect as it stands. The preferred "hdmi" then wins over the built-in
    // "spk".
    harness.settings->set("audioDriverKitDisconnectBehavior", "builtIn");
    controller->outputPreferences().setPreferredOutputDeviceUID("hdmi");
    unplug();
    harness.advance(2s);
    EXPECT_EQ(controller->outputState().deviceID(), harness.device("hdmi"));
    EXPECT_EQ(OutputDeviceCatalogue::defaultOutputDevice(harness.hardware), std::optional(harness.device("hdmi")));
    EXPECT_FALSE(controller->outputLoss().disconnectSilencer().isActive());
}

TEST_F(LostOutput, AFailedSwitchToTheFallbackStaysSilentAndIsRetried) {
    harness.settings->set("audioDriverKitDisconnectBehavior", "previous");
    harness.settings->set("audioDriverKitHistoryPreviousUID", "hdmi");
    // Armed after the start, so the one write that fails is the switch to the fallback.
    harness.hardware.failNextCalls({AudioCall::setPropertyData, systemObject, selector::defaultOutputDevice}, 1, status::badObject);
    unplug();
    ASSERT_TRUE(controller->errorMessage());
    EXPECT_NE(controller->errorMessage()->find("Display"), std::string::npos);
    // The switch failed while the system sits on the speakers, so letting the silencer go now
    // would let the sound out there. It ends only after a later pass has reached "hdmi".
    EXPECT_TRUE(controller->outputLoss().disconnectSilencer().isActive());
    EXPECT_LT(peakAfter(harness.device("spk")), 1e-5f);
    harness.advance(2s);
    EXPECT_EQ(controller->outputState().deviceID(), harness.device("hdmi"));
    EXPECT_FALSE(controller->outputLoss().disconnectSilencer().isActive());
}

// With a write queue, as in the app, neither the silencer's tap nor the switch to the fallback is
// made on the main thread: the pass that finds the loss asks for both and goes on, the output is
// silent from the moment the tap is there, and the fallback is taken once the server answered.
class LostOutputOnAQueue : public LostOutput {
protected:
    void SetUp() override {
        // Must be set before the base SetUp(), which starts the controller with whatever queue the
        // harness has by then.
        harness.levelWrites = &queue;
        LostOutput::SetUp();
    }
    // Takes turns between the queue and the clock, 20 rounds for 2 s, because a write made on the
    // queue is answered in a later pass and that pass may queue more work.
    void runQueueAndAdvance(std::chrono::milliseconds span) {
        for (auto step = 0ms; step < span; step += 100ms) {
            queue.runAll();
            harness.advance(100ms);
        }
    }
    ManualExecutor queue;
};

TEST_F(LostOutputOnAQueue, TheSilencerAndTheFallbackSwitchAreMadeOnTheQueue) {
    harness.settings->set("audioDriverKitDisconnectBehavior", "previous");
    harness.settings->set("audioDriverKitHistoryPreviousUID", "hdmi");
    // Empties the queue of what the start left there and then clears the log, so the counts below
    // belong to the loss alone.
    queue.runAll();
    harness.hardware.clearCallLog();
    unplug();
    // The silencer counts as active once its tap has been asked for, although no tap exists yet.
    // Code that needs the tap itself cannot rely on isActive().
    EXPECT_TRUE(controller->outputLoss().disconnectSilencer().isActive());
    EXPECT_TRUE(harness.hardware.calls(AudioCall::createProcessTap).empty()) << "the tap was made on the main thread";
    EXPECT_EQ(defaultOutputWrites(), 0u) << "the switch was made on the main thread";
    // The engine is muted by the pass itself and does not wait for the queue, which covers the
    // time until the tap is made.
    EXPECT_EQ(engineMaster(), 0.0f);

    queue.runAll();
    EXPECT_EQ(harness.hardware.calls(AudioCall::createProcessTap).size(), 1u);
    EXPECT_EQ(defaultOutputWrites(), 1u);
    EXPECT_LT(peakAfter(harness.device("spk")), 1e-5f);
    runQueueAndAdvance(2s);
    const AudioObjectID hdmi = harness.device("hdmi");
    EXPECT_EQ(OutputDeviceCatalogue::defaultOutputDevice(harness.hardware), std::optional(hdmi));
    EXPECT_EQ(controller->outputState().deviceID(), hdmi);
    EXPECT_EQ(harness.bridge()->outputDeviceID(), hdmi);
    EXPECT_FALSE(controller->outputLoss().disconnectSilencer().isActive());
    EXPECT_EQ(defaultOutputWrites(), 1u) << "the passes while the switch waited asked for it again";
    EXPECT_FALSE(controller->errorMessage());
}

TEST_F(LostOutput, TheUserMovingToAThirdOutputEndsTheDisconnect) {
    unplug();
    ASSERT_TRUE(controller->outputLoss().disconnectSilencer().isActive());
    // Changes the default from outside, as the user would in the system. "hdmi" is neither the
    // lost "hp" nor the "spk" the system fell back to, so it counts as the user's own decision and
    // the wait ends.
    harness.hardware.setDefaultOutputDevice(harness.device("hdmi"));
    harness.advance(300ms);
    EXPECT_FALSE(controller->outputLoss().lostOutputUID());
    EXPECT_FALSE(controller->outputLoss().disconnectSilencer().isActive());
    EXPECT_FALSE(intent());
    EXPECT_EQ(controller->outputState().deviceID(), harness.device("hdmi"));
    EXPECT_FALSE(controller->outputLoss().fallbackStatus());
}

// A sound server whose session manager picks the next output a moment after the loss (PipeWire's
// does): the loss is judged once it has, as if the system had fallen back at once, so the user's
// later move to a third output still ends the wait.
TEST_F(LostOutput, ALossSeenBeforeTheServerChoseTheNextOutputIsJudgedByTheOutputItChose) {
    ASSERT_EQ(harness.hardware.removeOutputDevice(harness.device("hp")), status::ok);
    // Takes back the fallback the simulation chose at the removal, leaving the system with no
    // default output at all.
    harness.hardware.clearDefaultOutputDevice();
    // Long enough for refresh passes to run. None of them may record a loss yet, since there is no
    // output to note as the one at the loss.
    harness.advance(300ms);
    EXPECT_FALSE(controller->outputLoss().lostOutputUID()) << "judged before the server chose";

    ASSERT_EQ(harness.hardware.setDefaultOutputDevice(harness.device("spk")), status::ok);
    for (int step = 0; step < 100 && !controller->outputLoss().lostOutputUID(); ++step) harness.advance(5ms);
    ASSERT_EQ(controller->outputLoss().lostOutputUID(), std::optional<std::string>("hp"));
    ASSERT_TRUE(intent());
    // Had the loss been judged too early, no output would be noted here, and the later move to
    // "hdmi" could not be told from the system's own late choice.
    EXPECT_EQ(intent()->fallbackUID, std::optional<std::string>("spk"));
    EXPECT_LT(peakAfter(harness.device("spk")), 1e-5f);

    harness.hardware.setDefaultOutputDevice(harness.device("hdmi"));
    harness.advance(300ms);
    EXPECT_FALSE(controller->outputLoss().lostOutputUID());
    EXPECT_EQ(controller->outputState().deviceID(), harness.device("hdmi"));
}

TEST_F(LostOutput, ATemporaryOutputSuspendsHandlingAndTheRealOutputIsRestoredAfterwards) {
    ASSERT_EQ(harness.settings->stringValue("audioDriverKitHistoryCurrentUID"), "hp");
    // A copy of the display with another UID. It is that UID which marks it as a temporary output,
    // since the rest of the definition is that of an ordinary one.
    DeviceDefinition remote = definition(world_, "hdmi");
    remote.uid = "ToDeskOutputDriver2ch_UID";
    remote.name = "Remote desktop";
    const auto added = harness.hardware.addOutputDevice(remote);
    ASSERT_TRUE(added.ok());
    harness.hardware.setDefaultOutputDevice(added.value);
    harness.advance(300ms);
    EXPECT_TRUE(controller->outputLoss().softwareRouteSuspended());
    ASSERT_TRUE(intent());
    EXPECT_EQ(intent()->originalUID, "hp");
    // The record now names both sides of the detour: "hp" to return to, and the temporary output
    // being used meanwhile.
    EXPECT_EQ(intent()->softwareUID, std::optional<std::string>("ToDeskOutputDriver2ch_UID"));
    // The temporary output must not enter the history. If it replaced "hp" there, the output to
    // restore afterwards would be lost.
    EXPECT_EQ(harness.settings->stringValue("audioDriverKitHistoryCurrentUID"), "hp");
    // The headphones are still plugged in and nothing was lost, so there is nothing to silence.
    EXPECT_FALSE(controller->outputLoss().disconnectSilencer().isActive());

    harness.hardware.setDefaultOutputDevice(harness.device("hp"));
    harness.advance(1s);
    EXPECT_FALSE(controller->outputLoss().softwareRouteSuspended());
    EXPECT_FALSE(intent());
    EXPECT_FALSE(controller->outputLoss().lostOutputUID());
    EXPECT_FALSE(controller->outputLoss().disconnectSilencer().isActive());
    EXPECT_EQ(controller->outputState().currentDeviceUID(), std::optional<std::string>("hp"));
    EXPECT_GT(peakAfter(harness.device("hp")), 0.01f);
}

// ---- An arriving output

// Three outputs with main controls and nothing playing.
WorldDefinition arrivalWorld() {
    WorldDefinition world;
    world.defaultOutputUID = "a";
    // "a" is the built-in output and no preferred one is set, so it is both the output the
    // controller starts on and the effective default.
    world.devices = {mainControlOutput("a", "A", transport::builtIn, 0.5f), mainControlOutput("c", "C", transport::usb, 0.5f),
                     mainControlOutput("d", "D", transport::usb, 0.5f)};
    return world;
}

class Arrival : public Outputs {
protected:
    Arrival() : Outputs(arrivalWorld()) {}
    void SetUp() override {
        // Both the choice and the removal of "c" and "d" come before the start, so the first pass
        // records only "a" and a later plug() counts as an arrival. Their definitions stay in
        // world_.
        harness.settings->set("outputArrivalBehavior", "newDevice");
        for (const char* uid : {"c", "d"}) ASSERT_EQ(harness.hardware.removeOutputDevice(harness.device(uid)), status::ok);
        start();
        ASSERT_EQ(controller->outputRoads().arrivals().observed, (std::set<std::string>{"a"}));
        harness.hardware.clearCallLog();
    }
    // Returns the id given at this arrival; an id read before the removal may no longer fit.
    AudioObjectID plug(const std::string& uid) {
        const auto added = harness.hardware.addOutputDevice(definition(world_, uid));
        EXPECT_TRUE(added.ok());
        return added.value;
    }
    std::vector<nlohmann::json> automaticSelections() const {
        std::vector<nlohmann::json> lines;
        for (const nlohmann::json& line : harness.routeLog()) {
            // One switch can leave several lines in the route log, so only the line for the
            // request is counted. value() supplies an empty text for lines that lack the field.
            if (line.value("source", "") == "automatic_device_arrival" && line.value("phase", "") == "selection_requested") {
                lines.push_back(line);
            }
        }
        return lines;
    }
};

TEST_F(Arrival, TheFirstPassOnlyRecords) {
    EXPECT_FALSE(controller->outputRoads().arrivals().pending);
    EXPECT_TRUE(automaticSelections().empty());
}

TEST_F(Arrival, UnderNewDeviceTheFirstArrivalByIdentifierIsSelected) {
    // Both are plugged in with no time between, so the same pass finds them. "d" came first, but
    // "c" sorts before it and is chosen.
    plug("d");
    const AudioObjectID c = plug("c");
    harness.advance(300ms);
    EXPECT_EQ(OutputDeviceCatalogue::defaultOutputDevice(harness.hardware), std::optional(c));
    ASSERT_EQ(automaticSelections().size(), 1u);
    EXPECT_EQ(automaticSelections().front()["target"]["uid"], "c");
    EXPECT_EQ(controller->outputState().currentDeviceUID(), std::optional<std::string>("c"));
    // An automatic selection is no user action: the arrival stays noted until it lapses.
    EXPECT_TRUE(controller->outputRoads().arrivals().pending);
    harness.advance(3s);  // past its 2 s, seen by the next poll
    EXPECT_FALSE(controller->outputRoads().arrivals().pending);
    EXPECT_EQ(automaticSelections().size(), 1u);
}

TEST_F(Arrival, WhenTheSystemIsAlreadyOnTheNewOutputNothingIsWritten) {
    plug("c");
    const AudioObjectID d = plug("d");
    // "c" would be chosen by the order of identifiers, yet the system has already gone to "d",
    // which is new as well. That satisfies the choice, so nothing is written.
    harness.hardware.setDefaultOutputDevice(d);
    harness.advance(300ms);
    EXPECT_EQ(defaultOutputWrites(), 0u);
    EXPECT_TRUE(automaticSelections().empty());
    EXPECT_EQ(controller->outputState().currentDeviceUID(), std::optional<std::string>("d"));
}

TEST_F(Arrival, UnderCurrentDeviceTheControllerReturnsToItsOutput) {
    controller->outputPreferences().setOutputArrivalBehavior(OutputArrivalBehavior::currentDevice);
    const AudioObjectID c = plug("c");
    // The system moves to the new output by itself. Keeping the current device therefore takes a
    // switch back to "a", which is why one selection is expected and not none.
    harness.hardware.setDefaultOutputDevice(c);
    harness.advance(300ms);
    ASSERT_EQ(automaticSelections().size(), 1u);
    EXPECT_EQ(automaticSelections().front()["target"]["uid"], "a");
    EXPECT_EQ(OutputDeviceCatalogue::defaultOutputDevice(harness.hardware), std::optional(harness.device("a")));
}

TEST_F(Arrival, UnderDefaultDeviceTheBuiltInOutputIsKept) {
    controller->outputPreferences().setOutputArrivalBehavior(OutputArrivalBehavior::defaultDevice);
    const AudioObjectID d = plug("d");
    harness.hardware.setDefaultOutputDevice(d);
    harness.advance(300ms);
    ASSERT_EQ(automaticSelections().size(), 1u);
    EXPECT_EQ(controller->outputState().currentDeviceUID(), std::optional<std::string>("a"));
}

TEST_F(Arrival, AnArrivalDuringABluetoothSwitchIsIgnored) {
    controller->outputSwitch().setPendingBluetoothOutputSwitch(true);
    plug("c");
    harness.advance(300ms);
    controller->outputSwitch().setPendingBluetoothOutputSwitch(false);
    // The arrival was recorded as seen while the flag was set. Clearing the flag does not bring it
    // up again, even with a second for further passes.
    harness.advance(1s);
    EXPECT_TRUE(automaticSelections().empty());
    EXPECT_FALSE(controller->outputRoads().arrivals().pending);
}

// ---- Live spectra

TEST_F(Outputs, SpectrumConsumersAreCountedAndControlGatesTheAnalysis) {
    start();
    // With control off the request is refused for the global equaliser and for a single output
    // alike, and the answer is false.
    controller->setControlEnabled(false);
    EXPECT_FALSE(controller->equalizerAnalysis().globalEqualizerAnalysis("editor", true));
    EXPECT_FALSE(controller->equalizerAnalysis().independentEqualizerAnalysis(harness.device("spk"), "editor", true));
    controller->setControlEnabled(true);
    // The answer says whether the analysis runs after the call, not whether this consumer was
    // added. With "editor" and "other" watching, removing "editor" still gives true, and only
    // removing "other" as well gives false.
    EXPECT_TRUE(controller->equalizerAnalysis().globalEqualizerAnalysis("editor", true));
    EXPECT_TRUE(controller->equalizerAnalysis().globalEqualizerAnalysis("other", true));
    EXPECT_TRUE(controller->equalizerAnalysis().globalEqualizerAnalysis("editor", false));  // "other" still watches
    EXPECT_FALSE(controller->equalizerAnalysis().globalEqualizerAnalysis("other", false));
}

}  // namespace
}  // namespace tessaly::test
