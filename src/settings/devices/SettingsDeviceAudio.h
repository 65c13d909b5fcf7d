#pragma once

#include "model/backend/AudioDiagnostics.h"

#include <QObject>

namespace tessaly {

// What the Devices and Diagnostics tabs read of the audio controller itself and ask of it: the
// diagnostics and their copy. `changed` is the controller's announcement, its components' included
// (the outputs, device memory), emitted once after one or more changes, on a later turn of the
// event loop. Main thread only.
class SettingsDeviceAudio : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual AudioDiagnostics diagnostics() const = 0;

    // Puts the diagnostics report on the clipboard; the controller says so in its maintenance
    // message.
    virtual void copyDiagnostics() = 0;

Q_SIGNALS:
    void changed();
};

}  // namespace tessaly
