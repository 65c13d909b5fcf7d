/*
 * Checks how an output device is identified and described. A Bluetooth address can be spelled in
 * several ways, so addressKey() reduces it to twelve lowercase hex digits, deviceKey() builds a
 * stable key from that, and matchingKey() uses such keys to find settings stored under another
 * spelling. Identifiers that carry no address stay as they are and compare exactly. The rest
 * covers the kind of connection derived from a transport code and the detail line, whose sample
 * rate follows the number locale.
 */
#include "model/routing/AudioOutputDeviceInfo.h"
#include "model/routing/BluetoothAudioPolicy.h"
#include "foundation/l10n/L10n.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace tessaly {
namespace {

// An absent key means that the text is not accepted as an address.
struct AddressCase {
    const char* text;
    std::optional<std::string> key;
};

class AddressKey : public testing::TestWithParam<AddressCase> {};

// Six groups of two digits and five separators make 17 characters, so a suffix such as ":output"
// is never looked at.
TEST_P(AddressKey, ReadsSixHexGroupsFromTheFirst17Characters) {
    EXPECT_EQ(BluetoothAudioPolicy::addressKey(GetParam().text), GetParam().key) << GetParam().text;
}

// Separators may be mixed, but each group needs exactly two ASCII hex digits. Characters are
// counted as a reader sees them, not as bytes: a combining accent changes the last "F" into
// another character and spoils the address, while a separate "é" after it is simply the 18th
// character.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddressKey,
    testing::Values(AddressCase{"AA-BB-CC-DD-EE-FF:output", "aabbccddeeff"},
                    AddressCase{"aa:bb:cc:dd:ee:ff", "aabbccddeeff"},
                    AddressCase{"AA:bb-CC:dd-EE:ff", "aabbccddeeff"},
                    AddressCase{"a0::b1:c2:d3:e4:f5", std::nullopt},  // the 17 characters end in "f"
                    AddressCase{"::a0:b1:c2:d3:e4:f5", std::nullopt},
                    AddressCase{"a0::b1:c2:d3:e4:f", std::nullopt},
                    AddressCase{"aa:bb:cc:dd:ee", std::nullopt},
                    AddressCase{"aa:bb:cc:dd:ee:fg", std::nullopt},
                    AddressCase{"aab:bc:cd:de:eff", std::nullopt},
                    AddressCase{"aa bb cc dd ee ff", std::nullopt},
                    AddressCase{"AA:BB:CC:DD:EE:FF\xCC\x81", std::nullopt},  // combining accent joins the "F"
                    AddressCase{"AA:BB:CC:DD:EE:FF\xC3\xA9", "aabbccddeeff"},
                    AddressCase{"\xEF\xBC\xA1" "A:BB:CC:DD:EE:FF", std::nullopt},  // full-width A
                    AddressCase{"BuiltInSpeakerDevice", std::nullopt},
                    AddressCase{"", std::nullopt}));

TEST(DeviceKey, FoldsEverySpellingOfABluetoothAddress) {
    struct Case { const char* identifier; const char* key; };
    // Text behind the "bluetooth:" prefix is lowercased even when it is no address, including
    // non-ASCII letters such as "Ä". Without the exact prefix or an address, the identifier is
    // returned untouched.
    for (Case c : {Case{"AA-BB-CC-DD-EE-FF:output", "bluetooth:aabbccddeeff"},
                   Case{"aa:bb:cc:dd:ee:ff", "bluetooth:aabbccddeeff"},
                   Case{"bluetooth:AABBCCDDEEFF", "bluetooth:aabbccddeeff"},
                   Case{"bluetooth:Headset Ä", "bluetooth:headset ä"},
                   Case{"Bluetooth:AABBCCDDEEFF", "Bluetooth:AABBCCDDEEFF"},  // prefix test is case-sensitive
                   Case{"BuiltInSpeakerDevice", "BuiltInSpeakerDevice"}}) {
        EXPECT_EQ(BluetoothAudioPolicy::deviceKey(c.identifier), c.key) << c.identifier;
    }
}

TEST(DeviceKey, MatchingKeyFindsTheFirstStoredSpellingOfTheDevice) {
    // The map iterates in byte order, so "Bluetooth:AABBCCDDEEFF" comes first but is passed over,
    // as its key is not folded. Next comes "aa-bb-cc-dd-ee-ff", which wins over the equally
    // matching "bluetooth:aabbccddeeff" behind it.
    const std::map<std::string, int> stored = {{"Bluetooth:AABBCCDDEEFF", 0}, {"aa-bb-cc-dd-ee-ff", 1},
                                               {"bluetooth:aabbccddeeff", 2}, {"speakers", 3}};
    for (const char* spelling : {"AA:BB:CC:DD:EE:FF", "aa-bb-cc-dd-ee-ff:output", "bluetooth:AABBCCDDEEFF"}) {
        EXPECT_EQ(BluetoothAudioPolicy::matchingKey(stored, spelling), "aa-bb-cc-dd-ee-ff") << spelling;
    }
    // The capital "B" prevents folding, so the differing case of the digits is enough to miss the
    // stored entry.
    EXPECT_EQ(BluetoothAudioPolicy::matchingKey(stored, "Bluetooth:aabbccddeeff"), std::nullopt);
    EXPECT_EQ(BluetoothAudioPolicy::matchingKey(stored, "speakers"), "speakers");
    EXPECT_EQ(BluetoothAudioPolicy::matchingKey(stored, "Speakers"), std::nullopt);
}

