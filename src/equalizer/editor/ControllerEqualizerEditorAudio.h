#pragma once

#include "equalizer/editor/EqualizerEditorAudio.h"
#include "foundation/concurrency/Scheduler.h"

namespace tessaly {

class AudioDeviceController;

// The editor's announcements served by the app's AudioDeviceController. The controller announces a change before it
// stores the value, so `changed()` follows on the scheduler's next turn, once for all the
// controller's changes of a turn. Main thread only.
class ControllerEqualizerEditorAudio final : public EqualizerEditorAudio {
    Q_OBJECT

public:
    ControllerEqualizerEditorAudio(AudioDeviceController& controller, Scheduler& scheduler, QObject* parent = nullptr);
    ~ControllerEqualizerEditorAudio() override;

private:
    AudioDeviceController& controller_;
    CoalescedAction announceChange_;
};

}  // namespace tessaly
