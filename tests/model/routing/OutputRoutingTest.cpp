/*
 * Checks how applications are sent to outputs other than the current one, and how volumes and
 * application order are kept per device. The routing tests hand assignments, volumes and a shared
 * device list to Route and compare the value it returns. The SaveVolume tests seed a
 * SettingsStore, call Route::saveVolume and read back the profiles, the reset baselines and the
 * volume dictionary. The order store and feature switch tests also store values of the wrong type,
 * because such a read has to give a fallback instead of failing.
 */
#include "model/SettingsKeys.h"
#include "model/routing/ApplicationOutputRoutePolicy.h"
#include "model/devicememory/DeviceAudioProfile.h"
#include "model/applications/OutputApplicationOrderStore.h"

#include <gtest/gtest.h>

#include <limits>

namespace tessaly {
namespace {

namespace Route = ApplicationOutputRoutePolicy;

// The routing tests pass id 1 as the current output, which is why speakers never counts as an
// independent device there.
const std::vector<AudioOutputDeviceInfo> devices = {
    {.id = 1, .uid = "speakers"},
    {.id = 2, .uid = "usb-dac"},
    {.id = 3, .uid = "AA:BB:CC:DD:EE:FF", .isBluetooth = true},
    {.id = 4, .uid = "loopback", .isSoftwareOutput = true},
};

// No answer means there is no separate route: nothing is assigned, the uid is the current output,
// the device is a software output, or the uid is not in the list.
TEST(ApplicationOutputRoutePolicy, ResolveAnswersOnlyIndependentOutputs) {
    EXPECT_EQ(Route::resolve(std::nullopt, devices, 1), std::nullopt);
    EXPECT_EQ(Route::resolve("speakers", devices, 1), std::nullopt);
    EXPECT_EQ(Route::resolve("loopback", devices, 1), std::nullopt);
    EXPECT_EQ(Route::resolve("unplugged", devices, 1), std::nullopt);
    EXPECT_EQ(Route::resolve("usb-dac", devices, 1), 2u);
    // The uid is compared with case, so a different spelling counts as an absent device.
    EXPECT_EQ(Route::resolve("USB-DAC", devices, 1), std::nullopt);
}

TEST(ApplicationOutputRoutePolicy, IndependentDevicesInListOrderOnce) {
    EXPECT_TRUE(Route::independentDevices({{"a", "speakers"}, {"b", "unplugged"}, {"c", "loopback"}}, devices, 1).empty());
    // The result follows the device list and not the assignments: "a" names device 3 first, yet
    // device 2 comes out first. Two applications on usb-dac give one entry, and speakers drops out
    // as the current output.
    auto independent = Route::independentDevices(
        {{"a", "AA:BB:CC:DD:EE:FF"}, {"b", "usb-dac"}, {"c", "usb-dac"}, {"d", "speakers"}}, devices, 1);
    ASSERT_EQ(independent.size(), 2u);
    EXPECT_EQ(independent[0].id, 2u);
    EXPECT_EQ(independent[1].id, 3u);
}

ApplicationTapConfiguration tap(std::string bundleID, std::vector<std::uint32_t> processes, std::optional<std::uint32_t> output) {
    return ApplicationTapConfiguration{.bundleID = std::move(bundleID), .processObjectIDs = std::move(processes), .outputDeviceID = output};
}

TEST(ApplicationOutputRoutePolicy, PartitionSplitsByOutput) {
    // Process 12 belongs to taps on two different outputs, which lets the exclusion check below
    // show how duplicates are treated.
    const std::vector<ApplicationTapConfiguration> taps = {
        tap("own", {40}, 1), tap("routedA", {91, 12}, 2), tap("none", {50}, std::nullopt),
        tap("routedB", {12, 7}, 3), tap("routedA2", {60}, 2)};
    Route::Partition partition = Route::partition(taps, 1);
    // A tap without an output stays local, next to the tap that names the current output.
    ASSERT_EQ(partition.local.size(), 2u);
    EXPECT_EQ(partition.local[0].bundleID, "own");
    EXPECT_EQ(partition.local[1].bundleID, "none");
    ASSERT_EQ(partition.routed.size(), 2u);
    EXPECT_EQ(partition.routed.at(2), (std::vector<ApplicationTapConfiguration>{taps[1], taps[4]}));
    // The local processes 40 and 50 are absent. The ids are sorted across all routed outputs but
    // not made unique, so 12 appears twice.
    EXPECT_EQ(partition.excludedProcessIDs(), (std::vector<std::uint32_t>{7, 12, 12, 60, 91}));
    // "none" has no output and gets no entry, while "own" is listed although it plays on the
    // current output.
    EXPECT_EQ(Route::destinations(taps), (std::map<std::string, std::uint32_t>{
                                             {"own", 1}, {"routedA", 2}, {"routedB", 3}, {"routedA2", 2}}));
}

TEST(ApplicationOutputRoutePolicy, VolumeGroupingResettingAndRemoval) {
    // The second argument wins over the third, so "a" goes to usb-dac while "b" falls through to
    // speakers. "c" has a volume but no device in either map and is dropped.
    auto groups = Route::groupVolumes({{"a", 0.1f}, {"b", 0.2f}, {"c", 0.3f}}, {{"a", "usb-dac"}},
                                      {{"a", "speakers"}, {"b", "speakers"}});
    EXPECT_EQ(groups, (std::map<std::string, Route::ApplicationVolumes>{{"usb-dac", {{"a", 0.1f}}}, {"speakers", {{"b", 0.2f}}}}));

    // The destination matches the address of "a" despite the other spelling, so "a" gets 0.8
    // although it had no volume before. "b" is assigned elsewhere and "c" nowhere, so both keep
    // their values.
    auto reset = Route::resetApplicationVolumes({{"b", 0.4f}, {"c", 0.6f}}, {{"a", "AA:BB:CC:DD:EE:FF"}, {"b", "usb-dac"}},
                                                "bluetooth:aabbccddeeff", 0.8f);
    EXPECT_EQ(reset, (Route::ApplicationVolumes{{"a", 0.8f}, {"b", 0.4f}, {"c", 0.6f}}));

    // Removal compares the exact text, so the upper-case assignment of "b" survives.
    EXPECT_EQ(Route::removingDestination("usb-dac", {{"a", "usb-dac"}, {"b", "USB-DAC"}, {"c", "speakers"}}),
              (Route::Assignments{{"b", "USB-DAC"}, {"c", "speakers"}}));
}

// gtest builds a new fixture object for each TEST_F, so no test works on the defaults object of
// another.
class SaveVolume : public testing::Test {
protected:
    // When read() gives no value the result is an empty map, so a comparison with an empty map
    // cannot tell a missing value from a stored empty one.
    DeviceAudioProfiles profiles() const {
        return DeviceAudioProfileStore::read(defaults, keys::deviceAudioProfiles).value_or(DeviceAudioProfiles{});
    }
    DeviceAudioProfiles baselines() const {
        return DeviceAudioProfileStore::read(defaults, keys::deviceMemoryResetBaselines).value_or(DeviceAudioProfiles{});
    }
    void store(const SettingsKey<Bytes>& key, const DeviceAudioProfiles& map) { DeviceAudioProfileStore::write(defaults, key, map); }

