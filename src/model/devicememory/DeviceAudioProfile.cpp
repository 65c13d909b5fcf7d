/*
 * Converts device profiles to JSON and back, and keeps a whole map of them in the settings store
 * as the bytes of one JSON object. Decoding is all or nothing: one bad profile makes read answer
 * nullopt for the map. Code that changes the map and writes it back can start from readForUpdate,
 * which copies rejected bytes aside before write replaces them.
 */
#include "model/devicememory/DeviceAudioProfile.h"

#include "foundation/Log.h"

namespace tessaly {

OrderedJson DeviceAudioProfile::toJson() const {
    OrderedJson volumes = OrderedJson::object();
    for (const auto& [bundleID, applicationVolume] : applicationVolumes) {
        volumes[bundleID] = json::finiteFloatNumber(applicationVolume, "applicationVolumes." + bundleID);
    }
    OrderedJson json = OrderedJson::object();
    json["volume"] = json::finiteFloatNumber(volume, "volume");
    json["applicationVolumes"] = std::move(volumes);
    if (tone) json["tone"] = tone->toJson();
    return json;
}

DeviceAudioProfile DeviceAudioProfile::fromJson(const Json& json, std::string_view path) {
    DeviceAudioProfile profile;
    profile.volume = json::required<float>(json, "volume", path);
    const std::string volumesPath = json::joinPath(path, "applicationVolumes");
    const Json volumes = json::required<Json>(json, "applicationVolumes", path);
    // Without this check an array would get through: items() hands out its indices as keys, and
    // they would be taken for bundle identifiers.
    if (!volumes.is_object()) throw JsonReadError(volumesPath, "expected an object");
    for (const auto& [bundleID, value] : volumes.items()) {
        profile.applicationVolumes[bundleID] = json::as<float>(value, json::joinPath(volumesPath, bundleID));
    }
    if (auto tone = json::optional<Json>(json, "tone", path)) {
        profile.tone = ToneEqualizerConfiguration::fromJson(*tone, json::joinPath(path, "tone"));
    }
    return profile;
}

namespace DeviceAudioProfileStore {

OrderedJson toJson(const DeviceAudioProfiles& profiles) {
    OrderedJson json = OrderedJson::object();
    for (const auto& [key, profile] : profiles) json[key] = profile.toJson();
    return json;
}

DeviceAudioProfiles fromJson(const Json& json, std::string_view path) {
    if (!json.is_object()) throw JsonReadError(std::string(path), "expected an object");
    DeviceAudioProfiles profiles;
    // The key joins the path, so an error tells which device's profile failed.
    for (const auto& [key, value] : json.items()) profiles[key] = DeviceAudioProfile::fromJson(value, json::joinPath(path, key));
    return profiles;
}

std::optional<DeviceAudioProfiles> read(const SettingsStore& defaults, const SettingsKey<Bytes>& key) {
    auto data = readOptional(defaults, key);
    if (!data) return std::nullopt;
    try {
        return fromJson(json::parse(std::string_view(reinterpret_cast<const char*>(data->data()), data->size())));
    } catch (const JsonReadError&) {
        return std::nullopt;
    }
}

DeviceAudioProfiles readForUpdate(SettingsStore& defaults, const SettingsKey<Bytes>& key) {
    if (auto profiles = read(defaults, key)) return *profiles;
    // read answers nullopt for an absent value and for an unreadable one; the raw object tells
    // them apart, and also catches a value that is not data at all.
    if (auto unreadable = defaults.object(key.name)) {
        const std::string name(key.name);
        const std::string asideKey = name + ".unreadable";
        // A later unreadable value replaces the one kept here before.
        defaults.set(asideKey, *unreadable);
        Logger("DeviceAudioProfiles").error("Unreadable \"" + name + "\" kept as \"" + asideKey + "\"");
    }
    return {};
}

bool write(SettingsStore& defaults, const SettingsKey<Bytes>& key, const DeviceAudioProfiles& profiles) {
    std::string text;
    try {
        // The text is complete before the store is touched, which is what leaves the old value in
        // place on failure.
        text = toJson(profiles).dump();
    } catch (const JsonWriteError&) {
        return false;
    } catch (const nlohmann::json::exception&) {  // text that is not UTF-8
        return false;
    }
    tessaly::write(defaults, key, Bytes(text.begin(), text.end()));
    return true;
}

}  // namespace DeviceAudioProfileStore

}  // namespace tessaly
