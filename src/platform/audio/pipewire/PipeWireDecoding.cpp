/*
 * Turns what a PipeWire server reports (property dictionaries, SPA pods and metadata strings) into
 * plain descriptions, and encodes a few values for the way back. The node, port, client and device
 * decoders read through small lookup and parsing helpers, so a missing or malformed entry leaves
 * that one field empty, zero or absent while the rest still decodes. Volume and route pods are
 * first copied into aligned storage and checked against the size they claim, and only then walked.
 * RouteListing keeps state between calls: routes gather in a pending list while the current one
 * stays in use, and complete() swaps them.
 */
#include "platform/audio/pipewire/PipeWireDecoding.h"

#include "platform/audio/AudioHardwareTypes.h"
#include "platform/processes/SandboxedApplication.h"

#include <nlohmann/json.hpp>
#include <spa/param/props.h>
#include <spa/param/route.h>
#include <spa/pod/iter.h>
#include <spa/utils/defs.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

namespace tessaly::pipewire {

namespace {

// Absent and empty look the same to the caller. Code that has to tell them apart, or wants the raw
// C string for a number parser, calls spa_dict_lookup itself.
std::string text(const spa_dict* properties, const char* key) {
    if (properties == nullptr) return {};
    const char* value = spa_dict_lookup(properties, key);
    return value != nullptr ? std::string(value) : std::string();
}

// An entry that is present but empty counts as missing, so the search goes on: an empty
// "node.description" with "node.nick" set to "Speakers" gives "Speakers".
std::string firstOf(const spa_dict* properties, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        std::string value = text(properties, key);
        if (!value.empty()) return value;
    }
    return {};
}

// Accepts six pairs of hex digits joined by colons. The separators fall where i % 3 is 2, that is
// at 2, 5, 8, 11 and 14. deviceUIDOf relies on this shape when it rewrites the address.
bool isMacAddress(const std::string& text) {
    if (text.size() != 17) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool separator = i % 3 == 2;
        // The cast matters because isxdigit is undefined for a negative char, which any byte above
        // 0x7F may be.
        if (separator ? text[i] != ':' : std::isxdigit(static_cast<unsigned char>(text[i])) == 0) return false;
    }
    return true;
}

bool truthy(const std::string& value) { return value == "true" || value == "1"; }

