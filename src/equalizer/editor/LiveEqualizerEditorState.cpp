/*
 * Answers the equaliser editor's questions straight from the live controller and caches nothing,
 * so a later call can give a different answer. An absent output stands for the main tone
 * equaliser, a given one for that device's independent equaliser, and the methods that take an
 * output branch on this first.
 */
#include "equalizer/editor/LiveEqualizerEditorState.h"

#include "controller/components/memory/DeviceMemoryReadings.h"
#include "controller/components/outputs/OutputStateReadings.h"
#include "controller/components/sound/EqualizerSpectrumSource.h"
#include "controller/components/sound/EqualizerStoreControls.h"
#include "model/tone/ToneCoefficients.h"

#include <algorithm>
#include <cmath>

namespace tessaly {
namespace {

// A rate the band curves can be drawn at; a device that reports none (or nonsense) draws at the
// rate a tone falls back to.
double usableRate(double rate) {
    return std::isfinite(rate) && rate > 0 ? rate : ToneCoefficients::fallbackSampleRate;
}

}  // namespace

ToneEqualizerStore& LiveEqualizerEditorState::store(const std::optional<AudioOutputDeviceInfo>& output) {
    if (output) return equalizers_.independentEqualizer(*output);
    return equalizers_.toneEqualizer();
}

bool LiveEqualizerEditorState::settingsMemoryEnabled() const { return memory_.audioSettingsMemoryEnabled(); }

bool LiveEqualizerEditorState::supportsProcessing(const std::optional<AudioOutputDeviceInfo>& output) const {
    if (!output) return outputs_.supportsSoftwareVolume() || outputs_.supportsNativeVolume();
    if (!outputs_.isControlEnabled()) return false;
    const auto routed = outputs_.independentOutputDevices();
    // The uid and the id must both match, so a description that carries an outdated id does not
    // count as routed.
    return std::any_of(routed.begin(), routed.end(),
                       [&](const AudioOutputDeviceInfo& o) { return o.uid == output->uid && o.id == output->id; });
}

double LiveEqualizerEditorState::sampleRate(const std::optional<AudioOutputDeviceInfo>& output) const {
    // The equaliser's own rate wins over the device description. The check comes after that
    // choice, so a reported 0 draws at the fallback rate, not at output->sampleRate.
    if (output) return usableRate(spectrum_.equalizerSampleRate(output->id).value_or(output->sampleRate));
    if (const auto running = spectrum_.equalizerSampleRate(std::nullopt)) return usableRate(*running);
    const auto outputs = outputs_.outputDevices();
    const std::uint32_t current = outputs_.deviceID();
    // Without a running rate the current device's nominal one serves; an id missing from the list
    // gives the fallback.
    const auto found = std::find_if(outputs.begin(), outputs.end(), [current](const auto& o) { return o.id == current; });
    return found == outputs.end() ? ToneCoefficients::fallbackSampleRate : usableRate(found->sampleRate);
}

}  // namespace tessaly
