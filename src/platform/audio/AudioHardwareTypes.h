#pragma once

// The vocabulary of the audio hardware layer: object IDs, four-character selectors, scopes,
// elements, statuses and the typed property values. Names are ours; the numeric values are the
// four-character codes the rest of the system compares against.

#include "foundation/text/Json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessaly {

using AudioObjectID = std::uint32_t;
using AudioSelector = std::uint32_t;
using AudioScope = std::uint32_t;
using AudioElement = std::uint32_t;
using AudioStatus = std::int32_t;
using AudioIOProcID = std::uint32_t;
using AudioListenerID = std::uint64_t;

// "dOut" -> 0x644F7574: the four characters as one big-endian 32-bit number.
constexpr std::uint32_t fourCC(const char (&code)[5]) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}
// "'dOut'" for printable codes, the decimal number otherwise. For logs and error texts.
std::string fourCCText(std::uint32_t code);
// The inverse of fourCC for a text of exactly four characters; nullopt otherwise.
std::optional<std::uint32_t> fourCCFromText(std::string_view text);

inline constexpr AudioObjectID unknownObject = 0;
// The one system object: device list, default devices, process list, translations.
inline constexpr AudioObjectID systemObject = 1;

namespace status {
inline constexpr AudioStatus ok = 0;
inline constexpr AudioStatus notRunning = static_cast<AudioStatus>(fourCC("stop"));
inline constexpr AudioStatus unspecified = static_cast<AudioStatus>(fourCC("what"));
inline constexpr AudioStatus unknownProperty = static_cast<AudioStatus>(fourCC("who?"));
// The value's type (size) does not fit the property, or a needed qualifier is missing.
inline constexpr AudioStatus badPropertySize = static_cast<AudioStatus>(fourCC("!siz"));
inline constexpr AudioStatus illegalOperation = static_cast<AudioStatus>(fourCC("nope"));
// The object does not exist (any more).
inline constexpr AudioStatus badObject = static_cast<AudioStatus>(fourCC("!obj"));
inline constexpr AudioStatus badDevice = static_cast<AudioStatus>(fourCC("!dev"));
inline constexpr AudioStatus unsupportedOperation = static_cast<AudioStatus>(fourCC("unop"));
inline constexpr AudioStatus notReady = static_cast<AudioStatus>(fourCC("nrdy"));
inline constexpr AudioStatus unsupportedFormat = static_cast<AudioStatus>(fourCC("!dat"));
inline constexpr AudioStatus permissionDenied = static_cast<AudioStatus>(fourCC("!hog"));
}  // namespace status

namespace scope {
inline constexpr AudioScope global = fourCC("glob");
inline constexpr AudioScope input = fourCC("inpt");
inline constexpr AudioScope output = fourCC("outp");
inline constexpr AudioScope wildcard = fourCC("****");
}  // namespace scope

namespace element {
inline constexpr AudioElement main = 0;
inline constexpr AudioElement wildcard = 0xFFFFFFFFu;
}  // namespace element

