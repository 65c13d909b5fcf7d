#pragma once

#include <QObject>

namespace tessaly {

// The audio controller's announcement as the Devices and Diagnostics tabs hear it: `changed` follows
// a change of the controller or of the components they read (the outputs, device memory, the
// diagnostics), once after one or more changes, on a later turn of the event loop. Main thread
// only.
class SettingsDeviceAudio : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void changed();
};

}  // namespace tessaly
