#pragma once

#include "model/routing/AudioOutputDeviceInfo.h"

#include <QObject>


namespace tessaly {

class ToneEqualizerStore;

// The audio controller as the equaliser editor sees it: its equaliser stores (the outputs and the
// control flags come from OutputStateReadings, the spectrum and the mixing rate from
// EqualizerSpectrumSource, the memory's switch from DeviceMemoryReadings).
// The app serves it from AudioDeviceController (ControllerEqualizerEditorAudio); tests serve a
// fake. Main thread only.
class EqualizerEditorAudio : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~EqualizerEditorAudio() override = default;

    // The global store, the same object for the controller's life.
    virtual ToneEqualizerStore& toneEqualizer() = 0;
    // The store an output's equaliser edits: its own while settings memory is on, else the global one.
    virtual ToneEqualizerStore& independentEqualizer(const AudioOutputDeviceInfo& device) = 0;

Q_SIGNALS:
    // Some value the editor reads changed (already stored), here or in the readings beside it; at
    // most once per turn of the event loop.
    void changed();
};

}  // namespace tessaly
