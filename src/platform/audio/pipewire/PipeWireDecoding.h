#pragma once

// What the sound server tells us, decoded into plain values. Everything here reads outside input:
// the server forwards dictionaries and parameters that any client may have written, so a key may
// be missing, hold another type, or say something absurd. A decoder answers the field as absent
// then, never fails or throws, and reads nothing past the bytes it was given.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/pipewire/PipeWireSessionManager.h"

#include <spa/utils/dict.h>

struct spa_pod;

namespace tessaly::pipewire {

// Rates and channel counts beyond these are absurd and read as not said.
inline constexpr double maxSampleRate = 768000;
inline constexpr std::uint32_t maxChannels = 64;  // SPA_AUDIO_MAX_CHANNELS
// Linux hands out pids up to 2^22.
inline constexpr std::int64_t maxPid = 4194304;

// The node name of a muting tap's holding sink starts so (then the role of the process of ours).
inline constexpr std::string_view holdingNodePrefix = "tessaly.hold.";

// A node (a sink, a playback stream) as its properties describe it.
struct NodeDescription {
    std::uint64_t serial = 0;  // 0: missing or not a number
    std::string mediaClass;
    std::string name;         // node.name: a device's UID
    std::string description;  // node.description, else node.nick, else node.name
    std::optional<std::uint32_t> clientID;
    std::optional<std::uint32_t> deviceID;
    std::optional<std::int32_t> routeDevice;  // card.profile.device: the Route that sets its volume
    std::optional<std::int32_t> processID;    // application.process.id on the node itself
    std::string applicationID;
    std::string applicationName;
    std::string applicationIconName;  // application.icon_name, when it is a plain icon name
    std::string mediaRole;  // media.role
    std::string mediaName;  // media.name
    std::string processBinary;
    std::string bluetoothProfile;  // api.bluez5.profile
    std::string bluetoothAddress;  // api.bluez5.address when it is one ("A4:C3:F0:12:34:56")
    double sampleRate = 0;         // 0: not said or absurd
    std::uint32_t channels = 0;    // from audio.position, else audio.channels; 0: not said or absurd
    bool isVirtual = false;        // node.virtual, or a null sink
    bool isAirPlay = false;        // a RAOP sink
    bool lowestDriverPriority = true;  // priority.driver 0, not said or no number: it outranks no driver
    bool dontReconnect = false;    // node.dont-reconnect: nothing moves the stream once it is linked
    bool namesOwnOutput = false;   // target.object or node.target: the stream chose its output itself
    std::string ownTarget;         // that choice as it names it (a serial, an id or a node name)

    // An output: our holding sinks, which other mixers list, are none.
    bool isSink() const { return mediaClass == "Audio/Sink" && !name.starts_with(holdingNodePrefix); }
    bool isPlaybackStream() const { return mediaClass == "Stream/Output/Audio"; }
};
NodeDescription decodeNodeProperties(const spa_dict* properties);

// The key under which the session manager remembers a stream's output: its class with the first
// of media.role, application.id, application.name, media.name and node.name it has. Streams with
// one key share one remembered output. Empty for a stream with none of them.
std::string rememberedOutputKey(const NodeDescription& stream);

// A port of a node, as its registry entry describes it.
struct PortDescription {
    std::optional<std::uint32_t> nodeID;
    bool output = false;   // port.direction "out"
    bool monitor = false;  // port.monitor
    std::string name;      // port.name
    std::string channel;   // audio.channel ("FL", "MONO"...)
};
PortDescription decodePortProperties(const spa_dict* properties);

// Which side of a stereo mixdown a channel position feeds: -1 left, 1 right, 0 both (mono, centre,
// low frequencies and positions we do not know).
int stereoSideOf(std::string_view channel);

// Whether a server of this version (its core's, "0.3.65") keeps every null sink a driver whatever
// its maker says ("node.driver" is the sink's own before 0.3.71); false for a version that does not
// read as "<major>.<minor>.<micro>".
bool serverKeepsNullSinksDrivers(const char* version);

// Whether an aggregate splits into a capture side that drives its held streams and a playing side
// that follows the output, given the server's and this process's library versions: measured to
// keep every cycle when a held stream goes on 1.4, not on 0.3.65, unmeasured between; so from 1.0
// on both. The library must also have pw_filter_trigger_process, which the caller looks up.
bool splitsBridges(const char* serverVersion, const char* libraryVersion);

// A "target.object" or "target.node" value of the "default" metadata that names a node by number
// (a serial or a global id); nothing for a name, "-1" or anything else.
std::optional<std::uint64_t> decodeTargetNumber(const char* value);

// A client connection: who is behind a stream.
struct ClientDescription {
    // The kernel-checked pipewire.sec.pid, else application.process.id; a client that comes
    // through the PulseAudio server has only its own word (the checked pid is the pulse server's).
    std::optional<std::int32_t> pid;
    std::string applicationID;
    std::string portalAppID;  // a sandboxed application's id, as the portal names it
    std::string processBinary;
    std::string applicationName;
    std::string applicationIconName;  // application.icon_name, when it is a plain icon name
    // The snap the server found the client in (pipewire.snap.id, from its AppArmor label), when it
    // is a snap's instance name.
    std::string snapName;
    bool viaPulseServer = false;
    std::optional<SessionManager> sessionManager;  // when the client is the session manager
};
ClientDescription decodeClientProperties(const spa_dict* properties);

// A device (a sound card, a Bluetooth headset) behind sinks.
struct DeviceDescription {
    std::string vendor;      // device.vendor.name
    std::string bus;         // device.bus
    std::string formFactor;  // device.form-factor
    std::string api;         // device.api
    std::string profileName; // device.profile.name
};
DeviceDescription decodeDeviceProperties(const spa_dict* properties);

// The UID a sink reports: its node.name, except for a Bluetooth sink, whose node name changes
// with its profile: "A4-C3-F0-12-34-56:output" from its address, as the layers above key
// Bluetooth outputs (device memory, hidden devices and routes live across profile changes).
std::string deviceUIDOf(const NodeDescription& node);

// The transport type a sink reports; `device` is the device it belongs to, when known.
std::uint32_t transportOf(const NodeDescription& node, const DeviceDescription* device);

// A volume as the server keeps it: linear per-channel gains and a mute.
struct VolumeState {
    std::vector<float> channelVolumes;  // linear, never negative or NaN; empty: none said
    std::optional<bool> mute;

