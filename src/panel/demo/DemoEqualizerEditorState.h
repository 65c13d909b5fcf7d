#pragma once

#include "panel/PanelServices.h"

namespace tessaly {

class DemoAudioSource;

// The equaliser editor's answers from the demonstration's sample state: its own stores and
// switches, drawn at the rate a tone falls back to under a moving sample wave; nothing
// touches the controller. Main thread only.
class DemoEqualizerEditorState final : public EqualizerEditorState {
    Q_OBJECT

public:
    // `demo` outlives it.
    explicit DemoEqualizerEditorState(DemoAudioSource& demo);

    ToneEqualizerStore& store(const std::optional<AudioOutputDeviceInfo>& output) override;
    bool settingsMemoryEnabled() const override;
    bool supportsProcessing(const std::optional<AudioOutputDeviceInfo>& output) const override;
    double sampleRate(const std::optional<AudioOutputDeviceInfo>& output) const override;
    bool showsSampleWave() const override { return true; }

private:
    DemoAudioSource& demo_;
};

}  // namespace tessaly
