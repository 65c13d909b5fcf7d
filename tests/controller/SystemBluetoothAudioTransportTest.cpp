// The BlueZ transport against a mock BlueZ on a private bus.

#include "BluezMock.h"

#include "platform/bluetooth/SystemBluetoothAudioTransport.h"
#include "platform/bluetooth/BluezClient.h"

#include <gtest/gtest.h>

namespace tessaly::test {
namespace {

// Audio/Video major class (4) with a minor class.
constexpr uint audioVideo(uint minor) { return (4u << 8) | (minor << 2); }

// Turns the callback answer into a return value. The optional tells an empty list from no answer
// at all; without an answer the expectation fails and the caller goes on with an empty list.
std::vector<BluetoothAudioDevice> listed(SystemBluetoothAudioTransport& transport) {
    std::optional<std::vector<BluetoothAudioDevice>> devices;
    transport.pairedAudioDevices([&](std::vector<BluetoothAudioDevice> answer) { devices = std::move(answer); });
    EXPECT_TRUE(waitFor([&] { return devices.has_value(); }));
    return devices.value_or(std::vector<BluetoothAudioDevice>{});
}

// Same waiting pattern as listed(). Success is itself zero, so a missing answer is reported as -1
// and cannot pass for a connection that worked.
std::int32_t connect(SystemBluetoothAudioTransport& transport, bool connected, const std::string& address) {
    std::optional<std::int32_t> status;
    transport.setConnected(connected, address, [&](std::int32_t answer) { status = answer; });
    EXPECT_TRUE(waitFor([&] { return status.has_value(); }));
    return status.value_or(-1);
}

class SystemBluetoothAudioTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // bus or a stack that is not there.
        ASSERT_TRUE(bluez.busReady()) << "no private bus daemon";
        ASSERT_TRUE(bluez.startBluez()) << "the mock BlueZ did not start";
        bluez.mock("AddAdapter", {QStringLiteral("hci0"), QStringLiteral("computer")});
    }
    // Outlives the transport, which each test creates as a local on this object's bus.
    BluezMock bluez;
};

TEST_F(SystemBluetoothAudioTransportTest, ListsPairedAudioDevicesByNameWithNumbersByValue) {
    // Added as 10 before 2, so neither the order of insertion nor a plain text sort, which puts
    // "1" before "2", gives the expected list.
    bluez.addPairedDevice("11:22:33:44:55:10", "Phones 10", audioVideo(6));
    bluez.addPairedDevice("11:22:33:44:55:02", "Phones 2", audioVideo(6));
    // The major class is the same as that of the phones, (4 << 8) | (4 << 2) = 1040 against 1048,
    // but the minor class differs, and the expected list leaves it out.
    bluez.addPairedDevice("11:22:33:44:55:04", "Microphone", audioVideo(4));
    // With class 0 nothing in the class marks this device as audio; it is listed on the strength
    // of the service UUID set next.
    bluez.addPairedDevice("11:22:33:44:55:0B", "Amplifier", 0);
    bluez.objectMock(BluezMock::devicePath("11:22:33:44:55:0B"), "UpdateProperties",
                     {QStringLiteral("org.bluez.Device1"),
                      QVariantMap{{QStringLiteral("UUIDs"), QStringList{QStringLiteral("0000110B-0000-1000-8000-00805F9B34FB")}}}});
    // Added without pairing, so it must be missing from the list although its name reads like the
    // others.
    bluez.mock("AddDevice", {QStringLiteral("hci0"), QStringLiteral("11:22:33:44:55:99"), QStringLiteral("Unpaired Phones")});

    SystemBluetoothAudioTransport transport(bluez.bus());
    EXPECT_EQ(listed(transport), (std::vector<BluetoothAudioDevice>{{"11:22:33:44:55:0B", "Amplifier", false},
                                                                     {"11:22:33:44:55:02", "Phones 2", false},
                                                                     {"11:22:33:44:55:10", "Phones 10", false}}));
    EXPECT_EQ(transport.authorization(), BluetoothAuthorization::allowedAlways);
    EXPECT_FALSE(transport.isPoweredOff());
}

