#pragma once

#include <functional>

namespace tessaly {

// The keyboard's volume and mute keys as the media-key monitor reports them.
enum class MediaKeyAction { volumeUp, volumeDown, toggleMute };

// What the audio controller needs of the media-key monitor, which takes over the keyboard's volume
// and mute keys (through its agent process) while the Accessibility trust is granted. Main thread;
// every callback is called on the main thread.
class MediaKeyMonitoring {
public:
    struct Callbacks {
        std::function<void(bool granted)> authorizationChanged;
        std::function<void(bool active)> activityChanged;
        std::function<void(MediaKeyAction)> handler;
    };

    virtual ~MediaKeyMonitoring() = default;
    // Checks the trust (asking for it when `promptForPermission` and it is missing), ends an earlier
    // run, keeps the callbacks and starts the agent. Returns the trust.
    virtual bool start(bool promptForPermission, Callbacks callbacks) = 0;
    // Ends the current run; safe when not running.
    virtual void stop() = 0;
    // The agent process runs and has reported "ready".
    virtual bool helperIsRunning() const = 0;
    virtual bool helperIsReady() const = 0;
};

// Until the media-key monitor exists: never starts anything, reports the trust it is given.
class InertMediaKeyMonitor final : public MediaKeyMonitoring {
public:
    bool start(bool, Callbacks) override { return false; }
    void stop() override {}
    bool helperIsRunning() const override { return false; }
    bool helperIsReady() const override { return false; }
};

}  // namespace tessaly
