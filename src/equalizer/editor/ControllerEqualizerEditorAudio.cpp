/*
 * Hands out the controller's equaliser stores and passes its change notices on to the editor,
 * through a coalesced request.
 */
#include "equalizer/editor/ControllerEqualizerEditorAudio.h"

#include "controller/AudioDeviceController.h"

namespace tessaly {

ControllerEqualizerEditorAudio::ControllerEqualizerEditorAudio(AudioDeviceController& controller, Scheduler& scheduler,
                                                               QObject* parent)
    : EqualizerEditorAudio(parent), controller_(controller), announceChange_(scheduler, [this] { Q_EMIT changed(); }) {
    // Emitting changed() directly would make listeners read the old value, as objectWillChange
    // comes before the controller stores the new one.
    connect(&controller_, &AudioDeviceController::objectWillChange, this, [this] { announceChange_.request(); });
}

ControllerEqualizerEditorAudio::~ControllerEqualizerEditorAudio() = default;

ToneEqualizerStore& ControllerEqualizerEditorAudio::toneEqualizer() { return controller_.toneEqualizer(); }
ToneEqualizerStore& ControllerEqualizerEditorAudio::independentEqualizer(const AudioOutputDeviceInfo& device) {
    return controller_.independentEqualizer(device);
}
}  // namespace tessaly
