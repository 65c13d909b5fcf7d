#pragma once

#include "controller/components/outputs/OutputStateReadings.h"

#include <QObject>

namespace tessaly {

// The outputs and the current output with the announcement of each published value, for a view
// that redraws on them: OutputState serves it in the app, tests serve the real OutputState or a
// fake. `objectWillChange` comes before every assignment, equal values included; a `...Changed`
// signal when the value really changed. Main thread only.
class PublishedOutputState : public QObject, public OutputStateReadings {
    Q_OBJECT

public:
    using QObject::QObject;

Q_SIGNALS:
    void objectWillChange();
    void deviceNameChanged(const std::string& value);
    void outputDevicesChanged(const std::vector<AudioOutputDeviceInfo>& value);
    void isControlEnabledChanged(bool value);
    void supportsNativeVolumeChanged(bool value);
    void supportsSoftwareVolumeChanged(bool value);
};

}  // namespace tessaly