namespace selector {
inline constexpr AudioSelector wildcard = fourCC("****");
// System object.
inline constexpr AudioSelector devices = fourCC("dev#");                      // object list
inline constexpr AudioSelector defaultOutputDevice = fourCC("dOut");          // uint32, settable
inline constexpr AudioSelector defaultSystemOutputDevice = fourCC("sOut");    // uint32, settable
inline constexpr AudioSelector processObjectList = fourCC("prs#");            // object list
inline constexpr AudioSelector translatePIDToProcessObject = fourCC("id2p");  // uint32, qualifier int32 pid
inline constexpr AudioSelector translateUIDToDevice = fourCC("uidd");         // uint32, qualifier string UID
// Devices (output devices and aggregate devices).
inline constexpr AudioSelector deviceUID = fourCC("uid ");                    // string
inline constexpr AudioSelector name = fourCC("lnam");                         // string
inline constexpr AudioSelector manufacturer = fourCC("lmak");                 // string
inline constexpr AudioSelector transportType = fourCC("tran");                // uint32
inline constexpr AudioSelector nominalSampleRate = fourCC("nsrt");            // float64
inline constexpr AudioSelector deviceIsAlive = fourCC("livn");                // uint32
inline constexpr AudioSelector deviceIsRunning = fourCC("goin");              // uint32
inline constexpr AudioSelector streamConfiguration = fourCC("slay");          // StreamConfiguration, per scope
inline constexpr AudioSelector volumeScalar = fourCC("volm");                 // float32, output scope, per element
inline constexpr AudioSelector mute = fourCC("mute");                         // uint32, output scope, per element
// Aggregate devices: their taps in input order (input buffer k carries tap k). Settable on a
// running aggregate where the layer can add and remove inputs in place: a tap kept keeps its
// input's samples, a new one is appended, and the IO block sees the new layout from one cycle on.
inline constexpr AudioSelector aggregateTapList = fourCC("tap#");             // object list of taps
// Process objects.
inline constexpr AudioSelector processPID = fourCC("ppid");                   // int32
inline constexpr AudioSelector processBundleID = fourCC("pbid");              // string
inline constexpr AudioSelector processIsRunningOutput = fourCC("piro");       // uint32
inline constexpr AudioSelector processDevices = fourCC("pdv#");               // object list, output scope
// The output the desktop chose for the process's sound (the user's routing saved by the session
// manager or made in another mixer, or the output its stream names itself); 0 while it follows
// the default output.
inline constexpr AudioSelector processChosenOutputDevice = fourCC("pcho");    // uint32 device
// Process taps.
inline constexpr AudioSelector tapDescription = fourCC("tdsc");               // TapDescription, settable
inline constexpr AudioSelector tapFormat = fourCC("tfmt");                    // StreamFormat
inline constexpr AudioSelector tapUID = fourCC("tuid");                       // string
}  // namespace selector

namespace transport {
inline constexpr std::uint32_t unknown = 0;
inline constexpr std::uint32_t builtIn = fourCC("bltn");
inline constexpr std::uint32_t usb = fourCC("usb ");
inline constexpr std::uint32_t hdmi = fourCC("hdmi");
inline constexpr std::uint32_t displayPort = fourCC("dprt");
inline constexpr std::uint32_t pci = fourCC("pci ");
inline constexpr std::uint32_t fireWire = fourCC("1394");
inline constexpr std::uint32_t thunderbolt = fourCC("thun");
inline constexpr std::uint32_t airPlay = fourCC("airp");
inline constexpr std::uint32_t bluetooth = fourCC("blue");
inline constexpr std::uint32_t bluetoothLE = fourCC("blea");
inline constexpr std::uint32_t aggregate = fourCC("grup");
inline constexpr std::uint32_t virtualDevice = fourCC("virt");
inline constexpr std::uint32_t avb = fourCC("eavb");
}  // namespace transport

// Which property of which object: {selector, scope, element}.
struct PropertyAddress {
    AudioSelector selector = 0;
    AudioScope scope = scope::global;
    AudioElement element = element::main;

    friend bool operator==(const PropertyAddress&, const PropertyAddress&) = default;
    // Whether a listener registered for `this` hears a change of `changed` (wildcards match all).
    bool matches(const PropertyAddress& changed) const {
        return (selector == selector::wildcard || selector == changed.selector) &&
               (scope == scope::wildcard || scope == changed.scope) &&
               (element == element::wildcard || element == changed.element);
    }
};

// The format of a stream, as a tap reports it ('tfmt').
struct StreamFormat {
    static constexpr std::uint32_t linearPCM = fourCC("lpcm");
    enum Flags : std::uint32_t { isFloat = 1u << 0, isPacked = 1u << 3, isNonInterleaved = 1u << 5 };