    friend bool operator==(const VolumeState&, const VolumeState&) = default;
};
// The volume of a Props parameter; nothing when it says neither channel volumes nor mute.
std::optional<VolumeState> decodeProps(const spa_pod* pod);
// The same, from `size` bytes that claim to be a parameter.
std::optional<VolumeState> decodeProps(const void* data, std::size_t size);

// One Route parameter of a device (an output or input path of a sound card).
struct RouteState {
    std::int32_t index = -1;
    std::int32_t device = -1;  // the card.profile.device of the node it drives
    bool output = true;
    std::optional<VolumeState> volume;
};
std::optional<RouteState> decodeRoute(const spa_pod* pod);
std::optional<RouteState> decodeRoute(const void* data, std::size_t size);

// A card's output routes as its latest listing gives them. The server lists them anew, from
// parameter index 0, whenever one changes; a listing ends with the round trip asked for at its
// start. A route the card no longer lists goes with the listing that leaves it out; until that
// listing is whole the one before stands, so no reader sees half of one. At most 64 routes.
// The card's info tells of each change first (its Route parameter's flags change); a listing of no
// route at all sends no parameter, so that is where a listing begins too.
class RouteListing {
public:
    // The card's info names its Route parameter with `flags`. True when they changed since the
    // info before: a listing begins (the caller asks for a round trip and calls complete() once it
    // is answered). The first info begins none: the subscription's own listing follows it.
    bool infoChanged(std::uint32_t flags);
    // One Route parameter of a listing at `index` (a route that did not decode, or an input route,
    // counts for the listing but is not kept). True when it begins a listing: the caller asks for
    // a round trip and calls complete() once it is answered.
    bool add(std::uint32_t index, const std::optional<RouteState>& route);
    void complete();
    const std::vector<RouteState>& routes() const { return current_; }

private:
    static constexpr std::size_t maxRoutes = 64;
    std::vector<RouteState> current_;
    std::optional<std::vector<RouteState>> incoming_;
    std::optional<std::uint32_t> infoFlags_;
};

// The node name of a "default" metadata value such as {"name":"alsa_output.pci"}. Nothing for
// another type, a malformed or oversized value, or a value without a string "name".
std::optional<std::string> decodeDefaultNodeName(const char* type, const char* value);
// The metadata value that names `nodeName`.
std::string encodeDefaultNodeName(const std::string& nodeName);

// The desktop's mixers show the cube root of the linear gain: 0.5 shown is 0.125 linear.
float cubicFromLinear(float linear);
float linearFromCubic(float cubic);

// A name a client gives itself, as it may be shown: valid UTF-8 only (invalid bytes dropped),
// control characters as spaces, at most `maxShownNameBytes` bytes (cut at a character's start), trimmed.
inline constexpr std::size_t maxShownNameBytes = 128;
std::string shownName(std::string_view text);

// An icon name a client gives (application.icon_name) when it is a plain theme icon name: letters,
// digits, '.', '_', '-' and '+', not starting with '.', at most `maxIconNameBytes` bytes; else
// empty. A path is refused: it would name any file of the system.
inline constexpr std::size_t maxIconNameBytes = 128;
std::string plainIconName(std::string_view text);

// Strict number readers: the whole text, in range, or nothing.
std::optional<std::uint64_t> parseUnsigned(const char* text, std::uint64_t max);
std::optional<std::int32_t> parsePid(const char* text);

// Reads a dictionary written as "key=value" lines (for tests and fuzzing); the returned
// storage keeps the strings the dictionary points at.
class OwnedDictionary {
public:
    void add(std::string key, std::string value) { entries_.emplace_back(std::move(key), std::move(value)); }
    // Valid until the next add().
    const spa_dict* dict();

private:
    std::vector<std::pair<std::string, std::string>> entries_;
    std::vector<spa_dict_item> items_;
    spa_dict dict_{};
};
OwnedDictionary dictionaryFromText(std::string_view text);

}  // namespace tessaly::pipewire
