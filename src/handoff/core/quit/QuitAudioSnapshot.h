#pragma once

#include "foundation/text/Json.h"
#include "handoff/core/NamedProcess.h"
#include "handoff/core/quit/QuitAudioProcessIdentity.h"
#include "handoff/core/restart/RestartAudioSnapshot.h"
#include "model/tone/OutputProcessingConfiguration.h"
#include "model/tone/ToneParameters.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// Everything a quitting or restarting app hands its quit-transition service: the output to play
// on and its master gain, the output processing, the applications to capture with their gains,
// tones and routed outputs, the process objects to leave alone, and what a restart guardian must
// restore if the service gives the audio up. The "snapshot.json" of a transition folder, written
// once and never rewritten. The process object IDs are kept for readers that know nothing else,
// but mean something only to the writer: a reader takes the named processes when they are there.
struct QuitAudioSnapshot {
    struct Application {
        std::string bundleID{};
        std::vector<std::uint32_t> processObjectIDs{};
        float gain = 0;  // 0 when muted
        ToneParameters tone = ToneParameters::flat();
        std::optional<std::string> outputUID{};  // absent: plays on the snapshot's output
        float outputVolume = 1;
        // The application's processes by pid and start token, which the service looks up again;
        // absent from an older writer, whose processObjectIDs are then all there is.
        std::optional<std::vector<NamedProcess>> processes{};

        OrderedJson toJson(std::string_view path = {}) const;
        static Application fromJson(const Json& json, std::string_view path = {});
        friend bool operator==(const Application&, const Application&) = default;
    };

    std::int32_t sourcePID = 0;  // the writing app; the service never captures its output
    std::string outputUID{};
    float softwareVolume = 0;    // master gain, 0 when muted
    OutputProcessingConfiguration processing{};
    std::vector<Application> applications{};
    std::vector<std::uint32_t> bypassedProcessObjectIDs{};
    // true for a restart, absent for a quit; never stored as false.
    std::optional<bool> restartPlayback{};
    // Present only with restartPlayback.
    std::optional<bool> fullReset{};
    std::optional<RestartAudioSnapshot> recovery{};
    std::optional<QuitAudioProcessIdentity> sourceIdentity{};
    // bypassedProcessObjectIDs named by pid and start token (see Application::processes).
    std::optional<std::vector<NamedProcess>> bypassedProcesses{};

    bool isRestart() const { return restartPlayback.value_or(false); }

    // Members in declaration order, absent optionals left out. Throws JsonWriteError for a
    // non-finite number.
    OrderedJson toJson() const;
    // Requires the six non-optional members; unknown members are ignored. Throws JsonReadError.
    static QuitAudioSnapshot fromJson(const Json& json, std::string_view path = {});

    friend bool operator==(const QuitAudioSnapshot&, const QuitAudioSnapshot&) = default;
};

}  // namespace tessaly