TEST(BluetoothAudioPolicy, MatchesOnlyBluetoothOutputsCarryingTheAddress) {
    AudioOutputDeviceInfo output{.id = 7, .uid = "AA-BB-CC-DD-EE-FF:output", .isBluetooth = true};
    EXPECT_TRUE(BluetoothAudioPolicy::matches("aa:bb:cc:dd:ee:ff", output));
    EXPECT_FALSE(BluetoothAudioPolicy::matches("aa:bb:cc:dd:ee:00", output));
    EXPECT_FALSE(BluetoothAudioPolicy::matches("not an address", output));
    // The address still agrees; the flag alone now rules the output out.
    output.isBluetooth = false;
    EXPECT_FALSE(BluetoothAudioPolicy::matches("aa:bb:cc:dd:ee:ff", output));
}

TEST(DeviceMemoryConnectionKind, RawTextsTransportsAndStatus) {
    using namespace DeviceMemoryConnectionKinds;
    for (DeviceMemoryConnectionKind kind : allCases) EXPECT_EQ(fromRawValue(rawValue(kind)), kind);
    EXPECT_EQ(fromRawValue("BuiltIn"), std::nullopt);

    // Packs four characters into a number, first character highest. The array size 5 includes the
    // terminating null, so shorter codes must be padded with a space, as in "pci " and "usb ", or
    // they do not compile.
    auto code = [](const char (&text)[5]) {
        return (std::uint32_t(text[0]) << 24) | (std::uint32_t(text[1]) << 16) | (std::uint32_t(text[2]) << 8) | std::uint32_t(text[3]);
    };
    EXPECT_EQ(resolve(code("bltn")), DeviceMemoryConnectionKind::builtIn);
    for (std::uint32_t wired : {code("1394"), code("dprt"), code("hdmi"), code("pci "), code("thun"), code("usb ")}) {
        EXPECT_EQ(resolve(wired), DeviceMemoryConnectionKind::wired);
    }
    EXPECT_EQ(resolve(code("blue")), DeviceMemoryConnectionKind::bluetooth);
    EXPECT_EQ(resolve(code("blea")), DeviceMemoryConnectionKind::bluetooth);
    EXPECT_EQ(resolve(code("virt")), DeviceMemoryConnectionKind::other);
    EXPECT_EQ(statusKey(DeviceMemoryConnectionKind::wired, false), "未接入");
    EXPECT_EQ(statusKey(DeviceMemoryConnectionKind::builtIn, true), "内置");
}

TEST(AudioOutputDeviceInfo, DetailText) {
    AudioOutputDeviceInfo device{.connection = "USB", .sampleRate = 44100, .supportsNativeVolume = true};
    EXPECT_EQ(device.detailText(), "USB · 44.1 kHz · 原生音量");
    // Below 1000 the rate is written in whole Hz, so an unknown rate of 0 gives "0 Hz". From 1000
    // up it is divided and shown with one decimal: 44100 becomes 44.1 kHz.
    device.sampleRate = 0;
    device.supportsNativeVolume = false;
    EXPECT_EQ(device.detailText(), "USB · 0 Hz · 软件音量");
}

// The rate is written as the user's locale writes numbers, and only so: the C library's locale
// (which Qt sets from the environment at start) changes nothing by itself.
TEST(AudioOutputDeviceInfo, DetailTextWritesTheRateTheUsersWay) {
    const AudioOutputDeviceInfo device{.connection = "USB", .sampleRate = 48000, .supportsNativeVolume = true};
    // The unit is chosen before rounding: 999.6 is below 1000, so it stays in Hz and then rounds
    // to "1000 Hz" rather than becoming "1.0 kHz".
    const AudioOutputDeviceInfo slow{.connection = "USB", .sampleRate = 999.6};
    {
        test::ScopedDecimalCommaLocale locale;
        // The machine may have no locale with a decimal comma; the check is then left out instead
        // of failing.
        if (locale.available()) {
            EXPECT_EQ(device.detailText(), "USB · 48.0 kHz · 原生音量");
            EXPECT_EQ(slow.detailText(), "USB · 1000 Hz · 软件音量");
        }
    }
    for (const char* language : {"de", "fr", "fi"}) {
        L10n::pinNumberLocaleForTesting(QLocale(QString::fromLatin1(language)));
        EXPECT_EQ(device.detailText(), "USB · 48,0 kHz · 原生音量") << language;
        EXPECT_EQ(device.detailParts(), (std::vector<std::string>{"USB", "48,0 kHz", "原生音量"})) << language;
    }
    // The pinned locale is shared by the whole process. Leaving it on the last language would put
    // decimal commas into the results of tests that run later.
    L10n::pinNumberLocaleForTesting(QLocale::c());
}

}  // namespace
}  // namespace tessaly
