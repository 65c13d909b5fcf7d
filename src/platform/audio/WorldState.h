#pragma once

// The simulated audio world as plain data: fixed-size records, object IDs instead of pointers,
// texts in fixed buffers. Nothing here owns memory, so the whole state can be placed in a
// memory-mapped file shared by several processes (SharedAudioWorld). IO callbacks and listeners
// are per process and live outside it.
//
// A record appears by setting `inUse` last and goes by clearing it first. Another process may
// have written any byte of a shared world, so every count, index and text length is bounded
// again where it is read (count(), view()).

#include "platform/audio/AudioHardwareTypes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace tessaly::world {

inline constexpr std::size_t maxOutputDevices = 16;
inline constexpr std::size_t maxAggregateDevices = 64;
inline constexpr std::size_t maxProcesses = 128;
inline constexpr std::size_t maxTaps = 128;
inline constexpr std::size_t maxIOProcs = 64;
inline constexpr std::size_t maxChannels = 8;
inline constexpr std::size_t maxSubDevices = 4;
inline constexpr std::size_t maxAggregateTaps = 64;
inline constexpr std::size_t maxTapProcesses = 256;
inline constexpr std::size_t maxTapBundleIDs = 8;
inline constexpr std::size_t maxRenderFrames = 4096;
inline constexpr std::size_t textCapacity = 256;
inline constexpr std::size_t pathCapacity = 1024;

// UTF-8 text of at most N - 1 bytes.
template <std::size_t N> struct FixedText {
    char bytes[N];
    std::uint32_t length;

    static constexpr std::size_t capacity = N - 1;
    // False (and unchanged) when the text does not fit.
    bool assign(std::string_view text) {
        if (text.size() > capacity) return false;
        std::memcpy(bytes, text.data(), text.size());
        bytes[text.size()] = '\0';
        length = static_cast<std::uint32_t>(text.size());
        return true;
    }
    std::string_view view() const { return std::string_view(bytes, std::min<std::size_t>(length, capacity)); }
    bool empty() const { return length == 0; }
    bool valid() const { return length <= capacity; }
};
using Text = FixedText<textCapacity>;
using PathText = FixedText<pathCapacity>;
using UUIDText = FixedText<40>;

// A yes or no of a record: a byte, never loaded as a bool, since another process may have
// written any value to it (and a bool holding anything but 0 or 1 is undefined behaviour).
struct Flag {
    std::uint8_t value;
    Flag() = default;
    constexpr Flag(bool yes) : value(yes ? 1 : 0) {}
    constexpr operator bool() const { return value != 0; }
};

// A stored count, never above the capacity of the array it counts.
inline std::uint32_t count(std::uint32_t stored, std::size_t capacity) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(stored, capacity));
}

// Who made an object: a process, told apart from a later one with the same pid by its start
// token (its start time in clock ticks after boot, from procfs). pid 0 is the world itself.
struct OwnerRecord {
    std::int32_t pid;
    std::uint64_t startToken;
    // The attachment of a shared world that made it (1-based; 0 in a private world).
    std::uint32_t attachment;
    friend bool operator==(const OwnerRecord&, const OwnerRecord&) = default;
};

enum class SignalKind : std::uint32_t { silence = 0, constant = 1, sine = 2 };

// A deterministic generator: the value at frame n of a device running at rate r is
// level for constant, and level * sin(2 pi frequency n / r) for sine, on both stereo channels.
struct SignalRecord {
    SignalKind kind;
    float level;
    double frequency;
};

// One native control (volume scalar or mute) of one element.
struct ControlRecord {
    Flag present;
    Flag settable;
    float value;  // volume 0...1; mute 0 or 1
};

struct OutputDeviceRecord {
    Flag inUse;
    Flag alive;
    AudioObjectID id;
    Text uid;
    Text name;
    Text manufacturer;
    std::uint32_t transport;
    double sampleRate;
    std::uint32_t channels;
    Flag interleaved;
    ControlRecord volume[maxChannels + 1];  // element 0 is the main element, 1...channels the channels
    ControlRecord mute[maxChannels + 1];
    std::uint64_t sampleTime;  // frames rendered so far
};

// What the device played in its last cycle, interleaved, after native volume and mute.
struct SpeakerRecord {
    std::uint32_t frames;
    std::uint32_t channels;
    float samples[maxRenderFrames * maxChannels];
};

struct AggregateDeviceRecord {
    Flag inUse;
    AudioObjectID id;
    Text uid;
    Text name;
    Flag isPrivate;
    Flag isStacked;
    Flag tapAutoStart;
    AudioObjectID mainDevice;
    std::uint32_t subDeviceCount;
    AudioObjectID subDevices[maxSubDevices];
    std::uint32_t tapCount;
    AudioObjectID taps[maxAggregateTaps];  // 0 once that tap was destroyed; its input stays silent
    OwnerRecord owner;
};

struct ProcessRecord {
    Flag inUse;
    AudioObjectID id;
    std::int32_t pid;
    Text bundleID;
    Text name;
    PathText executable;
    Flag runningOutput;
    AudioObjectID outputDevice;  // 0 follows the default output
    SignalRecord signal;
    OwnerRecord owner;  // the world's own applications have none; an attached program owns its own
};

struct TapRecord {
    Flag inUse;
    AudioObjectID id;
    UUIDText uuid;
    Text name;
    std::uint32_t processCount;
    AudioObjectID processes[maxTapProcesses];
    std::uint32_t bundleIDCount;
    Text bundleIDs[maxTapBundleIDs];
    Flag exclusive;
    Flag isPrivate;
    TapMuteBehavior muteBehavior;
    Text deviceUID;
    OwnerRecord owner;
};

struct IOProcRecord {
    Flag inUse;
    AudioIOProcID id;
    AudioObjectID device;
    Flag started;
    OwnerRecord owner;
};

struct WorldState {
    std::uint32_t nextObjectID;
    std::int32_t nextSimulatedPid;
    AudioObjectID defaultOutput;
    AudioObjectID systemOutput;
    OutputDeviceRecord outputs[maxOutputDevices];
    SpeakerRecord speakers[maxOutputDevices];  // parallel to outputs
    AggregateDeviceRecord aggregates[maxAggregateDevices];
    ProcessRecord processes[maxProcesses];
    TapRecord taps[maxTaps];
    IOProcRecord ioProcs[maxIOProcs];
};

static_assert(std::is_trivially_copyable_v<WorldState>, "the world must stay plain data");
static_assert(std::is_standard_layout_v<WorldState>, "the world must stay plain data");

// First record in use with this ID, or nullptr.
template <typename Record, std::size_t N> Record* findByID(Record (&records)[N], AudioObjectID id) {
    if (id == 0) return nullptr;
    for (Record& record : records) {
        if (record.inUse && record.id == id) return &record;
    }
    return nullptr;
}
template <typename Record, std::size_t N> Record* freeSlot(Record (&records)[N]) {
    for (Record& record : records) {
        if (!record.inUse) return &record;
    }
    return nullptr;
}

}  // namespace tessaly::world
