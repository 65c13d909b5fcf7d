// Outputs keep their UID when the sound server's name of them changes with the profile.

#include "platform/audio/StableOutputUID.h"
#include "platform/bluetooth/BluetoothAddress.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

// One name as the sound server gives it, and the UID expected from it.
struct UIDCase {
    const char* name;
    const char* node;
    const char* uid;
};

class StableOutputUIDTest : public ::testing::TestWithParam<UIDCase> {};

// A name that fits no known pattern must come back unchanged, so such rows hold the same text
// twice.
TEST_P(StableOutputUIDTest, NamesTheOutputAcrossProfiles) { EXPECT_EQ(stableOutputUID(GetParam().node), GetParam().uid); }

// Bluetooth names are reduced to the address, in capitals with dashes, whichever separator or case
// the server used. The address must end the name or be followed by a dot: one more digit, as in
// `0F0`, leaves the name as it was. ALSA names keep the profile's family and lose the channel
// layout, but `extra1` stays, since it tells a second HDMI output from the first.
INSTANTIATE_TEST_SUITE_P(
    Names, StableOutputUIDTest,
    ::testing::Values(
        UIDCase{"BluetoothByIndex", "bluez_output.aa_bb_cc_dd_ee_0f.1", "AA-BB-CC-DD-EE-0F:output"},
        UIDCase{"BluetoothMusicProfile", "bluez_output.AA_BB_CC_DD_EE_0F.a2dp-sink", "AA-BB-CC-DD-EE-0F:output"},
        UIDCase{"BluetoothCallProfile", "bluez_sink.AA:BB:CC:DD:EE:0F.headset-head-unit", "AA-BB-CC-DD-EE-0F:output"},
        UIDCase{"BluetoothWithoutProfile", "bluez_output.AA_BB_CC_DD_EE_0F", "AA-BB-CC-DD-EE-0F:output"},
        UIDCase{"BluetoothNoAddress", "bluez_output.headset.1", "bluez_output.headset.1"},
        UIDCase{"BluetoothAddressRunsOn", "bluez_output.AA_BB_CC_DD_EE_0F0.1", "bluez_output.AA_BB_CC_DD_EE_0F0.1"},
        UIDCase{"AnalogStereo", "alsa_output.pci-0000_00_1f.3.analog-stereo", "alsa_output.pci-0000_00_1f.3.analog"},
        UIDCase{"AnalogSurround", "alsa_output.pci-0000_00_1f.3.analog-surround-51", "alsa_output.pci-0000_00_1f.3.analog"},
        UIDCase{"SecondHdmi", "alsa_output.pci-0000_01_00.1.hdmi-surround-extra1", "alsa_output.pci-0000_01_00.1.hdmi-extra1"},
        UIDCase{"Digital", "alsa_output.usb-Focusrite_Scarlett-00.iec958-stereo", "alsa_output.usb-Focusrite_Scarlett-00.iec958"},
        UIDCase{"UnknownProfile", "alsa_output.usb-Focusrite_Scarlett-00.pro-output-0", "alsa_output.usb-Focusrite_Scarlett-00.pro-output-0"},
        UIDCase{"FamilyMustBeWhole", "alsa_output.usb-dac.analogue", "alsa_output.usb-dac.analogue"},
        UIDCase{"NullSink", "tessaly-test-left", "tessaly-test-left"},
        UIDCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Ties two functions together: the key is read back out of the UID, so a change to the UID's form
// must leave the address readable to `bluetoothAddressKey`.
TEST(StableOutputUID, ABluetoothUIDCarriesTheAddressThePolicyReads) {
    EXPECT_EQ(bluetoothAddressKey(stableOutputUID("bluez_output.AA_BB_CC_DD_EE_0F.1")), "aabbccddee0f");
}

}  // namespace
}  // namespace tessaly
