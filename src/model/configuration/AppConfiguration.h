#pragma once

#include "foundation/concurrency/Clock.h"
#include "model/configuration/CodableSetting.h"
#include "model/devicememory/DeviceAudioProfile.h"
#include "model/devicememory/DeviceSettingsMemoryState.h"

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
    // The remembered per-device settings, when exported.
    std::optional<DeviceSettingsMemoryState> deviceSettingsMemory{};

    // "exportedAt" as ISO 8601 text in UTC ("2026-03-14T09:26:53Z"); "deviceSettingsMemory" only
    // when present. Throws JsonWriteError for a non-finite number.
    OrderedJson toJson() const;
    // Every member but "deviceSettingsMemory" is required; any nested value that does not decode
    // fails the whole document (JsonReadError). Unknown members are ignored.
    static AppConfiguration fromJson(const Json& json);

    // What an import keeps of the device profiles: every volume clamped to 0...1; an application
    // volume that is not finite is dropped, and so is a profile whose own volume is not finite.
    void clampProfileVolumes();

    friend bool operator==(const AppConfiguration&, const AppConfiguration&) = default;
};

}  // namespace tessaly
