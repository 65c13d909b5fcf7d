/*
 * Checks the store of outputs the user has hidden, a map from device key to the name shown when it
 * was hidden. A paired Bluetooth device and the output it provides fold to one key, so hiding
 * either hides both. Changes go to the settings first and are announced afterwards, so a listener
 * that reads the settings sees the new map. The output currently in use is protected from being
 * hidden, and restoreCurrentOutput() shows it again if it was hidden earlier.
 */
#include "model/SettingsKeys.h"
#include "model/routing/OutputDeviceVisibilityStore.h"
#include "foundation/SettingsStore.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using Store = OutputDeviceVisibilityStore;
using Names = std::map<std::string, std::string>;

// Fills only the fields that matter for identity and naming; the others keep their defaults.
AudioOutputDeviceInfo output(std::uint32_t id, std::string uid, std::string name, bool bluetooth = false) {
    AudioOutputDeviceInfo device;
    device.id = id;
    device.uid = std::move(uid);
    device.name = std::move(name);
    device.isBluetooth = bluetooth;
    return device;
}

const AudioOutputDeviceInfo speakers = output(10, "BuiltInSpeakerDevice", "Speakers");
// Same address as pairedHeadphones below, with other separators and a suffix, so the tests depend
// on folding and not on equal text.
const AudioOutputDeviceInfo headphonesOutput = output(20, "AA:BB:CC:DD:EE:FF:output", "Headphones", true);
const BluetoothAudioDevice pairedHeadphones{"AA-BB-CC-DD-EE-FF", "My Headphones", true};

// Counts writes to the hidden names key alone, so that tests can tell a change in memory from one
// that reached the settings.
class VisibilityStore : public testing::Test {
protected:
    VisibilityStore() {
        defaults.addObserver([this](const std::string& key) {
            if (key == keys::hiddenOutputDeviceNames.name) ++writes;
        });
    }
    std::optional<SettingsValue::Dictionary> stored() const { return defaults.dictionaryValue(keys::hiddenOutputDeviceNames.name); }

    SettingsStore defaults;
    int writes = 0;
};

TEST(OutputDeviceVisibilityKeys, FoldBluetoothAddressesAndKeepOtherUIDs) {
    EXPECT_EQ(Store::deviceKey(pairedHeadphones), "bluetooth:aabbccddeeff");
    EXPECT_EQ(Store::deviceKey(headphonesOutput), "bluetooth:aabbccddeeff");
    // A paired device is Bluetooth by definition, so it gets the "bluetooth:" prefix and lowercase
    // text even without a readable address. An output in the same position, as on the next line,
    // falls back to "output:" and its exact UID.
    EXPECT_EQ(Store::deviceKey(BluetoothAudioDevice{"Not-An-Address", "x", false}), "bluetooth:not-an-address");
    EXPECT_EQ(Store::deviceKey(output(3, "BT-Virtual", "x", true)), "output:BT-Virtual");
    // A UID that carries an address but is not a Bluetooth output keeps its own key.
    EXPECT_EQ(Store::deviceKey(output(4, "AA:BB:CC:DD:EE:FF:output", "x", false)), "output:AA:BB:CC:DD:EE:FF:output");
}

TEST_F(VisibilityStore, LoadsOnlyADictionaryOfStringsAsAWhole) {
    defaults.set(keys::hiddenOutputDeviceNames.name, SettingsValue::Dictionary{{"output:a", "A"}, {"output:b", "B"}});
    EXPECT_EQ(Store(&defaults).hiddenNames(), (Names{{"output:a", "A"}, {"output:b", "B"}}));

    // One value that is not a string rejects the complete dictionary; the valid "output:a" entry
    // is not kept on its own.
    defaults.set(keys::hiddenOutputDeviceNames.name, SettingsValue::Dictionary{{"output:a", "A"}, {"output:b", 3}});
    EXPECT_TRUE(Store(&defaults).hiddenNames().empty());
    defaults.set(keys::hiddenOutputDeviceNames.name, "output:a");
    EXPECT_TRUE(Store(&defaults).hiddenNames().empty());
}

