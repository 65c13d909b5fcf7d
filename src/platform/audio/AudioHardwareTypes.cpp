/*
 * Helpers for the audio value types: four-character codes to and from text, ready-made stream
 * formats and tap descriptions, and the byte size reported for a property value. They keep no
 * state, and each result depends on the arguments or the object alone.
 */
#include "platform/audio/AudioHardwareTypes.h"
#include "platform/audio/PropertyDataSize.h"

#include <numeric>

namespace tessaly {

// The first character sits in the highest byte, so 0x61626364 gives 'abcd' in quotes. One
// unprintable byte makes the whole code a signed decimal: 0xFFFFFFFF gives -1.
std::string fourCCText(std::uint32_t code) {
    char text[4] = {static_cast<char>(code >> 24), static_cast<char>(code >> 16), static_cast<char>(code >> 8),
                    static_cast<char>(code)};
    for (char c : text) {
        // A byte above 0x7F is caught whether char is signed (it is then negative) or unsigned.
        if (c < 0x20 || c > 0x7E) return std::to_string(static_cast<std::int32_t>(code));
    }
    return "'" + std::string(text, 4) + "'";
}

// Takes the four characters without quotes, so the quoted form from fourCCText is refused for its
// length.
std::optional<std::uint32_t> fourCCFromText(std::string_view text) {
    if (text.size() != 4) return std::nullopt;
    std::uint32_t code = 0;
    for (char c : text) {
        if (c < 0x20 || c > 0x7E) return std::nullopt;
        code = (code << 8) | static_cast<unsigned char>(c);
    }
    return code;
}

StreamFormat StreamFormat::float32Interleaved(double sampleRate, std::uint32_t channels) {
    StreamFormat format;
    format.sampleRate = sampleRate;
    format.formatID = linearPCM;
    format.formatFlags = isFloat | isPacked;
    // Four bytes per sample: a stereo frame takes 8, and a packet is one frame.
    format.bytesPerFrame = channels * 4;
    format.bytesPerPacket = format.bytesPerFrame;
    format.framesPerPacket = 1;
    format.channelsPerFrame = channels;
    format.bitsPerChannel = 32;
    return format;
}

std::uint32_t StreamConfiguration::totalChannels() const {
    return std::accumulate(channelsPerBuffer.begin(), channelsPerBuffer.end(), std::uint32_t{0});
}

TapDescription TapDescription::stereoGlobalTapExcluding(std::vector<AudioObjectID> processes) {
    TapDescription description;
    description.processes = std::move(processes);
    // The flag alone tells the two kinds of tap apart: here the list names the processes left out,
    // below the ones mixed in.
    description.exclusive = true;
    return description;
}

TapDescription TapDescription::stereoMixdownOf(std::vector<AudioObjectID> processes) {
    TapDescription description;
    description.processes = std::move(processes);
    description.exclusive = false;
    return description;
}

// These are reported sizes, not the memory the C++ values take: a string counts 8 whatever its
// length, three objects 12, two buffers 40.
std::uint32_t propertyDataSizeOf(const PropertyValue& value) {
    struct Size {
        std::uint32_t operator()(std::uint32_t) const { return 4; }
        std::uint32_t operator()(std::int32_t) const { return 4; }
        std::uint32_t operator()(float) const { return 4; }
        std::uint32_t operator()(double) const { return 8; }
        std::uint32_t operator()(const std::string&) const { return 8; }
        std::uint32_t operator()(const AudioObjectList& list) const { return static_cast<std::uint32_t>(4 * list.size()); }
        std::uint32_t operator()(const StreamFormat&) const { return 40; }
        std::uint32_t operator()(const StreamConfiguration& c) const {
            return static_cast<std::uint32_t>(8 + 16 * c.channelsPerBuffer.size());
        }
        std::uint32_t operator()(const TapDescription&) const { return 8; }
    };
    return std::visit(Size{}, value);
}

}  // namespace tessaly
