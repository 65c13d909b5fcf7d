#pragma once

#include "foundation/concurrency/Scheduler.h"
#include "model/tone/ToneParameters.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tessaly {

class EqualizerSpectrumSource;
class OutputStateReadings;

// One shown level per graphic band, 0 ... 1.
using SpectrumLevels = std::array<double, ToneParameters::graphicBandCount>;

// The fast attack and slow decay of the shown levels across the polls of one observation: a new
// snapshot's level shows at once when it is higher, and without new data a level falls to 0.8 of
// itself per poll (to about one percent within a second at 20 polls a second).
class SpectrumSmoothing {
public:
    static constexpr double decay = 0.8;

    // One poll. `sequence` is that of the snapshot the poll got, none when it got none; `levels`
    // reduces that snapshot to band levels and is called only when the snapshot counts as new:
    // the first poll's, the first one after polls without any, and one whose sequence differs
    // from the last one taken. Updates `shown` in place.
    void poll(std::optional<std::uint64_t> sequence, const std::function<SpectrumLevels()>& levels,
              SpectrumLevels& shown);

private:
    bool polled_ = false;
    bool firstSnapshotPending_ = false;
    std::uint64_t lastSequence_ = 0;
};

// The moving wave of demonstration mode at `phase`: band i at (sin(phase + 0.8 i) + 1) / 4 + 0.18,
// so every level lies between 0.18 and 0.68.
SpectrumLevels demonstrationWave(double phase);

// One run of the live spectrum: from construction it polls the bridge's analysis every 0.05 s
// after the previous poll (for a target that shows the sample wave, that wave every 0.1 s instead,
// never touching the controller) and hands each new set of levels to `publish`. Destroying it ends the run: a live
// run withdraws its consumer (the same analysis call with `enabled` false), and either run
// publishes ten zeros. The first poll comes on the scheduler's next turn.
//
// Main thread (the scheduler's).
class SpectrumObservation {
public:
    static constexpr Duration pollInterval = std::chrono::milliseconds(50);
    static constexpr Duration demonstrationInterval = std::chrono::milliseconds(100);
    static constexpr double demonstrationPhaseStep = 0.16;

    struct Target {
        // The moving sample wave instead of the bridge's analysis.
        bool sampleWave = false;
        // The routed output whose analysis is polled; none: the global equaliser's.
        std::optional<std::uint32_t> routedDeviceID;
        std::string consumer;
    };

    // `shown` is the levels as shown when the run starts (smoothing continues from them).
    SpectrumObservation(const OutputStateReadings& outputs, EqualizerSpectrumSource& spectrum, Scheduler& scheduler,
                        Target target, const SpectrumLevels& shown, std::function<void(const SpectrumLevels&)> publish);
    ~SpectrumObservation();
    SpectrumObservation(const SpectrumObservation&) = delete;
    SpectrumObservation& operator=(const SpectrumObservation&) = delete;

private:
    void pollLive();
    void stepDemonstration();

    const OutputStateReadings& outputs_;
    EqualizerSpectrumSource& spectrum_;
    Scheduler& scheduler_;
    const Target target_;
    std::function<void(const SpectrumLevels&)> publish_;
    SpectrumLevels shown_;
    SpectrumSmoothing smoothing_;
    double phase_ = 0;
    OwnedTimer next_;
};

}  // namespace tessaly
