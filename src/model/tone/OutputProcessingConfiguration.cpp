/*
 * Chooses the processing settings for a routed output, tells whether the sound needs processing at
 * all, and converts the settings to and from JSON. A configuration may hold further ones for
 * single outputs, so both conversions call themselves for the entries. The two routed maps are
 * optional, and absent differs from empty: an empty boost map still overrides the general boost.
 */
#include "model/tone/OutputProcessingConfiguration.h"

#include <cmath>

namespace tessaly {

// Looks from the most specific setting to the least: a whole configuration for this output, then a
// boost for it, then this configuration itself.
OutputProcessingConfiguration OutputProcessingConfiguration::forRoutedOutput(std::uint32_t outputDeviceID) const {
    const std::string key = routedKey(outputDeviceID);
    if (routedConfigurations) {
        // The stored entry is returned as it is; nothing from this configuration is merged into
        // it.
        if (auto it = routedConfigurations->find(key); it != routedConfigurations->end()) return it->second;
    }
    if (routedVolumeBoosts) {
        // Reached also when routedConfigurations exists but has no entry for this output.
        // Everything except the boost is copied from this configuration.
        OutputProcessingConfiguration routed = *this;
        auto it = routedVolumeBoosts->find(key);
        // Once the boost map exists, an output missing from it gets 1, not the general boost. With
        // volumeBoost at 2 and an entry for another output only, the result is 1.
        routed.volumeBoost = it != routedVolumeBoosts->end() ? it->second : 1.0f;
        return routed;
    }
    return *this;
}

bool OutputProcessingConfiguration::requiresProcessing() const {
    // An absent boost counts as 1, which needs no processing, and neither does a value below 1.
    // The transition protection flag is not consulted in this method.
    const float boost = volumeBoost.value_or(1.0f);
    if (std::isfinite(boost) && boost > 1.0f) return true;
    if (tone != ToneParameters::flat()) return true;
    if (nightModeEnabled) return true;
    // The sign is ignored, so a shift to either side counts. A balance exactly at the threshold
    // does not.
    if (std::fabs(channelBalance) > balanceThreshold) return true;
    if (monoOutputEnabled) return true;
    return swapChannelsEnabled;
}

// Covers this configuration and its routed entries, whether or not those outputs are in use.
bool OutputProcessingConfiguration::requiresAnyOutputProcessing() const {
    if (requiresProcessing()) return true;
    if (routedVolumeBoosts) {
        for (const auto& [key, boost] : *routedVolumeBoosts) {
            if (boost > 1.0f) return true;
        }
    }
    if (routedConfigurations) {
        for (const auto& [key, configuration] : *routedConfigurations) {
            // Calls requiresProcessing() and not this method, so maps nested inside an entry are
            // not searched.
            if (configuration.requiresProcessing()) return true;
        }
    }
    return false;
}

OrderedJson OutputProcessingConfiguration::toJson() const {
    OrderedJson json = OrderedJson::object();
    json["nightModeEnabled"] = nightModeEnabled;
    json["channelBalance"] = json::finiteFloatNumber(channelBalance, "channelBalance");
    json["monoOutputEnabled"] = monoOutputEnabled;
    json["swapChannelsEnabled"] = swapChannelsEnabled;
    json["transitionProtectionEnabled"] = transitionProtectionEnabled;
    json["tone"] = tone.toJson();
    if (volumeBoost) json["volumeBoost"] = json::finiteFloatNumber(*volumeBoost, "volumeBoost");
    // A present but empty map is written as an empty object, so that it does not read back as
    // absent and change what forRoutedOutput() returns.
    if (routedVolumeBoosts) {
        OrderedJson boosts = OrderedJson::object();
        for (const auto& [key, boost] : *routedVolumeBoosts) {
            boosts[key] = json::finiteFloatNumber(boost, "routedVolumeBoosts." + key);
        }
        json["routedVolumeBoosts"] = std::move(boosts);
    }
    if (routedConfigurations) {
        OrderedJson configurations = OrderedJson::object();
        for (const auto& [key, configuration] : *routedConfigurations) configurations[key] = configuration.toJson();
        json["routedConfigurations"] = std::move(configurations);
    }
    return json;
}

namespace {

// A missing member and an explicit null both give a null pointer, while any other non-object
// throws. The result points into `json`, so it is valid only while that document lives unchanged.
const Json* optionalObject(const Json& json, std::string_view key, std::string_view path) {
    auto it = json.find(std::string(key));
    if (it == json.end() || it->is_null()) return nullptr;
    if (!it->is_object()) throw JsonReadError(json::joinPath(path, key), "expected an object");
    return &*it;
}

}  // namespace

OutputProcessingConfiguration OutputProcessingConfiguration::fromJson(const Json& json, std::string_view path) {
    OutputProcessingConfiguration configuration;
    // A missing required member throws instead of keeping its default, so no partly read
    // configuration is returned.
    configuration.nightModeEnabled = json::required<bool>(json, "nightModeEnabled", path);
    configuration.channelBalance = json::required<float>(json, "channelBalance", path);
    configuration.monoOutputEnabled = json::required<bool>(json, "monoOutputEnabled", path);
    configuration.swapChannelsEnabled = json::required<bool>(json, "swapChannelsEnabled", path);
    configuration.transitionProtectionEnabled = json::required<bool>(json, "transitionProtectionEnabled", path);
    configuration.tone =
        ToneParameters::fromJson(json::required<Json>(json, "tone", path), json::joinPath(path, "tone"));
    configuration.volumeBoost = json::optional<float>(json, "volumeBoost", path);
    if (const Json* boosts = optionalObject(json, "routedVolumeBoosts", path)) {
        const std::string boostsPath = json::joinPath(path, "routedVolumeBoosts");
        // The map is created before the loop so that an empty object still gives a present, empty
        // map.
        RoutedVolumeBoosts& map = configuration.routedVolumeBoosts.emplace();
        for (const auto& [key, value] : boosts->items()) map[key] = json::as<float>(value, json::joinPath(boostsPath, key));
    }
    if (const Json* routed = optionalObject(json, "routedConfigurations", path)) {
        const std::string routedPath = json::joinPath(path, "routedConfigurations");
        RoutedConfigurations& map = configuration.routedConfigurations.emplace();
        // Each entry is read as a complete configuration with its own required members, and the
        // extended path lets an error name the entry it came from.
        for (const auto& [key, value] : routed->items()) map[key] = fromJson(value, json::joinPath(routedPath, key));
    }
    return configuration;
}

}  // namespace tessaly