    SettingsStore defaults;
};

TEST_F(SaveVolume, ClampsAndCreatesAProfile) {
    // 1.7 is limited to 1.0, and one save updates both the plain volume dictionary and the
    // profile.
    Route::saveVolume(1.7f, "usb-dac", defaults);
    EXPECT_EQ(defaults.dictionaryValue("deviceVolumes"), (SettingsValue::Dictionary{{"usb-dac", 1.0}}));
    EXPECT_EQ(profiles(), (DeviceAudioProfiles{{"usb-dac", DeviceAudioProfile{.volume = 1.0f}}}));

    Route::saveVolume(-2, "usb-dac", defaults);
    EXPECT_EQ(profiles().at("usb-dac").volume, 0.0f);

    const auto before = defaults.snapshot();
    // Plain clamping would turn infinity into 1.0, so values that are not finite have to be turned
    // away first. Comparing whole snapshots also proves that no speakers entry was created.
    Route::saveVolume(std::numeric_limits<float>::quiet_NaN(), "usb-dac", defaults);
    Route::saveVolume(std::numeric_limits<float>::infinity(), "speakers", defaults);
    EXPECT_EQ(defaults.snapshot(), before);
}

TEST_F(SaveVolume, FindsTheDeviceUnderAnotherSpelling) {
    DeviceAudioProfile stored{.volume = 0.3f, .applicationVolumes = {{"org.example.player", 0.6f}},
                              .tone = ToneEqualizerConfiguration::systemDefault()};
    store(keys::deviceAudioProfiles, {{"bluetooth:aabbccddeeff", stored}, {"speakers", DeviceAudioProfile{.volume = 0.9f}}});
    // For one key the profile comes before the baseline; every baseline of the device goes.
    store(keys::deviceMemoryResetBaselines,
          {{"bluetooth:aabbccddeeff", DeviceAudioProfile{}}, {"usb-dac", DeviceAudioProfile{}}});

    // The requested key has no profile yet, so the one stored for the same address is the starting
    // point. Its application volumes and tone are kept, the volume becomes 0.5, and the result is
    // written under both spellings so that they agree.
    Route::saveVolume(0.5f, "AA-BB-CC-DD-EE-FF:output", defaults);
    DeviceAudioProfile expected = stored;
    expected.volume = 0.5f;
    EXPECT_EQ(profiles(), (DeviceAudioProfiles{{"AA-BB-CC-DD-EE-FF:output", expected},
                                               {"bluetooth:aabbccddeeff", expected},
                                               {"speakers", DeviceAudioProfile{.volume = 0.9f}}}));
    EXPECT_EQ(baselines(), (DeviceAudioProfiles{{"usb-dac", DeviceAudioProfile{}}}));
}

TEST_F(SaveVolume, OtherSpellingsAreTriedInAscendingOrder) {
    DeviceAudioProfile baseline{.volume = 0.2f, .applicationVolumes = {{"from-baseline", 0.1f}}};
    // Neither entry has the requested spelling. "aa:bb:..." sorts before "bluetooth:...", so the
    // baseline is found first and supplies the application volumes, even though a profile exists
    // under the later key.
    store(keys::deviceAudioProfiles, {{"bluetooth:aabbccddeeff", DeviceAudioProfile{.volume = 0.9f}}});
    store(keys::deviceMemoryResetBaselines, {{"aa:bb:cc:dd:ee:ff", baseline}});
    Route::saveVolume(0.5f, "AA-BB-CC-DD-EE-FF:output", defaults);
    EXPECT_EQ(profiles().at("AA-BB-CC-DD-EE-FF:output").applicationVolumes, baseline.applicationVolumes);
    // The profile under the other spelling is brought up to date too, from 0.9 to 0.5.
    EXPECT_EQ(profiles().at("bluetooth:aabbccddeeff").volume, 0.5f);
}

TEST_F(SaveVolume, StartsFromABaselineAndReplacesUnreadableData) {
    DeviceAudioProfile baseline{.volume = 0.2f, .applicationVolumes = {{"a", 0.1f}}};
    store(keys::deviceMemoryResetBaselines, {{"usb-dac", baseline}});
    // With no profile stored, the baseline is the starting point: "a" keeps 0.1, the volume goes
    // from 0.2 to 0.75, and the used baseline is removed.
    Route::saveVolume(0.75f, "usb-dac", defaults);
    baseline.volume = 0.75f;
    EXPECT_EQ(profiles(), (DeviceAudioProfiles{{"usb-dac", baseline}}));
    EXPECT_TRUE(baselines().empty());

    // Unreadable profiles are replaced, but kept aside rather than lost.
    defaults.set("deviceAudioProfiles", Bytes{'n', 'o', 't'});
    defaults.set("deviceVolumes", "not a dictionary");
    Route::saveVolume(0.25f, "speakers", defaults);
    EXPECT_EQ(profiles(), (DeviceAudioProfiles{{"speakers", DeviceAudioProfile{.volume = 0.25f}}}));
    EXPECT_EQ(defaults.dataValue("deviceAudioProfiles.unreadable"), (Bytes{'n', 'o', 't'}));
    EXPECT_FALSE(defaults.contains("deviceMemoryResetBaselines.unreadable"));
    // A value that is not a dictionary is replaced by a new one holding just this device. 0.25 is
    // exact in both float and double, so the comparison needs no tolerance.
    EXPECT_EQ(defaults.dictionaryValue("deviceVolumes"), (SettingsValue::Dictionary{{"speakers", 0.25}}));
}

TEST(OutputApplicationOrderStore, KeepsModeAndOrderPerDevice) {
    SettingsStore defaults;
    const std::vector<std::string> fallbackOrder = {"x", "y"};
    EXPECT_EQ(OutputApplicationOrderStore::mode("usb-dac", ApplicationSortMode::volume, defaults), ApplicationSortMode::volume);
    EXPECT_EQ(OutputApplicationOrderStore::order("usb-dac", fallbackOrder, defaults), fallbackOrder);

    OutputApplicationOrderStore::save("usb-dac", ApplicationSortMode::volume, {"a", "b"}, defaults);
    EXPECT_EQ(OutputApplicationOrderStore::mode("usb-dac", ApplicationSortMode::name, defaults), ApplicationSortMode::volume);
    // The list passed with a mode other than custom does not come back. The answer is an empty
    // order and not the fallback, because the device does have a saved entry.
    EXPECT_EQ(OutputApplicationOrderStore::order("usb-dac", fallbackOrder, defaults), std::vector<std::string>{});

    OutputApplicationOrderStore::save("AA:BB:CC:DD:EE:FF", ApplicationSortMode::custom, {"b", "a"}, defaults);
    // Other spellings of the address find the same entry, since the store writes one common key
    // for them, as the dictionary below shows.
    EXPECT_EQ(OutputApplicationOrderStore::mode("bluetooth:AABBCCDDEEFF", ApplicationSortMode::name, defaults),
              ApplicationSortMode::custom);
    EXPECT_EQ(OutputApplicationOrderStore::order("aa-bb-cc-dd-ee-ff:output", fallbackOrder, defaults),
              (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(defaults.stringDictionaryValue("outputApplicationSortModes"),
              (std::map<std::string, std::string>{{"bluetooth:aabbccddeeff", "custom"}, {"usb-dac", "volume"}}));
}

TEST(OutputApplicationOrderStore, WrongShapesFallBackAndAreReplacedOnSave) {
    SettingsStore defaults;
    // An unknown mode name affects its own device alone; speakers still reads as custom.
    defaults.set("outputApplicationSortModes", SettingsValue::Dictionary{{"usb-dac", "byName"}, {"speakers", "custom"}});
    EXPECT_EQ(OutputApplicationOrderStore::mode("usb-dac", ApplicationSortMode::volume, defaults), ApplicationSortMode::volume);
    EXPECT_EQ(OutputApplicationOrderStore::mode("speakers", ApplicationSortMode::volume, defaults), ApplicationSortMode::custom);

    // A value that is not text is different: the 3 stored for speakers spoils the whole
    // dictionary, so the valid usb-dac mode is ignored as well. The number inside the speakers
    // order does the same to the orders.
    defaults.set("outputApplicationSortModes", SettingsValue::Dictionary{{"usb-dac", "custom"}, {"speakers", 3}});
    defaults.set("outputApplicationOrders",
                 SettingsValue::Dictionary{{"usb-dac", SettingsValue::stringArray({"a"})}, {"speakers", SettingsValue::Array{1}}});
    EXPECT_EQ(OutputApplicationOrderStore::mode("usb-dac", ApplicationSortMode::name, defaults), ApplicationSortMode::name);
    EXPECT_EQ(OutputApplicationOrderStore::order("usb-dac", {"z"}, defaults), std::vector<std::string>{"z"});

    // Saving starts again from an empty dictionary when the stored one cannot be read, so the
    // speakers entries are gone afterwards.
    OutputApplicationOrderStore::save("usb-dac", ApplicationSortMode::custom, {"c"}, defaults);
    EXPECT_EQ(defaults.stringDictionaryValue("outputApplicationSortModes"), (std::map<std::string, std::string>{{"usb-dac", "custom"}}));
    EXPECT_EQ(defaults.dictionaryValue("outputApplicationOrders"),
              (SettingsValue::Dictionary{{"usb-dac", SettingsValue::stringArray({"c"})}}));
}

TEST(ApplicationOutputFeaturePolicy, StartsOnUnlessStoredFalse) {
    SettingsStore defaults;
    EXPECT_TRUE(ApplicationOutputFeaturePolicy::initialEnabled(defaults));
    defaults.set("applicationOutputEnabled", false);
    EXPECT_FALSE(ApplicationOutputFeaturePolicy::initialEnabled(defaults));
    // Just a stored boolean false turns the feature off. The text "false" and the number 0 have
    // the wrong type and leave it on.
    defaults.set("applicationOutputEnabled", "false");
    EXPECT_TRUE(ApplicationOutputFeaturePolicy::initialEnabled(defaults));
    defaults.set("applicationOutputEnabled", 0);
    EXPECT_TRUE(ApplicationOutputFeaturePolicy::initialEnabled(defaults));
}

}  // namespace
}  // namespace tessaly
