/*
 * Reads output devices from the audio layer and turns them into the entries the program lists.
 * availableOutputDevices() asks for the object IDs, lets outputDevice() filter and describe each
 * one, and sorts the result by name. The small readers below it turn a failed read into an absent
 * value, a zero count or an empty list, so one unreadable device doesn't spoil the whole list.
 * Nothing is cached: each call asks the hardware again.
 */
#include "controller/outputs/OutputDeviceCatalogue.h"

#include "model/routing/TemporaryOutputRoutePolicy.h"
#include "foundation/Identity.h"
#include "foundation/l10n/L10n.h"
#include "foundation/text/Text.h"
#include "model/routing/BluetoothAudioPolicy.h"
#include "platform/audio/AudioHardware.h"

#include <QString>

#include <algorithm>

namespace tessaly::OutputDeviceCatalogue {
namespace {

// The manufacturer of the program's own virtual device, and the name of its private output.
constexpr std::string_view ownManufacturer = identity::displayName;

bool isFormerPrivateOutput(std::string_view uid) {
    return uid == identity::outputDriverBundleID || uid == identity::developmentOutputDriverBundleID;
}

// Gives nothing for an object that should not be listed: one without output channels, without a
// readable UID or name, or one of the program's own devices. The cheaper exclusions come before
// the remaining reads.
std::optional<AudioOutputDeviceInfo> outputDevice(AudioHardware& hardware, AudioObjectID id) {
    if (outputChannelCount(hardware, id) < 1) return std::nullopt;
    auto uid = deviceUID(hardware, id);
    if (!uid) return std::nullopt;
    auto name = stringProperty(hardware, id, selector::name);
    if (!name) return std::nullopt;
    if (isFormerPrivateOutput(*uid)) return std::nullopt;
    const AudioResult<std::uint32_t> transportRead = hardware.property<std::uint32_t>(id, {selector::transportType});
    // An unreadable transport doesn't drop the device; it goes on as 0.
    const std::uint32_t transport = transportRead.ok() ? transportRead.value : 0;
    // Both conditions must hold, so a device of this manufacturer with another transport stays
    // listed. An unreadable manufacturer compares unequal and excludes nothing.
    if (stringProperty(hardware, id, selector::manufacturer) == ownManufacturer && transport == transport::virtualDevice) {
        return std::nullopt;
    }
    if (uid->starts_with(identity::aggregatePrefix) || *name == identity::privateOutputName) return std::nullopt;
    const AudioResult<double> rate = hardware.property<double>(id, {selector::nominalSampleRate});

    const TransportDescription description = transportDescription(transport);
    AudioOutputDeviceInfo info;
    info.id = id;
    info.uid = *uid;
    info.name = *name;
    info.connection = description.name;
    // Unlike the UID and name, the sample rate is optional: 0 means it could not be read.
    info.sampleRate = rate.ok() ? rate.value : 0;
    info.supportsNativeVolume = !writableVolumeAddresses(hardware, id).empty();
    info.systemImage = description.icon;
    info.isBluetooth = transport == transport::bluetooth || transport == transport::bluetoothLE;
    // Aggregates count as software outputs too, and the remote desktop output is recognised by its
    // UID whatever transport it reports.
    info.isSoftwareOutput = transport == transport::virtualDevice || transport == transport::aggregate ||
                            *uid == TemporaryOutputRoutePolicy::remoteDesktopOutputUID;
    info.memoryConnectionKind = DeviceMemoryConnectionKinds::resolve(transport);
    return info;
}

// The property must exist, the query must succeed and its answer must be yes; a failed query
// counts as not writable.
bool isWritable(AudioHardware& hardware, AudioObjectID device, const PropertyAddress& address) {
    if (!hardware.hasProperty(device, address)) return false;
    const AudioResult<bool> settable = hardware.isPropertySettable(device, address);
    return settable.ok() && settable.value;
}

}  // namespace

std::vector<AudioOutputDeviceInfo> availableOutputDevices(AudioHardware& hardware) {
    const AudioResult<std::uint32_t> size = hardware.propertyDataSize(systemObject, {selector::devices});
    if (!size.ok() || size.value == 0) return {};
    const AudioResult<AudioObjectList> ids = hardware.property<AudioObjectList>(systemObject, {selector::devices});
    if (!ids.ok()) return {};
    std::vector<AudioOutputDeviceInfo> devices;
    for (AudioObjectID id : ids.value) {
        if (auto device = outputDevice(hardware, id)) devices.push_back(std::move(*device));
    }
    const QCollator collator = text::naturalCollator(QLocale());
    // Equal names, such as two monitors of one model, are ordered by UID, so their places don't
    // depend on the order in which the hardware lists them.
    std::stable_sort(devices.begin(), devices.end(), [&](const AudioOutputDeviceInfo& a, const AudioOutputDeviceInfo& b) {
        const int byName = collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name));
        if (byName != 0) return byName < 0;
        return a.uid < b.uid;
    });
    return devices;
}

