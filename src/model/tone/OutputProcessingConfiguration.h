#pragma once

#include "model/tone/ToneParameters.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tessaly {

// What the engine does to the mixed signal of an output: night mode, balance, mono, channel swap,
// transition protection, the global tone and the boost, with optional overrides for the outputs
// that applications are routed to. Stores what it is given; the controller clamps its settings.
// Carried in the quit and restart snapshots, hence its JSON form.
struct OutputProcessingConfiguration {
    // Routed maps are keyed by the output's device number as plain decimal text ("73").
    using RoutedVolumeBoosts = std::map<std::string, float>;
    using RoutedConfigurations = std::map<std::string, OutputProcessingConfiguration>;

    bool nightModeEnabled = false;
    float channelBalance = 0;  // -1 full left ... 1 full right
    bool monoOutputEnabled = false;
    bool swapChannelsEnabled = false;
    bool transitionProtectionEnabled = false;
    ToneParameters tone = ToneParameters::flat();
    std::optional<float> volumeBoost{};  // absent reads as 1 wherever a factor is needed
    std::optional<RoutedVolumeBoosts> routedVolumeBoosts{};
    std::optional<RoutedConfigurations> routedConfigurations{};

    // The balance magnitude at or below which the signal counts as centred.
    static constexpr float balanceThreshold = 0.0001f;

    static std::string routedKey(std::uint32_t outputDeviceID) { return std::to_string(outputDeviceID); }

    // The configuration a bridge for the routed output uses: a stored routed configuration exactly
    // as stored; else, with routed boosts present, this one with the routed boost (1 when that
    // output has none); else this one unchanged.
    OutputProcessingConfiguration forRoutedOutput(std::uint32_t outputDeviceID) const;
    // Whether this configuration by itself changes the signal. Transition protection alone never
    // does; a boost that is not finite and a NaN balance do not count.
    bool requiresProcessing() const;
    // Whether this configuration or any routed override changes the signal (nested routed maps of
    // routed configurations are not consulted).
    bool requiresAnyOutputProcessing() const;

    // Throws JsonWriteError for a non-finite number.
    OrderedJson toJson() const;
    // Throws JsonReadError for a missing required member or a wrong type anywhere.
    static OutputProcessingConfiguration fromJson(const Json& json, std::string_view path = {});

    friend bool operator==(const OutputProcessingConfiguration&, const OutputProcessingConfiguration&) = default;
};

}  // namespace tessaly
