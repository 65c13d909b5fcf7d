#pragma once

#include "controller/components/keys/MediaKeyPermission.h"

namespace tessaly {

// The volume-key takeover as the settings' Keys tab shows and sets it, beside the permission it
// needs: KeyControls serves it in the app, tests serve a fake. Main thread only.
class MediaKeySwitch : public MediaKeyPermission {
    Q_OBJECT

public:
    using MediaKeyPermission::MediaKeyPermission;

    virtual bool mediaKeysEnabled() const = 0;
    // The user's wish: stored, then the permission step when on, the takeover stopped when off.
    virtual void setMediaKeysEnabled(bool enabled) = 0;

Q_SIGNALS:
    void mediaKeysEnabledChanged(bool value);
};

}  // namespace tessaly
