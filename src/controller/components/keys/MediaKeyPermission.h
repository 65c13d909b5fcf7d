#pragma once

#include <QObject>

namespace tessaly {

// Whether the media keys may be read, and the request for it, as a view shows them: KeyControls
// serves it in the app, tests serve a fake. Main thread only.
class MediaKeyPermission : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool mediaKeyPermissionGranted() const = 0;
    // The key permission step of the introduction, the panel's notice and the settings; nothing
    // while the controls are off.
    virtual void beginMediaKeyPermissionSetup() = 0;

Q_SIGNALS:
    void mediaKeyPermissionGrantedChanged(bool value);
};

}  // namespace tessaly