// The bound is one below the 32-bit maximum, so the cast cannot truncate and 0xFFFFFFFF, SPA's
// invalid id, is refused.
std::optional<std::uint32_t> objectID(const spa_dict* properties, const char* key) {
    std::optional<std::uint64_t> value = parseUnsigned(properties != nullptr ? spa_dict_lookup(properties, key) : nullptr,
                                                       0xFFFFFFFEu);
    if (!value) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// The whole text must be the number: "12abc" stops before the end and is refused, as are "+5", "
// 5" and values outside 32 bits. A leading minus is accepted.
std::optional<std::int32_t> signedValue(const char* text) {
    if (text == nullptr || *text == '\0') return std::nullopt;
    std::int32_t value = 0;
    const char* end = text + std::strlen(text);
    auto [ptr, error] = std::from_chars(text, end, value);
    if (error != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// "[ FL FR ]", "FL,FR" or "FL FR": how many positions.
std::uint32_t positionCount(const std::string& positions) {
    std::uint32_t count = 0;
    bool inWord = false;
    for (char c : positions) {
        const bool separator = c == ' ' || c == ',' || c == '[' || c == ']' || c == '\t' || c == '\n';
        // Counts only where a word starts. In "[ FL FR ]" each F follows a separator and counts,
        // while L and R are already inside a word, so the result is 2.
        if (!separator && !inWord) ++count;
        inWord = !separator;
    }
    return count;
}

// A copy with the 8-byte alignment pods are read with, or nothing when the bytes cannot be a pod
// of the size they claim.
std::optional<std::vector<std::uint64_t>> alignedPod(const void* data, std::size_t size) {
    // The lower bound guarantees a complete pod header, which the size check below reads; the
    // upper one limits the copy to 1 MiB.
    if (data == nullptr || size < sizeof(spa_pod) || size > (1u << 20)) return std::nullopt;
    // Rounds up to whole 8-byte words, so 20 bytes take 3 words and the last 4 bytes stay zero.
    std::vector<std::uint64_t> copy((size + 7) / 8, 0);
    std::memcpy(copy.data(), data, size);
    const auto* pod = reinterpret_cast<const spa_pod*>(copy.data());
    // The claimed size includes the header. A pod claiming more than was copied would lead the
    // property walk past the end of the vector; one claiming less is fine, and the extra bytes are
    // ignored.
    if (SPA_POD_SIZE(pod) > size) return std::nullopt;
    return copy;
}

// The volume fields of a Props object; nothing when it has neither.
std::optional<VolumeState> volumeOfObject(const spa_pod* pod) {
    // Expects a pod that already lies inside a checked copy, because it walks the properties
    // without a size of its own. decodeRoute also calls it for the Props object nested in a route.
    if (pod == nullptr || !spa_pod_is_object(pod)) return std::nullopt;
    const auto* object = reinterpret_cast<const spa_pod_object*>(pod);
    if (object->body.type != SPA_TYPE_OBJECT_Props) return std::nullopt;
    VolumeState state;
    bool any = false;
    const spa_pod_prop* prop;
    SPA_POD_OBJECT_FOREACH(object, prop) {
        if (prop->key == SPA_PROP_channelVolumes) {
            float volumes[maxChannels];
            // Copies at most maxChannels values and gives 0 when the property is not an array of
            // floats. Such a property is skipped and leaves volumes read earlier in place.
            std::uint32_t count = spa_pod_copy_array(&prop->value, SPA_TYPE_Float, volumes, maxChannels);
            if (count == 0) continue;
            // If the property appears twice, the later list replaces the earlier one instead of
            // being appended to it.
            state.channelVolumes.clear();
            for (std::uint32_t i = 0; i < count; ++i) {
                const float v = volumes[i];
                // NaN has to be caught before the clamp, which would pass it through. Infinity
                // also becomes 0, not 1000, while a finite 1500 becomes 1000.
                state.channelVolumes.push_back(std::isfinite(v) ? std::clamp(v, 0.0f, 1000.0f) : 0.0f);
            }
            any = true;
        } else if (prop->key == SPA_PROP_mute) {
            bool mute = false;
            // A return of 0 means success. A value of another type neither changes the mute state
            // nor counts as found.
            if (spa_pod_get_bool(&prop->value, &mute) == 0) {
                state.mute = mute;
                any = true;
            }
        }
    }
    if (!any) return std::nullopt;
    return state;
}

}  // namespace

// Makes text from other programs fit to display: bytes that are not valid UTF-8 are dropped,
// control characters become spaces, the length is capped in bytes, and spaces at both ends are
// trimmed. The result can be empty even when the input is not.
std::string shownName(std::string_view text) {
    std::string shown;
    std::size_t at = 0;
    while (at < text.size() && shown.size() < maxShownNameBytes) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // The high bits of the lead byte give the sequence length: 0xC3 gives 2, 0xE2 gives 3. A
        // stray continuation byte such as 0x80 matches no pattern and gives 0, which marks it
        // invalid.
        const std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
        // The length has to be checked against the end first, since the loop on the next line
        // reads the following bytes.
        bool valid = length != 0 && at + length <= text.size();
        for (std::size_t i = 1; valid && i < length; ++i) valid = (static_cast<unsigned char>(text[at + i]) & 0xC0) == 0x80;
        if (valid && length > 1) {
            // Overlong forms, surrogates and values past U+10FFFF are no characters.
            std::uint32_t code = lead & (0x7F >> length);
            // For the bytes C3 A9 the lead contributes 0xC3 & 0x1F = 3, and (3 << 6) | 0x29 gives
            // 0xE9.
            for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
            // Smallest code point that needs each length, indexed by that length. C0 80 decodes to
            // 0, which is below 0x80, so it is refused as overlong.
            const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            valid = code >= least[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        }
        if (!valid) {
            // Moves on by one byte, not by the length the lead announced, so a good character
            // after a broken lead survives: C3 41 loses the C3 and keeps "A".
            ++at;
            continue;
        }
        // Stops before a character that would not fit whole, so the cap never splits a sequence.
        if (shown.size() + length > maxShownNameBytes) break;
        if (length == 1 && (lead < 0x20 || lead == 0x7F)) {
            shown += ' ';
        } else {
            shown.append(text.substr(at, length));
        }
        at += length;
    }
    const std::size_t first = shown.find_first_not_of(' ');
    // Nothing but spaces is left, or nothing at all. The trim below needs a real first position.
    if (first == std::string::npos) return {};
    return shown.substr(first, shown.find_last_not_of(' ') - first + 1);
}

// Accepts or refuses the name as a whole and never repairs it. With no slash allowed and no
// leading dot, "../x" and "/usr/x" both come back empty.
std::string plainIconName(std::string_view text) {
    if (text.empty() || text.size() > maxIconNameBytes || text.front() == '.') return {};
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_' || c == '-' || c == '+';
    });
    return plain ? std::string(text) : std::string();
}

