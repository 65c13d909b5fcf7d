#pragma once

#include "foundation/EnumRawValues.h"
#include "model/tone/OutputProcessingConfiguration.h"
#include "model/tone/ToneParameters.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

enum class AudioBackendKind { processTap };

namespace AudioBackendKinds {
inline constexpr EnumRawValues<AudioBackendKind, 1> rawValues{{{{AudioBackendKind::processTap, "processTap"}}}};
constexpr std::string_view rawValue(AudioBackendKind kind) { return rawValues.rawValue(kind); }
// Exactly "processTap"; any other text gives nothing.
constexpr std::optional<AudioBackendKind> fromRawValue(std::string_view raw) { return rawValues.fromRawValue(raw); }
}  // namespace AudioBackendKinds

// Descriptive capability bits of a backend; nothing tests them. The process-tap backend declares
// both (raw value 3).
class AudioBackendCapabilities {
public:
    using RawValue = std::uint8_t;
    static constexpr AudioBackendCapabilities applicationCapture() { return AudioBackendCapabilities(0x01); }
    static constexpr AudioBackendCapabilities outputProcessing() { return AudioBackendCapabilities(0x02); }

    constexpr AudioBackendCapabilities() = default;
    constexpr explicit AudioBackendCapabilities(RawValue raw) : raw_(raw) {}
    // The bitwise OR of the listed members; an empty list is the empty set.
    constexpr AudioBackendCapabilities(std::initializer_list<AudioBackendCapabilities> members) {
        for (AudioBackendCapabilities member : members) raw_ |= member.raw_;
    }

    constexpr RawValue rawValue() const { return raw_; }
    constexpr bool isEmpty() const { return raw_ == 0; }
    constexpr bool contains(AudioBackendCapabilities member) const { return (raw_ & member.raw_) == member.raw_; }
    constexpr bool isSubset(AudioBackendCapabilities other) const { return (raw_ & other.raw_) == raw_; }
    constexpr bool isDisjoint(AudioBackendCapabilities other) const { return (raw_ & other.raw_) == 0; }

    constexpr AudioBackendCapabilities unionWith(AudioBackendCapabilities other) const {
        return AudioBackendCapabilities(static_cast<RawValue>(raw_ | other.raw_));
    }
    constexpr AudioBackendCapabilities intersection(AudioBackendCapabilities other) const {
        return AudioBackendCapabilities(static_cast<RawValue>(raw_ & other.raw_));
    }
    constexpr AudioBackendCapabilities symmetricDifference(AudioBackendCapabilities other) const {
        return AudioBackendCapabilities(static_cast<RawValue>(raw_ ^ other.raw_));
    }

    // Answers whether the member was newly inserted (false when it was already present).
    constexpr bool insert(AudioBackendCapabilities member) {
        const bool inserted = !contains(member);
        raw_ |= member.raw_;
        return inserted;
    }
    // Answers the part of `member` that was present, or nothing when none of it was.
    constexpr std::optional<AudioBackendCapabilities> remove(AudioBackendCapabilities member) {
        const AudioBackendCapabilities removed = intersection(member);
        raw_ = static_cast<RawValue>(raw_ & ~member.raw_);
        if (removed.isEmpty()) return std::nullopt;
        return removed;
    }
    // Inserts the member and answers the part of it that was already present, if any.
    constexpr std::optional<AudioBackendCapabilities> update(AudioBackendCapabilities member) {
        const AudioBackendCapabilities previous = intersection(member);
        raw_ |= member.raw_;
        if (previous.isEmpty()) return std::nullopt;
        return previous;
    }

    friend constexpr bool operator==(AudioBackendCapabilities, AudioBackendCapabilities) = default;

private:
    RawValue raw_ = 0;
};

// One captured application as the controller wants it rendered.
struct AudioBackendApplicationGain {
    std::string bundleID{};
    std::vector<std::int32_t> processIDs{};
    float gain = 1;  // linear 0...1; 0 while muted (the mixer squares it)
    ToneParameters tone = ToneParameters::flat();
    std::vector<std::uint32_t> processObjectIDs{};
    std::optional<std::uint32_t> outputDeviceID{};  // absent = the bridge's own output
    float outputVolume = 1;                       // the routed output's volume, when routed

    friend bool operator==(const AudioBackendApplicationGain&, const AudioBackendApplicationGain&) = default;
};

// The engine as the controller's processing view sees it. The controller holds the backend object
// itself (never a copy); the process-tap backend is the one implementation. Main thread only.
class AudioBackend {
public:
    virtual ~AudioBackend() = default;

    virtual AudioBackendKind kind() const = 0;
    virtual AudioBackendCapabilities capabilities() const = 0;
    // Host time (ns) of the last audible signal seen per captured bundle identifier.
    virtual std::map<std::string, std::uint64_t> lastApplicationSignal() const = 0;
    // Hands over the captured applications' gains to the running bridge whenever their settings
    // change, whichever output it plays on: the gains are the applications', not an output's.
    // False when the backend cannot take them now (no running engine, or the audio is handed off).
    virtual bool applyApplicationGains(const std::vector<AudioBackendApplicationGain>& gains) = 0;
    // Hands over the processing of the running bridge's own output and of its routed outputs.
    virtual void applyOutputProcessing(const OutputProcessingConfiguration& configuration) = 0;
    // Master volume, ramped over `rampDuration` seconds (the engine's default ramp when absent).
    // False when it was not applied, as above.
    virtual bool setVolume(float volume, std::optional<double> rampDuration) = 0;
    // Ends audio processing.
    virtual void stop() = 0;

protected:
    AudioBackend() = default;
    AudioBackend(const AudioBackend&) = delete;
    AudioBackend& operator=(const AudioBackend&) = delete;
};

}  // namespace tessaly
