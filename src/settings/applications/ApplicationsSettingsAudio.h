#pragma once

#include <QObject>

namespace tessaly {

// What the Applications tab reads of the audio controller and the calls it makes, and nothing
// more; the tab takes the list, the routing switch and the equaliser from their owners
// (ApplicationListControls, ApplicationRouteControls, EqualizerStoreControls).
// ControllerApplicationsSettingsAudio is the one implementation over AudioDeviceController, tests
// use fakes. Main thread only; `changed()` follows every change of a value read here.
class ApplicationsSettingsAudio : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool isControlEnabled() const = 0;

Q_SIGNALS:
    void changed();
};

}  // namespace tessaly