// The limit is inclusive, and a value above it is refused, not clamped. A minus sign, a plus sign,
// surrounding spaces, trailing characters and 64-bit overflow all give nothing.
std::optional<std::uint64_t> parseUnsigned(const char* text, std::uint64_t max) {
    if (text == nullptr || *text == '\0') return std::nullopt;
    std::uint64_t value = 0;
    const char* end = text + std::strlen(text);
    auto [ptr, error] = std::from_chars(text, end, value);
    if (error != std::errc() || ptr != end || value > max) return std::nullopt;
    return value;
}

// Zero is refused along with unreadable text, so a pid that is present is between 1 and maxPid.
std::optional<std::int32_t> parsePid(const char* text) {
    std::optional<std::uint64_t> value = parseUnsigned(text, static_cast<std::uint64_t>(maxPid));
    if (!value || *value == 0) return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

NodeDescription decodeNodeProperties(const spa_dict* properties) {
    NodeDescription node;
    if (properties == nullptr) return node;
    // Zero stands for a serial that is missing or unreadable.
    node.serial = parseUnsigned(spa_dict_lookup(properties, "object.serial"), UINT64_MAX).value_or(0);
    node.mediaClass = text(properties, "media.class");
    node.name = text(properties, "node.name");
    node.description = firstOf(properties, {"node.description", "node.nick", "node.name"});
    node.clientID = objectID(properties, "client.id");
    node.deviceID = objectID(properties, "device.id");
    node.routeDevice = signedValue(spa_dict_lookup(properties, "card.profile.device"));
    // A negative number counts as no route device. decodeRoute refuses negative devices too, so
    // both sides use the same range.
    if (node.routeDevice && *node.routeDevice < 0) node.routeDevice.reset();
    node.processID = parsePid(spa_dict_lookup(properties, "application.process.id"));
    node.applicationID = text(properties, "application.id");
    node.applicationName = shownName(text(properties, "application.name"));
    node.applicationIconName = plainIconName(text(properties, "application.icon_name"));
    node.mediaRole = text(properties, "media.role");
    node.mediaName = text(properties, "media.name");
    node.processBinary = text(properties, "application.process.binary");
    node.bluetoothProfile = text(properties, "api.bluez5.profile");
    node.bluetoothAddress = text(properties, "api.bluez5.address");
    // Clearing a malformed address makes deviceUIDOf fall back to the node name.
    if (!isMacAddress(node.bluetoothAddress)) node.bluetoothAddress.clear();
    if (auto rate = parseUnsigned(spa_dict_lookup(properties, "audio.rate"), static_cast<std::uint64_t>(maxSampleRate))) {
        node.sampleRate = static_cast<double>(*rate);
    }
    std::uint32_t channels = positionCount(text(properties, "audio.position"));
    // The position list wins over the plain count: two positions with "audio.channels" of 6 give
    // 2. The count is read only when no position is named.
    if (channels == 0) {
        channels = static_cast<std::uint32_t>(parseUnsigned(spa_dict_lookup(properties, "audio.channels"), maxChannels).value_or(0));
    }
    // Too many positions make the count unknown, 0, instead of being cut to maxChannels.
    node.channels = channels <= maxChannels ? channels : 0;
    node.isVirtual = truthy(text(properties, "node.virtual")) ||
                     text(properties, "factory.name") == "support.null-audio-sink";
    node.isAirPlay = text(properties, "factory.name").find("raop") != std::string::npos ||
                     spa_dict_lookup(properties, "raop.ip") != nullptr;
    // What the server cannot read as a number it takes as 0.
    node.lowestDriverPriority = signedValue(spa_dict_lookup(properties, "priority.driver")).value_or(0) == 0;
    node.dontReconnect = truthy(text(properties, "node.dont-reconnect"));
    // The order sets the precedence, because the first usable target blocks the second. Empty and
    // "-1" count as no target: "target.object" of "-1" with "node.target" of "57" gives "57".
    for (const char* key : {"target.object", "node.target"}) {
        const std::string target = text(properties, key);
        if (!target.empty() && target != "-1" && !node.namesOwnOutput) {
            node.namesOwnOutput = true;
            node.ownTarget = target;
        }
    }
    return node;
}

// The first non-empty property, in the order listed, identifies the stream. Class
// "Stream/Output/Audio" with role "Music" gives "Stream/Output/Audio:media.role:Music", whatever
// the application is. Reordering the list would change the keys of existing streams. With all five
// empty there is no key.
std::string rememberedOutputKey(const NodeDescription& stream) {
    const std::pair<const char*, const std::string*> keys[] = {{"media.role", &stream.mediaRole},
                                                               {"application.id", &stream.applicationID},
                                                               {"application.name", &stream.applicationName},
                                                               {"media.name", &stream.mediaName},
                                                               {"node.name", &stream.name}};
    for (const auto& [key, value] : keys) {
        if (!value->empty()) return stream.mediaClass + ":" + key + ":" + *value;
    }
    return {};
}

PortDescription decodePortProperties(const spa_dict* properties) {
    PortDescription port;
    if (properties == nullptr) return port;
    port.nodeID = objectID(properties, "node.id");
    // Any other direction, a missing one included, leaves the port marked as not an output.
    port.output = text(properties, "port.direction") == "out";
    port.monitor = truthy(text(properties, "port.monitor"));
    port.name = text(properties, "port.name");
    port.channel = text(properties, "audio.channel");
    return port;
}

// Returns -1 for left, 1 for right and 0 for both. The match is exact and case-sensitive, so "FC",
// "MONO", "fl" and an empty channel all give 0.
int stereoSideOf(std::string_view channel) {
    // Front, rear, side, wide and top positions keep their side; the rest is heard on both.
    static constexpr std::string_view left[] = {"FL", "RL", "SL", "FLC", "RLC", "FLW", "TFL", "TRL", "TSL", "FLH", "TFLC", "BLC"};
    static constexpr std::string_view right[] = {"FR", "RR", "SR", "FRC", "RRC", "FRW", "TFR", "TRR", "TSR", "FRH", "TFRC", "BRC"};
    if (std::find(std::begin(left), std::end(left), channel) != std::end(left)) return -1;
    if (std::find(std::begin(right), std::end(right), channel) != std::end(right)) return 1;
    return 0;
}

namespace {

// "<major>.<minor>.<micro>" and whatever follows ("0.3.65-rc1"); nothing for anything else.
std::optional<std::array<unsigned, 3>> versionParts(const char* version) {
    if (version == nullptr) return std::nullopt;
    const char* const end = version + std::strlen(version);
    const char* next = version;
    std::array<unsigned, 3> parts{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            // Each later part needs its dot, so "1.2" fails here when the third part is due.
            if (next == end || *next != '.') return std::nullopt;
            ++next;
        }
        // Stops at the first non-digit, which is how "0.3.65-rc1" gives 65 and the suffix goes
        // unread after the last part.
        const auto [after, error] = std::from_chars(next, end, parts[i]);
        if (error != std::errc()) return std::nullopt;
        next = after;
    }
    return parts;
}

}  // namespace

