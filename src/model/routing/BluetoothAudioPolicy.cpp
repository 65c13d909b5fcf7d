/*
 * Compares Bluetooth devices by the address key taken from their identifiers, so that different
 * spellings of one address match.
 */
#include "model/routing/BluetoothAudioPolicy.h"

#include "foundation/text/Text.h"

#include <QString>

#include <algorithm>
#include <cctype>
#include <vector>

namespace tessaly::BluetoothAudioPolicy {

namespace {

constexpr std::string_view bluetoothPrefix = "bluetooth:";

}  // namespace

bool matches(std::string_view address, const AudioOutputDeviceInfo& output) {
    if (!output.isBluetooth) return false;
    const auto wanted = addressKey(address);
    // Testing `wanted` first matters: two texts without an address both give nullopt, and those
    // would compare equal.
    return wanted && addressKey(output.uid) == wanted;
}

std::string deviceKey(std::string_view identifier) {
    // Tested before the address search, so an identifier that already has the prefix never gets a
    // second one.
    if (identifier.starts_with(bluetoothPrefix)) {
        return QString::fromUtf8(identifier.data(), static_cast<qsizetype>(identifier.size())).toLower().toStdString();
    }
    if (auto address = addressKey(identifier)) return std::string(bluetoothPrefix) + *address;
    return std::string(identifier);
}

}  // namespace tessaly::BluetoothAudioPolicy