int outputChannelCount(AudioHardware& hardware, AudioObjectID device) {
    const PropertyAddress address{selector::streamConfiguration, scope::output};
    const AudioResult<std::uint32_t> size = hardware.propertyDataSize(device, address);
    // A size below 24 bytes counts as no channels, and the configuration is then not read at all.
    if (!size.ok() || size.value < 24) return 0;
    const AudioResult<StreamConfiguration> configuration = hardware.property<StreamConfiguration>(device, address);
    if (!configuration.ok()) return 0;
    return static_cast<int>(configuration.value.totalChannels());
}

std::optional<std::string> stringProperty(AudioHardware& hardware, AudioObjectID device, AudioSelector selector) {
    const AudioResult<std::string> value = hardware.property<std::string>(device, {selector});
    if (!value.ok()) return std::nullopt;
    return value.value;
}

// Both Bluetooth transports share one entry, and a transport without a case gets the generic audio
// device entry, so there is always a name and an icon.
TransportDescription transportDescription(std::uint32_t transport) {
    switch (transport) {
    case transport::builtIn: return {L10n::text("内置"), "laptopcomputer"};
    case transport::usb: return {"USB", "cable.connector"};
    case transport::hdmi: return {"HDMI", "display"};
    case transport::displayPort: return {"DisplayPort", "display"};
    case transport::pci: return {"PCI", "waveform"};
    case transport::fireWire: return {"FireWire", "cable.connector"};
    case transport::thunderbolt: return {L10n::text("雷雳"), "bolt.horizontal"};
    case transport::airPlay: return {"AirPlay", "airplayaudio"};
    case transport::bluetooth:
    case transport::bluetoothLE: return {L10n::text("蓝牙"), "headphones"};
    case transport::aggregate: return {L10n::text("聚合设备"), "square.stack.3d.up"};
    case transport::virtualDevice: return {L10n::text("虚拟设备"), "waveform.path"};
    case transport::avb: return {L10n::text("网络音频"), "network"};
    default: return {L10n::text("音频设备"), "speaker.wave.2"};
    }
}

// The main element is preferred and returned alone, so a caller writes one address where that is
// enough. Otherwise the result holds whichever of channels 1 and 2 can be written: both, one or
// none. An empty result is what makes outputDevice() report no native volume.
std::vector<PropertyAddress> writableVolumeAddresses(AudioHardware& hardware, AudioObjectID device) {
    const PropertyAddress main{selector::volumeScalar, scope::output, element::main};
    if (isWritable(hardware, device, main)) return {main};
    std::vector<PropertyAddress> channels;
    for (AudioElement channel : {AudioElement{1}, AudioElement{2}}) {
        const PropertyAddress address{selector::volumeScalar, scope::output, channel};
        if (isWritable(hardware, device, address)) channels.push_back(address);
    }
    return channels;
}

// Tries elements 0, 1 and 2 in that order and returns the first writable one. Unlike the volume
// search, it never gives more than one address.
std::optional<PropertyAddress> writableMuteAddress(AudioHardware& hardware, AudioObjectID device) {
    for (AudioElement element : {AudioElement{0}, AudioElement{1}, AudioElement{2}}) {
        const PropertyAddress address{selector::mute, scope::output, element};
        if (isWritable(hardware, device, address)) return address;
    }
    return std::nullopt;
}

std::optional<AudioObjectID> defaultOutputDevice(AudioHardware& hardware) {
    const AudioResult<std::uint32_t> output = hardware.property<std::uint32_t>(systemObject, {selector::defaultOutputDevice});
    // An ID of 0 counts as having no default output, even when the read succeeds.
    if (!output.ok() || output.value == 0) return std::nullopt;
    return output.value;
}

// Without a default output the UID and name stay absent and aren't asked for. With one, either may
// still be absent, since each is read separately.
DefaultOutputReading DefaultOutputReading::read(AudioHardware& hardware) {
    DefaultOutputReading reading;
    reading.id = defaultOutputDevice(hardware);
    if (reading.id) {
        reading.uid = deviceUID(hardware, *reading.id);
        reading.name = stringProperty(hardware, *reading.id, selector::name);
    }
    return reading;
}

std::optional<OutputRouteDiagnostics::Device> DefaultOutputReading::routeDevice() const {
    if (!id) return std::nullopt;
    const auto present = [](const std::optional<std::string>& text) {
        // Empty text becomes absent, so the diagnostics have just one form of "unknown" to handle.
        return text && !text->empty() ? text : std::nullopt;
    };
    return OutputRouteDiagnostics::Device{*id, present(uid), present(name)};
}

bool suppressesAutomaticReconnect(std::string_view preferredOutputUID, std::string_view address) {
    const std::optional<std::string> preferred = BluetoothAudioPolicy::addressKey(preferredOutputUID);
    // The first test matters: two absent keys compare equal, so without it a preferred output that
    // yields no address key would match any address that yields none either.
    return preferred && preferred == BluetoothAudioPolicy::addressKey(address);
}

}  // namespace tessaly::OutputDeviceCatalogue
