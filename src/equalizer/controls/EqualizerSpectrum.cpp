/*
 * Turns equaliser analysis into band levels and publishes them step by step. The constructor
 * schedules the first step, and each step publishes and then schedules its successor, so at most
 * one timer is pending. A live step passes the snapshot's sequence to SpectrumSmoothing, which
 * updates the shown levels in place; a demonstration step replaces them with a computed wave.
 */
#include "equalizer/controls/EqualizerSpectrum.h"

#include "controller/components/sound/EqualizerSpectrumSource.h"
#include "controller/components/outputs/OutputStateReadings.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

void SpectrumSmoothing::poll(std::optional<std::uint64_t> sequence, const std::function<SpectrumLevels()>& levels,
                             SpectrumLevels& shown) {
    SpectrumLevels incoming{};
    if (!polled_) {
        polled_ = true;
        if (sequence) incoming = levels();
        lastSequence_ = sequence.value_or(0);
        firstSnapshotPending_ = !sequence;
    } else if (sequence) {
        // An unchanged sequence holds the same frames: no new data.
        if (firstSnapshotPending_ || *sequence != lastSequence_) {
            incoming = levels();
            lastSequence_ = *sequence;
        }
        firstSnapshotPending_ = false;
    }
    // Without new data incoming is all zeros, so only the decay acts: 0.5 becomes 0.4. A new level
    // of 0.45 would show at once, while 0.3 would still give 0.4.
    for (std::size_t band = 0; band < shown.size(); ++band) shown[band] = std::max(incoming[band], decay * shown[band]);
}

SpectrumLevels demonstrationWave(double phase) {
    SpectrumLevels levels{};
    for (std::size_t band = 0; band < levels.size(); ++band) {
        levels[band] = (std::sin(phase + static_cast<double>(band) * 0.8) + 1) * 0.5 * 0.5 + 0.18;
    }
    return levels;
}

SpectrumObservation::SpectrumObservation(const OutputStateReadings& outputs, EqualizerSpectrumSource& spectrum,
                                         Scheduler& scheduler, Target target, const SpectrumLevels& shown,
                                         std::function<void(const SpectrumLevels&)> publish)
    : outputs_(outputs), spectrum_(spectrum), scheduler_(scheduler), target_(std::move(target)), publish_(std::move(publish)), shown_(shown) {
    next_ = scheduler_.after(Duration::zero(), [this] {
        if (target_.sampleWave) {
            stepDemonstration();
        } else {
            pollLive();
        }
    });
}

SpectrumObservation::~SpectrumObservation() {
    // Cancelled first, so that no step can run on a dying object. publish_ is called below, so
    // whatever it captures must outlive this observation.
    next_.cancel();
    if (!target_.sampleWave) {
        if (target_.routedDeviceID) {
            spectrum_.independentEqualizerAnalysis(*target_.routedDeviceID, target_.consumer, false);
        } else {
            spectrum_.globalEqualizerAnalysis(target_.consumer, false);
        }
    }
    publish_(SpectrumLevels{});
}

void SpectrumObservation::pollLive() {
    // Registering on every poll brings a consumer the controller dropped (control was off) back.
    const bool enabled = outputs_.isControlEnabled();
    const std::optional<EqualizerAnalysis> snapshot =
        target_.routedDeviceID ? spectrum_.independentEqualizerAnalysis(*target_.routedDeviceID, target_.consumer, enabled)
                               : spectrum_.globalEqualizerAnalysis(target_.consumer, enabled);
    smoothing_.poll(snapshot ? std::optional(snapshot->sequence) : std::nullopt,
                    [&snapshot] { return snapshot->graphicLevels(); }, shown_);
    publish_(shown_);
    // publish_ must leave this observation alive, since next_ is assigned after it returns.
    next_ = scheduler_.after(pollInterval, [this] { pollLive(); });
}

void SpectrumObservation::stepDemonstration() {
    shown_ = demonstrationWave(phase_);
    publish_(shown_);
    phase_ += demonstrationPhaseStep;
    next_ = scheduler_.after(demonstrationInterval, [this] { stepDemonstration(); });
}

}  // namespace tessaly
