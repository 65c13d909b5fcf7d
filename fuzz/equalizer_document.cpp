// The equaliser's stored document, read as the equaliser store reads it (a document that does not
// decode leaves the built-in configuration), then written and read back: the read form is already
// normal, and the written document reads back to the same configuration.

#include "FuzzSupport.h"

#include "foundation/Json.h"
#include "model/tone/ToneEqualizerConfiguration.h"

#include <optional>

using namespace tessaly;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::initialize();
    std::optional<ToneEqualizerConfiguration> configuration;
    try {
        configuration = ToneEqualizerConfiguration::fromJsonText(fuzz::text(data, size));
    } catch (const JsonReadError&) {
        return 0;
    } catch (const Json::exception&) {
        return 0;
    }
    fuzz::expect(configuration->normalized() == *configuration, "a read configuration is normal");
    const std::string written = configuration->toJsonText();
    fuzz::expect(ToneEqualizerConfiguration::fromJsonText(written) == *configuration,
                 "the written configuration reads back the same", written);
    return 0;
}