bool serverKeepsNullSinksDrivers(const char* version) {
    const auto parts = versionParts(version);
    // Arrays compare part by part from the left: 0.3.70 is below the limit, while 0.3.71 and 1.0.0
    // are not. An unreadable version gives false.
    return parts && *parts < std::array<unsigned, 3>{0, 3, 71};
}

// Both sides must have major version 1 or later: a 1.0.0 server with a 0.3.80 library gives false,
// and so does a version that cannot be read.
bool splitsBridges(const char* serverVersion, const char* libraryVersion) {
    const auto server = versionParts(serverVersion);
    const auto library = versionParts(libraryVersion);
    return server && library && (*server)[0] >= 1 && (*library)[0] >= 1;
}

// The limit keeps the result within a signed 64-bit integer; 9223372036854775808 is refused, not
// wrapped.
std::optional<std::uint64_t> decodeTargetNumber(const char* value) {
    return parseUnsigned(value, static_cast<std::uint64_t>(INT64_MAX));
}

ClientDescription decodeClientProperties(const spa_dict* properties) {
    ClientDescription client;
    if (properties == nullptr) return client;
    client.applicationID = text(properties, "application.id");
    client.portalAppID = firstOf(properties, {"pipewire.access.portal.app_id", "application.flatpak.id"});
    client.processBinary = text(properties, "application.process.binary");
    client.applicationName = shownName(text(properties, "application.name"));
    client.applicationIconName = plainIconName(text(properties, "application.icon_name"));
    client.snapName = text(properties, "pipewire.snap.id");
    // A name that fails the check is dropped, so a non-empty snapName has passed it.
    if (!isSnapInstanceName(client.snapName)) client.snapName.clear();
    client.viaPulseServer = text(properties, "client.api") == "pipewire-pulse" ||
                            text(properties, "pipewire.protocol") == "protocol-pulse";
    client.pid = parsePid(spa_dict_lookup(properties, "application.process.id"));
    client.sessionManager = sessionManagerOf(properties);
    // The checked pid is the socket's peer as the kernel saw it. A native client's claim yields to
    // it (a sandbox reports its namespace's pid, and any program can claim another's); for a
    // PulseAudio client that peer is the pulse server, so only its own claim can name it.
    if (!client.viaPulseServer) {
        // Replaces the claimed pid only if the checked one parses; otherwise the claim read above
        // stays.
        if (auto checked = parsePid(spa_dict_lookup(properties, "pipewire.sec.pid"))) client.pid = checked;
    }
    return client;
}

