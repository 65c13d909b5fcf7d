#include "equalizer/editor/ControllerEqualizerEditorAudio.h"

#include "controller/AudioDeviceController.h"

namespace tessaly {

ControllerEqualizerEditorAudio::ControllerEqualizerEditorAudio(AudioDeviceController& controller, Scheduler& scheduler,
                                                               QObject* parent)
    : EqualizerEditorAudio(parent), controller_(controller), announceChange_(scheduler, [this] { Q_EMIT changed(); }) {
    connect(&controller_, &AudioDeviceController::objectWillChange, this, [this] { announceChange_.request(); });
}

ControllerEqualizerEditorAudio::~ControllerEqualizerEditorAudio() = default;

bool ControllerEqualizerEditorAudio::isControlEnabled() const { return controller_.isControlEnabled(); }
bool ControllerEqualizerEditorAudio::supportsSoftwareVolume() const { return controller_.supportsSoftwareVolume(); }
bool ControllerEqualizerEditorAudio::supportsNativeVolume() const { return controller_.supportsNativeVolume(); }
std::uint32_t ControllerEqualizerEditorAudio::deviceID() const { return controller_.deviceID(); }
std::vector<AudioOutputDeviceInfo> ControllerEqualizerEditorAudio::outputDevices() const {
    return controller_.outputDevices();
}
std::vector<AudioOutputDeviceInfo> ControllerEqualizerEditorAudio::independentOutputDevices() const {
    return controller_.independentOutputDevices();
}
ToneEqualizerStore& ControllerEqualizerEditorAudio::toneEqualizer() { return controller_.toneEqualizer(); }
ToneEqualizerStore& ControllerEqualizerEditorAudio::independentEqualizer(const AudioOutputDeviceInfo& device) {
    return controller_.independentEqualizer(device);
}
}  // namespace tessaly
