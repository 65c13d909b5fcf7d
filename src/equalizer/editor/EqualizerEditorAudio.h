#pragma once

#include <QObject>


namespace tessaly {

// The audio controller's announcements as the equaliser editor hears them (the stores come from
// EqualizerStoreControls, the outputs and the control flags from OutputStateReadings, the spectrum
// and the mixing rate from EqualizerSpectrumSource, the memory's switch from DeviceMemoryReadings).
// The app serves it from AudioDeviceController (ControllerEqualizerEditorAudio); tests serve a
// fake. Main thread only.
class EqualizerEditorAudio : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~EqualizerEditorAudio() override = default;

Q_SIGNALS:
    // Some value the editor reads changed (already stored), here or in the readings beside it; at
    // most once per turn of the event loop.
    void changed();
};

}  // namespace tessaly
