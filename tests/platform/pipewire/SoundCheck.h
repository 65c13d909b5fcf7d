#pragma once

#include "PrivatePipeWire.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::test {

// What a run of the app must leave as it found it on a private PipeWire: every sink's volume and
// mute, what each sink plays (each player's tone on every sink's monitor: a player heard on its
// own output at its own level and nowhere else), WirePlumber's saved routing, and no node, link or
// metadata key of ours.
struct SoundState {
    std::map<std::string, std::string> sinkVolumes;         // by sink, as wpctl shows it ("Volume: 0.42 [MUTED]")
    std::map<std::string, std::vector<double>> toneLevels;  // by sink, one level a tone
    std::string savedRouting;
    std::vector<std::string> ours;  // nodes, links and metadata keys of ours still there
};

class SoundCheck {
public:
    // The sinks looked at and the players' tones (Hz), each player with a tone of its own.
    SoundCheck(const PrivatePipeWire& server, std::vector<std::string> sinks, std::vector<double> tones);

    // The state now; nothing when the server or a monitor could not be read.
    std::optional<SoundState> take() const;
    // Waits up to `within` for the state to be `before` again (levels within a meter's tolerance);
    // then WirePlumber's saved routing must hold still past its saving delay. What differs when
    // it does not come back; empty when it does.
    std::string differencesFrom(const SoundState& before, std::chrono::milliseconds within) const;

    // Nodes of ours (a tap's holding sink, an aggregate) and links to or from them, by name.
    static std::vector<std::string> ourObjects();
    // What differs between two states, one line each; empty when nothing does.
    static std::string differences(const SoundState& before, const SoundState& now);

private:

    const PrivatePipeWire& server_;
    std::vector<std::string> sinks_;
    std::vector<double> tones_;
};

}  // namespace tessaly::test
