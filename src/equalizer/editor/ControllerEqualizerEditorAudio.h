#pragma once

#include "equalizer/editor/EqualizerEditorAudio.h"
#include "foundation/concurrency/Scheduler.h"

namespace tessaly {

class AudioDeviceController;

// The editor's controller interface served by the app's AudioDeviceController: every member reads
// or calls the controller's member of the same name. The controller announces a change before it
// stores the value, so `changed()` follows on the scheduler's next turn, once for all the
// controller's changes of a turn. Main thread only.
class ControllerEqualizerEditorAudio final : public EqualizerEditorAudio {
    Q_OBJECT

public:
    ControllerEqualizerEditorAudio(AudioDeviceController& controller, Scheduler& scheduler, QObject* parent = nullptr);
    ~ControllerEqualizerEditorAudio() override;

    ToneEqualizerStore& toneEqualizer() override;
    ToneEqualizerStore& independentEqualizer(const AudioOutputDeviceInfo& device) override;

private:
    AudioDeviceController& controller_;
    CoalescedAction announceChange_;
};

}  // namespace tessaly
