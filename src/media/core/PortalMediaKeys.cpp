#include "media/core/PortalMediaKeys.h"

#include "media/core/PortalGlobalHotKeyRegistrar.h"

#include <QMetaObject>
#include <QPointer>

namespace tessaly {

using State = GlobalShortcutsPortal::State;

PortalMediaKeys::PortalMediaKeys(PortalGlobalHotKeyRegistrar& registrar) : registrar_(registrar) {
    connect(&registrar_, &PortalGlobalHotKeyRegistrar::changed, this, &PortalMediaKeys::portalChanged);
    connect(&registrar_, &PortalGlobalHotKeyRegistrar::volumeKeyPressed, this, [this](MediaKeyAction action) {
        if (!running_ || !callbacks_.handler) return;
        // As the agent's words: handled on a later turn, never inside the bus's dispatch.
        QPointer<PortalMediaKeys> self(this);
        QMetaObject::invokeMethod(
            this, [self, action] {
                if (self && self->running_ && self->callbacks_.handler) self->callbacks_.handler(action);
            },
            Qt::QueuedConnection);
    });
}

bool PortalMediaKeys::isBound() const { return registrar_.state() == State::bound; }

bool PortalMediaKeys::isTrusted(bool prompt) {
    registrar_.installHandler();
    const State state = registrar_.state();
    // Asking again shows the desktop's dialog again, or looks again for a portal that was missing
    // (one may have been installed since).
    if (prompt && (state == State::cancelled || state == State::refused || state == State::unavailable)) {
        registrar_.requestChange();
    }
    return isBound();
}

bool PortalMediaKeys::start(bool promptForPermission, Callbacks callbacks) {
    const bool trusted = isTrusted(promptForPermission);
    stop();
    callbacks_ = std::move(callbacks);
    running_ = true;
    reportedBound_ = isBound();
    if (reportedBound_ && callbacks_.activityChanged) callbacks_.activityChanged(true);
    return trusted;
}

void PortalMediaKeys::stop() {
    if (running_ && reportedBound_ && callbacks_.activityChanged) callbacks_.activityChanged(false);
    running_ = false;
    reportedBound_ = false;
    callbacks_ = {};
}

void PortalMediaKeys::portalChanged() {
    if (!running_) return;
    const bool bound = isBound();
    if (bound == reportedBound_) return;
    reportedBound_ = bound;
    // The grant first: the controller reads it when the activity arrives.
    if (callbacks_.authorizationChanged) callbacks_.authorizationChanged(bound);
    if (running_ && callbacks_.activityChanged) callbacks_.activityChanged(bound);
}

}  // namespace tessaly
