// A configuration file as the import reads it (a document that does not decode is refused as a
// whole; profile volumes come out clamped), and the export written from what was read, which must
// read back to the same document and be written the same twice.

#include "FuzzSupport.h"

#include "foundation/text/Json.h"
#include "model/configuration/ConfigurationTransfer.h"

#include <cmath>
#include <optional>

using namespace tessaly;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::initialize();
    std::optional<AppConfiguration> configuration;
    try {
        configuration = ConfigurationTransfer::decode(fuzz::text(data, size));
    } catch (const JsonReadError&) {
        return 0;
    }
    for (const auto& [key, profile] : configuration->deviceProfiles) {
        fuzz::expect(profile.volume >= 0 && profile.volume <= 1, "an imported profile volume is within 0...1", key);
        for (const auto& [bundleID, volume] : profile.applicationVolumes) {
            fuzz::expect(volume >= 0 && volume <= 1, "an imported application volume is within 0...1", bundleID);
        }
    }
    std::string written;
    try {
        written = ConfigurationTransfer::encode(*configuration);
    } catch (const JsonWriteError&) {
        // A setting or remembered value that is not finite: the export refuses it.
        return 0;
    }
    const AppConfiguration back = ConfigurationTransfer::decode(written);
    fuzz::expect(back.settings == configuration->settings && back.deviceProfiles == configuration->deviceProfiles &&
                     back.deviceSettingsMemory == configuration->deviceSettingsMemory,
                 "an exported configuration reads back the same", written);
    fuzz::expect(ConfigurationTransfer::encode(back) == written, "an export is written the same twice", written);
    return 0;
}