TEST_F(VisibilityStore, TheCurrentOutputCannotBeHidden) {
    Store store(&defaults);
    // Same identifier, or another spelling of the same Bluetooth address.
    EXPECT_FALSE(store.hide(output(10, "Renamed", "Speakers"), speakers));
    EXPECT_FALSE(store.hide(output(30, "aa-bb-cc-dd-ee-ff", "Headphones", true), headphonesOutput));
    EXPECT_FALSE(store.hide(pairedHeadphones, headphonesOutput));
    EXPECT_EQ(writes, 0);
    EXPECT_TRUE(store.canHide(pairedHeadphones, speakers));
    // With no current output there is nothing to protect.
    EXPECT_TRUE(store.canHide(speakers, std::nullopt));
}

TEST_F(VisibilityStore, HidingAPairedDeviceHidesItsOutput) {
    Store store(&defaults);
    int signals = 0;
    QObject::connect(&store, &Store::hiddenNamesChanged, [&] {
        ++signals;
        // A second store built inside the handler reads the settings afresh, so this fails if the
        // signal is sent before the write.
        EXPECT_EQ(Store(&defaults).hiddenNames(), store.hiddenNames()) << "told before it was stored";
    });
    EXPECT_TRUE(store.hide(pairedHeadphones, speakers));
    EXPECT_TRUE(store.isHidden(headphonesOutput));
    EXPECT_EQ(stored(), (SettingsValue::Dictionary{{"bluetooth:aabbccddeeff", "My Headphones"}}));

    // Hidden again from the output list: the current name replaces the stored one.
    EXPECT_TRUE(store.hide(headphonesOutput, speakers));
    EXPECT_EQ(store.hiddenNames(), (Names{{"bluetooth:aabbccddeeff", "Headphones"}}));
    EXPECT_EQ(signals, 2);
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(Store(&defaults).hiddenNames(), store.hiddenNames());
}

TEST_F(VisibilityStore, ListsByNaturalNameOrderThenKey) {
    Store store(&defaults);
    // Case is ignored and digits compare as numbers, so "Speaker 2" precedes "speaker 10". The two
    // entries named "Desk" are ordered by key, which keeps the list stable. The C locale must give
    // the same order, although plain C collation would compare bytes.
    store.setHiddenNames({{"output:z", "speaker 10"},
                          {"output:y", "Speaker 2"},
                          {"output:b", "Desk"},
                          {"output:a", "Desk"},
                          {"output:c", "alpha"}});
    std::vector<Store::HiddenDevice> expected{{"output:c", "alpha"},
                                              {"output:a", "Desk"},
                                              {"output:b", "Desk"},
                                              {"output:y", "Speaker 2"},
                                              {"output:z", "speaker 10"}};
    EXPECT_EQ(store.hiddenDevices(QLocale(QLocale::German)), expected);
    EXPECT_EQ(store.hiddenDevices(QLocale::c()), expected);
}

TEST_F(VisibilityStore, ShowingDevicesAgainAlwaysWritesTheMap) {
    defaults.set(keys::hiddenOutputDeviceNames.name, SettingsValue::Dictionary{{"output:BuiltInSpeakerDevice", "Speakers"},
                                                              {"output:hdmi", "Display"},
                                                              {"output:usb", "DAC"}});
    // The setup above has already triggered the observer, so counting starts over here.
    writes = 0;
    Store store(&defaults);

    // An output that is not hidden, or no output at all, must not cause a write.
    store.restoreCurrentOutput(output(40, "elsewhere", "Other"));
    store.restoreCurrentOutput(std::nullopt);
    EXPECT_EQ(writes, 0);
    store.restoreCurrentOutput(speakers);
    EXPECT_FALSE(store.isHidden(speakers));
    EXPECT_EQ(writes, 1);

    store.unhide("output:hdmi");
    EXPECT_EQ(writes, 2);
    // Removing an unknown key leaves the remaining entries as they are.
    store.unhide("output:never-hidden");
    EXPECT_EQ(stored(), (SettingsValue::Dictionary{{"output:usb", "DAC"}}));

    store.unhideAll();
    // An empty dictionary stays under the key. Were the key removed, stored() would be absent and
    // the comparison would fail.
    EXPECT_EQ(stored(), SettingsValue::Dictionary{});
}

TEST(OutputDeviceVisibilityInMemory, WorksWithoutASettingsStore) {
    // A null settings pointer is allowed: hiding then works in memory and lasts as long as the
    // object.
    Store store(nullptr);
    EXPECT_TRUE(store.hide(speakers, std::nullopt));
    EXPECT_TRUE(store.isHidden(speakers));
    store.unhideAll();
    EXPECT_FALSE(store.isHidden(speakers));
}

}  // namespace
}  // namespace tessaly