DeviceDescription decodeDeviceProperties(const spa_dict* properties) {
    DeviceDescription device;
    if (properties == nullptr) return device;
    device.vendor = text(properties, "device.vendor.name");
    device.bus = text(properties, "device.bus");
    device.formFactor = text(properties, "device.form-factor");
    device.api = text(properties, "device.api");
    device.profileName = text(properties, "device.profile.name");
    return device;
}

// A Bluetooth output is identified by its address alone, so the identifier stays the same when the
// node name changes. Colons become dashes and letters upper case, as in "a0:b1" to "A0-B1",
// followed by ":output". Other nodes use their name unchanged.
std::string deviceUIDOf(const NodeDescription& node) {
    if (node.bluetoothAddress.empty()) return node.name;
    std::string uid = node.bluetoothAddress;
    for (char& c : uid) c = c == ':' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return uid + ":output";
}

// The first match wins, so the order of the tests is part of the result. The device may be null,
// and only the AirPlay test and the one after it run in that case.
std::uint32_t transportOf(const NodeDescription& node, const DeviceDescription* device) {
    if (node.isAirPlay) return transport::airPlay;
    // Without a device record, a node that names no device is virtual. One that does name a device
    // is unknown unless it is marked virtual.
    if (device == nullptr) return node.isVirtual || !node.deviceID ? transport::virtualDevice : transport::unknown;
    if (device->api == "bluez5" || device->bus == "bluetooth") {
        const std::string& profile = node.bluetoothProfile;
        // The rfind call with position 0 is a prefix test: "bap-sink" counts as LE, while
        // "a2dp-sink" or an empty profile counts as classic Bluetooth.
        return profile.rfind("bap", 0) == 0 ? transport::bluetoothLE : transport::bluetooth;
    }
    if (device->bus == "usb") return transport::usb;
    if (device->bus == "firewire") return transport::fireWire;
    // HDMI and DisplayPort must be tested before the bus, since such outputs often sit on a PCI
    // sound device and would otherwise be reported as built in.
    if (device->formFactor == "hdmi" || device->profileName.find("hdmi") != std::string::npos) return transport::hdmi;
    if (device->profileName.find("displayport") != std::string::npos) return transport::displayPort;
    if (device->bus == "pci" || device->formFactor == "internal") return transport::builtIn;
    if (node.isVirtual) return transport::virtualDevice;
    return transport::unknown;
}

