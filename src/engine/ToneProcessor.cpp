/*
 * Builds the filter banks of a tone processor, exchanges them and copies out the analysis rings.
 * prepare does the costly building; setPreparedTone then only places the finished bank as next or
 * pending, and processStereo moves it forward as fades end. Banks that none of the three pointers
 * names go back to the caller, who thereby decides when they are freed.
 */
#include "engine/ToneProcessor.h"

#include "engine/EqualizerAnalysis.h"
#include "engine/RenderBuffers.h"

#include <algorithm>

namespace tessaly {

namespace {

// The stream's rate: finite and at least 8000 Hz, else 48000.
double usableRate(double sampleRate) { return std::isfinite(sampleRate) && sampleRate >= 8000 ? sampleRate : 48000; }

// Cut filters shape the signal even at gain 0, so they count whenever enabled; other types count
// only with a gain.
bool changesSignal(const ToneParameters& tone) {
    if (tone.preamp != 0) return true;
    return std::any_of(tone.bands.begin(), tone.bands.end(), [](const EqualizerBand& band) {
        return band.enabled && (band.gain != 0 || band.type == EqualizerFilterType::lowCut ||
                                band.type == EqualizerFilterType::highCut);
    });
}

}  // namespace

EqualizerPeakGuard::EqualizerPeakGuard(double sampleRate) {
    const double rate = usableRate(sampleRate);
    // At 48000 Hz the hold is 1440 frames, and the release factor exp(-1/4800) shrinks the
    // envelope's excess over 1 to about 37% in 4800 frames.
    holdFrames = truncatedFrames(0.03 * rate);
    release = std::exp(-1 / (0.1 * rate));
}

ToneProcessor::Bank::Bank(const ToneParameters& normalizedTone, double sampleRate) : tone_(normalizedTone) {
    // A bypassed bank keeps amplitude 1 and no sections, so it passes the signal through.
    if (tone_.bypass) return;
    protectsPeaks_ = tone_.automaticHeadroom && changesSignal(tone_);
    amplitude_ = std::pow(10.0, tone_.preamp / 20);
    for (const EqualizerBand& band : tone_.bands) {
        if (!band.enabled || count_ == sections_.size()) continue;
        sections_[count_++].coefficients = ToneCoefficients::band(band, sampleRate);
    }
}

ToneProcessor::Prepared ToneProcessor::prepare(const ToneParameters& tone, double sampleRate) {
    return {std::make_unique<Bank>(tone.normalized(), usableRate(sampleRate))};
}

ToneProcessor::ToneProcessor(const ToneParameters& tone, double sampleRate)
    : analysisBuffer_(new float[4 * analysisCapacity]()),
      peakGuard_(sampleRate),
      rampFrames_(std::max<std::int64_t>(truncatedFrames(0.05 * usableRate(sampleRate)), 1)),
      sampleRate_(usableRate(sampleRate)),
      target_(tone.normalized()) {
    retainedBanks_.reserve(4);  // current, next, pending and one arriving: never grows on a hand-over
    retainedBanks_.push_back(std::make_unique<Bank>(target_, sampleRate_));
    current_ = retainedBanks_.back().get();
}

ToneProcessor::~ToneProcessor() = default;

ToneProcessor::Retired ToneProcessor::setPreparedTone(Prepared prepared) {
    Retired retired;
    if (!prepared.bank || prepared.bank->tone() == target_) {
        // The unused bank is returned too, so that it is not freed inside this call.
        retired.banks[0] = std::move(prepared.bank);
        return retired;
    }
    target_ = prepared.bank->tone();
    std::size_t retiredCount = 0;
    // Runs before the push, leaving at most three banks, so the reserved four suffice. A waiting
    // bank replaced below stays retained until a later call collects it.
    std::erase_if(retainedBanks_, [&](std::unique_ptr<Bank>& bank) {
        const Bank* b = bank.get();
        if (b == current_ || b == next_ || b == pending_) return false;
        retired.banks[retiredCount++] = std::move(bank);
        return true;
    });
    Bank* arriving = prepared.bank.get();
    retainedBanks_.push_back(std::move(prepared.bank));
    if (next_ == nullptr) {
        next_ = arriving;
        frame_ = 0;
    } else {
        pending_ = arriving;
    }
    return retired;
}

std::optional<EqualizerAnalysis> ToneProcessor::analysisSnapshot(bool enabled) {
    analysisEnabled_ = enabled;
    if (!enabled) return std::nullopt;
    EqualizerAnalysis analysis;
    analysis.sampleRate = sampleRate_;
    analysis.sequence = analysisSequence_;
    std::vector<float>* channels[] = {&analysis.inputLeft, &analysis.inputRight, &analysis.outputLeft,
                                      &analysis.outputRight};
    for (std::size_t c = 0; c < 4; ++c) {
        const float* ring = analysisBuffer_.get() + c * analysisCapacity;
        channels[c]->resize(analysisCapacity);
        // analysisIndex_ is the next slot to be written, so reading starts at the oldest frame: at
        // index 5, k = 0 reads slot 5 and k = 2047 reads slot 4.
        for (std::size_t k = 0; k < analysisCapacity; ++k) {
            (*channels[c])[k] = ring[(analysisIndex_ + k) % analysisCapacity];
        }
    }
    analysis.peak = analysisPeak_;
    analysisPeak_ = 0;
    return analysis;
}

}  // namespace tessaly