TEST_F(SystemBluetoothAudioTransportTest, ConnectsOnlyWhatNeedsConnecting) {
    const QString address = QStringLiteral("11:22:33:44:55:66");
    const QString path = BluezMock::devicePath(address);
    bluez.addPairedDevice(address, "Phones", audioVideo(6));
    bluez.mock("AddDevice", {QStringLiteral("hci0"), QStringLiteral("11:22:33:44:55:77"), QStringLiteral("Stranger")});
    SystemBluetoothAudioTransport transport(bluez.bus());

    // The device is paired but not connected, so this request has to reach BlueZ: one Connect call
    // is logged on its object.
    EXPECT_EQ(connect(transport, true, "11:22:33:44:55:66"), kIOReturnSuccess);
    EXPECT_EQ(bluez.methodCalls(path, "Connect"), 1);
    // The template's Connect does not file the new state; the real stack would.
    bluez.mock("ConnectDevice", {QStringLiteral("hci0"), address});
    // The dashed spelling must find the same device. It is connected by now, so the request
    // succeeds without a second call and the count stays at 1.
    EXPECT_EQ(connect(transport, true, "11-22-33-44-55-66"), kIOReturnSuccess);
    EXPECT_EQ(bluez.methodCalls(path, "Connect"), 1);
    EXPECT_TRUE(listed(transport).front().isConnected);

    // Unknown, unpaired and malformed addresses all get the same answer. The last one looks like a
    // path, and must not be turned into the object path of something else.
    EXPECT_EQ(connect(transport, true, "aa:bb:cc:dd:ee:ff"), kIOReturnNotFound);
    EXPECT_EQ(connect(transport, true, "11:22:33:44:55:77"), kIOReturnNotFound);  // not paired
    EXPECT_EQ(connect(transport, true, "../../org/bluez"), kIOReturnNotFound);
}

TEST_F(SystemBluetoothAudioTransportTest, FollowsThePowerAndTheStackGoingAway) {
    SystemBluetoothAudioTransport transport(bluez.bus());
    int changes = 0;
    transport.requestAccess([&] { ++changes; });
    // The state of the adapter arrives asynchronously, so the test waits for power to be seen
    // before switching it off; otherwise the later wait could be met by the initial state.
    ASSERT_TRUE(waitFor([&] { return !transport.isPoweredOff(); }));
    bluez.objectMock("/org/bluez/hci0", "UpdateProperties",
                     {QStringLiteral("org.bluez.Adapter1"), QVariantMap{{QStringLiteral("Powered"), false}}});
    EXPECT_TRUE(waitFor([&] { return transport.isPoweredOff(); }));
    EXPECT_GT(changes, 0);
    bluez.objectMock("/org/bluez/hci0", "UpdateProperties",
                     {QStringLiteral("org.bluez.Adapter1"), QVariantMap{{QStringLiteral("Powered"), true}}});
    EXPECT_TRUE(waitFor([&] { return !transport.isPoweredOff(); }));

    // A stopped stack reads as powered off, not as denied. Requests must still be answered, with
    // an empty list and "not found", so that no caller is left waiting.
    bluez.stopBluez();
    EXPECT_TRUE(waitFor([&] { return transport.isPoweredOff(); }));
    EXPECT_EQ(transport.authorization(), BluetoothAuthorization::allowedAlways);
    EXPECT_TRUE(listed(transport).empty());
    EXPECT_EQ(connect(transport, true, "11:22:33:44:55:66"), kIOReturnNotFound);
}

TEST(SystemBluetoothAudioTransportAccess, DeniedOnlyWhenTheBusRefusesAccess) {
    BluezMock bluez(true);
    ASSERT_TRUE(bluez.busReady());
    ASSERT_TRUE(bluez.startBluez());
    bluez.mock("AddAdapter", {QStringLiteral("hci0"), QStringLiteral("computer")});
    bluez.addPairedDevice("11:22:33:44:55:66", "Phones", audioVideo(6));
    SystemBluetoothAudioTransport transport(bluez.bus());
    // A paired phone exists, yet the list is empty, so only the authorization tells a refusal from
    // having no devices. It is read after the listing has been answered.
    EXPECT_TRUE(listed(transport).empty());
    EXPECT_EQ(transport.authorization(), BluetoothAuthorization::denied);
    EXPECT_TRUE(transport.isPoweredOff());
}

}  // namespace
}  // namespace tessaly::test
