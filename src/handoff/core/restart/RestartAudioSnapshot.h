#pragma once

#include "foundation/text/Json.h"
#include "model/tone/OutputProcessingConfiguration.h"
#include "model/tone/ToneParameters.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// The audio state a restart guardian protects and a new instance restores: the default output
// with its master volume and mute, the applications' routes, volumes and mutes, the routed
// outputs' own volumes and mutes, the output processing and the applications' tones. A
// guardian's "snapshot.json"; also carried inside a quit snapshot as its recovery state.
struct RestartAudioSnapshot {
    struct Application {
        float volume = 1;
        bool muted = false;
        friend bool operator==(const Application&, const Application&) = default;
    };

    std::int32_t sourcePID = 0;                               // the instance that took it
    std::string outputUID{};                                  // default output at the time
    float volume = 1;                                         // master volume
    bool muted = false;                                       // master mute
    std::map<std::string, std::string> routes{};              // bundle identifier -> output UID
    std::map<std::string, float> independentVolumes{};        // routed output UID -> volume
    std::map<std::string, Application> applications{};        // bundle identifier -> volume, mute
    OutputProcessingConfiguration processing{};
    std::map<std::string, ToneParameters> applicationTones{}; // bundle identifier -> tone
    std::optional<std::map<std::string, bool>> independentMutes{};  // routed output UID -> muted

    // Throws JsonWriteError for a non-finite number.
    OrderedJson toJson() const;
    // Throws JsonReadError for a missing required member or a wrong type anywhere.
    static RestartAudioSnapshot fromJson(const Json& json, std::string_view path = {});

    friend bool operator==(const RestartAudioSnapshot&, const RestartAudioSnapshot&) = default;
};

}  // namespace tessaly
