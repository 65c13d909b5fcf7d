// A configuration export document as an import reads it (a document that does not decode is
// refused as a whole), its settings-memory part as that model reads it, and the export written
// from what was read, which must read back to the same document.

#include "FuzzSupport.h"

#include "foundation/Json.h"
#include "model/configuration/AppConfiguration.h"
#include "model/devicememory/DeviceSettingsMemoryState.h"

#include <optional>

using namespace tessaly;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::initialize();
    std::optional<AppConfiguration> configuration;
    try {
        configuration = AppConfiguration::fromJson(json::parse(fuzz::text(data, size)));
    } catch (const JsonReadError&) {
        return 0;
    }
    if (configuration->deviceSettingsMemory) {
        try {
            DeviceSettingsMemoryState::fromJson(*configuration->deviceSettingsMemory, "deviceSettingsMemory");
        } catch (const JsonReadError&) {
        }
    }
    const std::string written = configuration->toJson().dump();
    const AppConfiguration back = AppConfiguration::fromJson(json::parse(written));
    fuzz::expect(back.settings == configuration->settings && back.deviceProfiles == configuration->deviceProfiles &&
                     back.deviceSettingsMemory == configuration->deviceSettingsMemory,
                 "an exported configuration reads back the same", written);
    fuzz::expect(back.toJson().dump() == written, "an export is written the same twice", written);
    return 0;
}
