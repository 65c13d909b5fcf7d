#pragma once

#include "panel/PanelServices.h"

namespace tessaly {

class DeviceMemoryReadings;
class EqualizerSpectrumSource;
class EqualizerStoreControls;
class OutputStateReadings;

// The equaliser editor's answers from the live controller: its stores, its memory switch, whether
// its controls act on the output, and the mixing rate of the running bridge. Its changes reach the
// editor through the controller's announcements. Main thread only.
class LiveEqualizerEditorState final : public EqualizerEditorState {
    Q_OBJECT

public:
    // All four outlive it.
    LiveEqualizerEditorState(EqualizerStoreControls& equalizers, EqualizerSpectrumSource& spectrum,
                             const DeviceMemoryReadings& memory, const OutputStateReadings& outputs)
        : equalizers_(equalizers), spectrum_(spectrum), memory_(memory), outputs_(outputs) {}

    ToneEqualizerStore& store(const std::optional<AudioOutputDeviceInfo>& output) override;
    bool settingsMemoryEnabled() const override;
    bool supportsProcessing(const std::optional<AudioOutputDeviceInfo>& output) const override;
    double sampleRate(const std::optional<AudioOutputDeviceInfo>& output) const override;
    bool showsSampleWave() const override { return false; }

private:
    EqualizerStoreControls& equalizers_;
    EqualizerSpectrumSource& spectrum_;
    const DeviceMemoryReadings& memory_;
    const OutputStateReadings& outputs_;
};

}  // namespace tessaly
