#pragma once

#include "foundation/concurrency/Scheduler.h"

#include <QObject>

#include <functional>

namespace tessaly {

// The audio state's announcement as the Devices and Diagnostics tabs hear it: `changed` follows
// a change of the components they read (the outputs, device memory, the diagnostics), once after
// one or more changes, on a later turn of the event loop. Main thread only.
class SettingsDeviceAudio : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void changed();
};

// The app's: the components announce a change before they make it, so `changed` follows on the
// scheduler's next turn, once for a burst, and the tabs read the new values.
class CoalescedDeviceAudio final : public SettingsDeviceAudio {
    Q_OBJECT
public:
    // Calls its listener (while the receiver lives) before each change.
    using FollowChanges = std::function<void(QObject& receiver, std::function<void()> listener)>;

    CoalescedDeviceAudio(Scheduler& scheduler, const FollowChanges& followChanges, QObject* parent = nullptr)
        : SettingsDeviceAudio(parent), announceChange_(scheduler, [this] { Q_EMIT changed(); }) {
        followChanges(*this, [this] { announceChange_.request(); });
    }

private:
    CoalescedAction announceChange_;
};

}  // namespace tessaly
