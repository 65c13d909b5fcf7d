/*
 * Serves the equaliser editor from the demonstration model and passes on the model's change signal
 * as its own.
 */
#include "panel/demo/DemoEqualizerEditorState.h"

#include "model/tone/ToneCoefficients.h"
#include "panel/DemoAudioSource.h"

namespace tessaly {

DemoEqualizerEditorState::DemoEqualizerEditorState(DemoAudioSource& demo) : demo_(demo) {
    // Connects signal to signal; Qt drops the connection when either object is destroyed.
    connect(&demo_, &DemoAudioSource::changed, this, &EqualizerEditorState::changed);
}

ToneEqualizerStore& DemoEqualizerEditorState::store(const std::optional<AudioOutputDeviceInfo>& output) {
    return output ? demo_.equalizer(*output) : demo_.equalizer();
}

bool DemoEqualizerEditorState::settingsMemoryEnabled() const { return demo_.settingsMemoryEnabled(); }

// The output is ignored: control and volume support are asked of the model as a whole.
bool DemoEqualizerEditorState::supportsProcessing(const std::optional<AudioOutputDeviceInfo>&) const {
    return demo_.controlEnabled() && demo_.supportsVolume();
}

double DemoEqualizerEditorState::sampleRate(const std::optional<AudioOutputDeviceInfo>&) const {
    // No device is asked, so every output gets the same rate.
    return ToneCoefficients::fallbackSampleRate;
}

}  // namespace tessaly