    double sampleRate = 0;
    std::uint32_t formatID = 0;
    std::uint32_t formatFlags = 0;
    std::uint32_t bytesPerPacket = 0;
    std::uint32_t framesPerPacket = 0;
    std::uint32_t bytesPerFrame = 0;
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;

    // 32-bit float, packed, interleaved.
    static StreamFormat float32Interleaved(double sampleRate, std::uint32_t channels);
    bool isFloat32LinearPCM() const {
        return formatID == linearPCM && (formatFlags & isFloat) != 0 && bitsPerChannel == 32;
    }
    friend bool operator==(const StreamFormat&, const StreamFormat&) = default;
};

// The buffer layout of a device's stream ('slay'): channels of each buffer, in order. One entry
// with every channel for an interleaved device, one entry of 1 per channel otherwise.
struct StreamConfiguration {
    std::vector<std::uint32_t> channelsPerBuffer;

    std::uint32_t totalChannels() const;
    friend bool operator==(const StreamConfiguration&, const StreamConfiguration&) = default;
};

enum class TapMuteBehavior : std::uint32_t {
    unmuted = 0,
    muted = 1,            // the tapped processes are silent on the device while the tap exists
    mutedWhenTapped = 2,  // silent only while a started IO callback reads the tap
};

// What a process tap captures, always as a stereo mixdown. `exclusive` makes it a global tap of
// every process except the listed ones; otherwise it taps the listed processes. `bundleIDs`
// extends the list by bundle identifier. A tap hears its processes on whatever output device they
// play; `deviceUID` names the device whose format it delivers in (empty: the default output).
struct TapDescription {
    std::string name;
    std::string uuid;  // canonical upper-case UUID text
    std::vector<AudioObjectID> processes;
    std::vector<std::string> bundleIDs;
    bool exclusive = false;
    bool isPrivate = false;
    TapMuteBehavior muteBehavior = TapMuteBehavior::unmuted;
    std::string deviceUID;

    static TapDescription stereoGlobalTapExcluding(std::vector<AudioObjectID> processes);
    static TapDescription stereoMixdownOf(std::vector<AudioObjectID> processes);
    friend bool operator==(const TapDescription&, const TapDescription&) = default;
};

using AudioObjectList = std::vector<AudioObjectID>;

// Every value a property read or write carries. A read of the wrong alternative, or a write of
// one, answers status::badPropertySize.
using PropertyValue = std::variant<std::uint32_t, std::int32_t, float, double, std::string, AudioObjectList,
                                   StreamFormat, StreamConfiguration, TapDescription>;
// The extra input some reads take: a pid for 'id2p', a UID for 'uidd'.
using PropertyQualifier = std::variant<std::monostate, std::int32_t, std::string>;

// An aggregate device description: a dictionary keyed as below, in the order the caller built it.
using AudioDictionary = OrderedJson;

namespace aggregateKey {
inline constexpr const char* name = "name";                // string
inline constexpr const char* uid = "uid";                  // string, required
inline constexpr const char* mainSubDevice = "master";     // string UID, required, one of the sub-devices
inline constexpr const char* isPrivate = "private";        // bool
inline constexpr const char* isStacked = "stacked";        // bool
inline constexpr const char* tapAutoStart = "tapautostart";  // bool
inline constexpr const char* subDevices = "subdevices";    // array of {"uid"}, required, non-empty
inline constexpr const char* taps = "taps";                // array of {"uid", "drift", "drift quality"}
inline constexpr const char* subUID = "uid";               // string
inline constexpr const char* drift = "drift";              // bool
inline constexpr const char* driftQuality = "drift quality";  // unsigned integer 0...127
}  // namespace aggregateKey

// A status with a value; `value` is meaningful only when ok().
template <typename T> struct AudioResult {
    AudioStatus status = status::ok;
    T value{};

    bool ok() const { return status == status::ok; }
    static AudioResult failure(AudioStatus s) { return AudioResult{s, T{}}; }
};

}  // namespace tessaly