std::optional<VolumeState> decodeProps(const spa_pod* pod) {
    // Must come before the size macro, which reads the pod's header. The size is the pod's own
    // claim here, so the caller has to pass a pod that is complete in memory.
    if (pod == nullptr) return std::nullopt;
    return decodeProps(pod, SPA_POD_SIZE(pod));
}

std::optional<VolumeState> decodeProps(const void* data, std::size_t size) {
    auto copy = alignedPod(data, size);
    if (!copy) return std::nullopt;
    return volumeOfObject(reinterpret_cast<const spa_pod*>(copy->data()));
}

std::optional<RouteState> decodeRoute(const spa_pod* pod) {
    if (pod == nullptr) return std::nullopt;
    return decodeRoute(pod, SPA_POD_SIZE(pod));
}

std::optional<RouteState> decodeRoute(const void* data, std::size_t size) {
    auto copy = alignedPod(data, size);
    if (!copy) return std::nullopt;
    const auto* pod = reinterpret_cast<const spa_pod*>(copy->data());
    // This check also covers the object's body size, so reading body.type below stays inside the
    // pod.
    if (!spa_pod_is_object(pod)) return std::nullopt;
    const auto* object = reinterpret_cast<const spa_pod_object*>(pod);
    if (object->body.type != SPA_TYPE_OBJECT_ParamRoute) return std::nullopt;
    RouteState route;
    const spa_pod_prop* prop;
    SPA_POD_OBJECT_FOREACH(object, prop) {
        switch (prop->key) {
        // The result is not checked: a value of the wrong type leaves the field at its RouteState
        // default.
        case SPA_PARAM_ROUTE_index: spa_pod_get_int(&prop->value, &route.index); break;
        case SPA_PARAM_ROUTE_device: spa_pod_get_int(&prop->value, &route.device); break;
        case SPA_PARAM_ROUTE_direction: {
            std::uint32_t direction = 0;
            if (spa_pod_get_id(&prop->value, &direction) == 0) route.output = direction == SPA_DIRECTION_OUTPUT;
            break;
        }
        // The nested pod lies inside the aligned copy and needs none of its own. If it holds
        // neither volume nor mute, the route is still returned, just without a volume.
        case SPA_PARAM_ROUTE_props: route.volume = volumeOfObject(&prop->value); break;
        default: break;
        }
    }
    // A route needs a usable index and device; RouteListing::add matches routes by device.
    if (route.index < 0 || route.device < 0) return std::nullopt;
    return route;
}

// Returns true when changed flags call for a new listing. The first call only records the flags,
// and a repeat does nothing: 5, 5, 7 gives false, false, true. On true an empty pending list
// opens, discarding one left half filled, while the current routes stay until complete().
bool RouteListing::infoChanged(std::uint32_t flags) {
    const bool first = !infoFlags_;
    if (infoFlags_ == flags) return false;
    infoFlags_ = flags;
    if (first) return false;
    incoming_.emplace();
    return true;
}

