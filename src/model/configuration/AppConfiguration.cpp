/*
 * Converts the configuration to and from its JSON document and, as a separate step, limits the
 * volumes in its device profiles. Reading fills a local object and throws at the first member that
 * fails, so a caller gets a complete configuration or none. It neither compares the schema version
 * nor clamps volumes; a caller that needs volumes in range runs clampProfileVolumes afterwards.
 */
#include "model/configuration/AppConfiguration.h"

#include "foundation/text/Iso8601.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

OrderedJson AppConfiguration::toJson() const {
    OrderedJson settingsObject = OrderedJson::object();
    for (const auto& [key, setting] : settings) settingsObject[key] = setting.toJson();
    OrderedJson json = OrderedJson::object();
    json["schemaVersion"] = schemaVersion;
    json["exportedAt"] = iso8601::format(exportedAt);
    json["settings"] = std::move(settingsObject);
    json["deviceProfiles"] = DeviceAudioProfileStore::toJson(deviceProfiles);
    if (deviceSettingsMemory) json["deviceSettingsMemory"] = deviceSettingsMemory->toJson();
    return json;
}

AppConfiguration AppConfiguration::fromJson(const Json& json) {
    AppConfiguration configuration;
    configuration.schemaVersion = json::required<std::int64_t>(json, "schemaVersion");

    const auto exportedAt = json::required<std::string>(json, "exportedAt");
    const auto instant = iso8601::parse(exportedAt);
    if (!instant) throw JsonReadError("exportedAt", "not an ISO 8601 date: \"" + exportedAt + "\"");
    configuration.exportedAt = *instant;

    // Kept in a named variable because items() refers to the object it walks, which must outlive
    // the loop.
    const Json settingsObject = json::required<Json>(json, "settings");
    // Needed because items() also walks arrays with the index as key, which would turn a list into
    // settings named "0", "1" and so on.
    if (!settingsObject.is_object()) throw JsonReadError("settings", "expected an object");
    for (const auto& [key, value] : settingsObject.items()) {
        configuration.settings.emplace(key, CodableSetting::fromJson(value, json::joinPath("settings", key)));
    }

    configuration.deviceProfiles = DeviceAudioProfileStore::fromJson(json::required<Json>(json, "deviceProfiles"), "deviceProfiles");

    if (auto memory = json::optional<Json>(json, "deviceSettingsMemory")) {
        if (!memory->is_object()) throw JsonReadError("deviceSettingsMemory", "expected an object");
        configuration.deviceSettingsMemory = DeviceSettingsMemoryState::fromJson(*memory, "deviceSettingsMemory");
    }
    return configuration;
}

void AppConfiguration::clampProfileVolumes() {
    for (auto profile = deviceProfiles.begin(); profile != deviceProfiles.end();) {
        // Tested before clamping: NaN compares false with both bounds and would survive the clamp,
        // while infinity would pass as 1.
        if (!std::isfinite(profile->second.volume)) {
            // erase returns the next profile, so the increment at the end of the loop must be
            // skipped or one would be missed.
            profile = deviceProfiles.erase(profile);
            continue;
        }
        profile->second.volume = std::clamp(profile->second.volume, 0.0f, 1.0f);
        auto& volumes = profile->second.applicationVolumes;
        for (auto application = volumes.begin(); application != volumes.end();) {
            if (!std::isfinite(application->second)) {
                application = volumes.erase(application);
            } else {
                // For example, 1.4 becomes 1 and -0.2 becomes 0.
                application->second = std::clamp(application->second, 0.0f, 1.0f);
                ++application;
            }
        }
        ++profile;
    }
}

}  // namespace tessaly
