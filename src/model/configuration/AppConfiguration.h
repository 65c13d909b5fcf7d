#pragma once

#include "foundation/Clock.h"
#include "model/configuration/CodableSetting.h"
#include "model/devicememory/DeviceAudioProfile.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tessaly {

// The portable configuration as one export document. Export and import themselves (which keys,
// the version check, applying it) belong to the controller.
struct AppConfiguration {
    static constexpr std::int64_t currentSchemaVersion = 1;

    std::int64_t schemaVersion = currentSchemaVersion;
    WallTime exportedAt{};  // written in whole seconds
    std::map<std::string, CodableSetting> settings{};
    DeviceAudioProfiles deviceProfiles{};
    // The per-device settings memory in its own JSON form (an object), when exported. Kept as
    // its document here; the settings-memory model reads and writes it.
    std::optional<Json> deviceSettingsMemory{};

    // "exportedAt" as ISO 8601 text in UTC ("2026-03-14T09:26:53Z"); "deviceSettingsMemory" only
    // when present. Throws JsonWriteError for a non-finite number.
    OrderedJson toJson() const;
    // Every member but "deviceSettingsMemory" is required; any nested value that does not decode
    // fails the whole document (JsonReadError). Unknown members are ignored.
    static AppConfiguration fromJson(const Json& json);

    friend bool operator==(const AppConfiguration&, const AppConfiguration&) = default;
};

}  // namespace tessaly
