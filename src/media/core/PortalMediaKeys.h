#pragma once

#include "media/core/MediaKeyMonitoring.h"
#include "platform/desktop/AccessibilityTrust.h"

#include <QObject>

namespace tessaly {

class PortalGlobalHotKeyRegistrar;

// The keyboard's volume keys on a Wayland desktop: shortcuts of the portal session the hot keys
// use (PortalGlobalHotKeyRegistrar), whose presses act as the media-key agent's words do. The
// "trust" is the desktop's consent: the shortcuts are bound. Asking for it (a prompt) asks the
// desktop again after its dialog was cancelled or refused, and looks again for a missing portal. Main thread; every callback is called
// on the main thread.
class PortalMediaKeys final : public QObject, public MediaKeyMonitoring, public AccessibilityTrust {
    Q_OBJECT
public:
    explicit PortalMediaKeys(PortalGlobalHotKeyRegistrar& registrar);

    bool start(bool promptForPermission, Callbacks callbacks) override;
    void stop() override;
    // The "agent" is the desktop's binding: running and ready while the shortcuts are bound.
    bool helperIsRunning() const override { return running_ && isBound(); }
    bool helperIsReady() const override { return helperIsRunning(); }

    bool isTrusted(bool prompt = false) override;

private:
    bool isBound() const;
    void portalChanged();

    PortalGlobalHotKeyRegistrar& registrar_;
    Callbacks callbacks_;
    bool running_ = false;
    bool reportedBound_ = false;
};

}  // namespace tessaly