// Index 0 starts a new listing, even if its route did not decode or is an input, and even if a
// listing was already open. The return value reports just that start, not whether the route was
// stored.
bool RouteListing::add(std::uint32_t index, const std::optional<RouteState>& route) {
    const bool begins = index == 0;
    if (begins) incoming_.emplace();
    // Outside a listing (a server that sends one route alone) the route is taken as it comes.
    std::vector<RouteState>& into = incoming_ ? *incoming_ : current_;
    if (route && route->output) {
        auto same = std::find_if(into.begin(), into.end(), [&](const RouteState& known) { return known.device == route->device; });
        // One route is kept per device, and a later one replaces it. The limit applies to new
        // devices only, so a known device can still be updated when the list is full.
        if (same != into.end()) {
            *same = *route;
        } else if (into.size() < maxRoutes) {
            into.push_back(*route);
        }
    }
    return begins;
}

void RouteListing::complete() {
    // With no listing open there is nothing to swap in, and routes added directly to the current
    // list survive. An open listing that received no output route does empty the current list.
    if (!incoming_) return;
    current_ = std::move(*incoming_);
    // Closes the listing, so a single route arriving later goes straight into the current list.
    incoming_.reset();
}

std::optional<std::string> decodeDefaultNodeName(const char* type, const char* value) {
    // A missing type is accepted and the value is then judged by its content; a type that is
    // present must be exactly the JSON one.
    if (value == nullptr || (type != nullptr && std::strcmp(type, "Spa:String:JSON") != 0)) return std::nullopt;
    const std::size_t length = std::strlen(value);
    if (length == 0 || length > 4096) return std::nullopt;
    // Only a flat object is meaningful; deeper nesting is refused before it costs stack.
    int depth = 0;
    bool tooDeep = false;
    // The outermost object arrives with level 0 and makes the depth 1, so the fifth nested
    // container sets tooDeep. From then on every event is refused and nothing more is kept.
    auto bounded = [&](int level, nlohmann::json::parse_event_t event, nlohmann::json&) {
        if (event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start) {
            depth = level + 1;
            if (depth > 4) tooDeep = true;
        }
        return !tooDeep;
    };
    // The final false turns exceptions off: malformed text yields a discarded value, which the
    // next line tests.
    nlohmann::json parsed = nlohmann::json::parse(value, value + length, bounded, false);
    if (tooDeep || parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    auto name = parsed.find("name");
    if (name == parsed.end() || !name->is_string()) return std::nullopt;
    std::string result = name->get<std::string>();
    if (result.empty()) return std::nullopt;
    return result;
}

std::string encodeDefaultNodeName(const std::string& nodeName) {
    // The replace handler matters because dump would otherwise throw on a name that is not valid
    // UTF-8; bad bytes become U+FFFD. The -1 keeps the output on one line, in the form
    // decodeDefaultNodeName reads.
    return nlohmann::json{{"name", nodeName}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

float cubicFromLinear(float linear) { return linear > 0 ? std::cbrt(linear) : 0.0f; }
float linearFromCubic(float cubic) { return cubic > 0 ? cubic * cubic * cubic : 0.0f; }

// The returned dictionary points into this object's strings and item array. It is good only while
// the object and its entries stay unchanged, and the next call rebuilds it.
const spa_dict* OwnedDictionary::dict() {
    items_.clear();
    for (const auto& [key, value] : entries_) items_.push_back(SPA_DICT_ITEM_INIT(key.c_str(), value.c_str()));
    // The array's address is taken after the last push_back, since growing the vector may move its
    // items.
    dict_ = SPA_DICT_INIT(items_.data(), static_cast<std::uint32_t>(items_.size()));
    return &dict_;
}

// Reads one "key=value" per line and splits at the first equals sign, so "a=b=c" gives key "a" and
// value "b=c". Lines without one, blank lines included, are skipped.
OwnedDictionary dictionaryFromText(std::string_view text) {
    OwnedDictionary dictionary;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline leaves an empty view here, which ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        // A NUL inside would end the C string early; the dictionary holds what a C reader sees.
        std::string key(line.substr(0, equals));
        std::string value(line.substr(equals + 1));
        dictionary.add(key.c_str(), value.c_str());
    }
    return dictionary;
}

}  // namespace tessaly::pipewire
