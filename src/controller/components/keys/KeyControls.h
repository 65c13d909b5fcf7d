#pragma once

#include "controller/components/keys/KeyStateControls.h"
#include "controller/components/keys/MediaKeySwitch.h"
#include "controller/components/PublishedValue.h"

#include "foundation/Lifetime.h"
#include "foundation/Log.h"
#include "foundation/concurrency/Scheduler.h"
#include "media/core/MediaKeyMonitoring.h"

#include <QObject>

#include <functional>
#include <optional>
#include <string>

namespace tessaly {

struct ControllerDesktop;
class SettingsStore;

// The keys' side of the controller: the media-key monitor with its Accessibility poll and
// permission step, launch at login, the application last in front and the hot-key feedback (the
// outputs the hot-key cycle skips: HotKeyCycleExclusions). What a key does to the audio: KeyActions.
//
// Published state: a getter and a `...Changed` signal per value, sent when it really changed;
// `objectWillChange` before every assignment, equal values included. Main thread only.
class KeyControls final : public MediaKeySwitch, public KeyStateControls {
    Q_OBJECT

public:
    struct Services {
        SettingsStore& settings;
        Scheduler& scheduler;
        const ControllerDesktop& desktop;
        // The controller's master switch of every control action.
        std::function<bool()> controlEnabled;
    };

    static constexpr Duration hotKeyFeedbackDuration = std::chrono::seconds(3);

    explicit KeyControls(Services services, QObject* parent = nullptr);

    bool mediaKeyPermissionGranted() const override { return mediaKeyPermissionGranted_; }
    bool mediaKeysEnabled() const override { return mediaKeysEnabled_; }
    bool hasRequestedMediaKeyPermissionThisSession() const { return hasRequestedMediaKeyPermissionThisSession_; }
    bool launchAtLoginEnabled() const override { return launchAtLoginEnabled_; }
    const std::optional<std::string>& hotKeyFeedback() const override { return hotKeyFeedback_; }
    const std::string& hotKeyFeedbackID() const override { return hotKeyFeedbackID_; }
    const std::optional<std::string>& lastForegroundApplicationBundleID() const { return lastForegroundApplicationBundleID_; }
    bool mediaKeyAuthorizationPollRunning() const { return mediaKeyAuthorizationTimer_.isActive(); }

    void startMediaKeyMonitor(bool promptForPermission);
    // The monitor and its poll end; the keys show as off.
    void stopMediaKeyMonitor();
    void beginMediaKeyPermissionSetup() override;
    // The user's wish for the media keys: stored (read before the monitor starts or stops), then
    // the permission step when on, the monitor stopped when off.
    void setMediaKeysEnabled(bool enabled) override;
    // Registers or removes the login item; the flag then shows the status read back. The answer
    // is the report to show.
    std::string setLaunchAtLoginEnabled(bool enabled);
    void noteActivatedApplication(const std::optional<std::string>& bundleID) override;
    // Shown for 3 s, on the volume overlay as well.
    void showHotKeyFeedback(const std::string& message);

Q_SIGNALS:
    void objectWillChange();
    void hasRequestedMediaKeyPermissionThisSessionChanged(bool value);
    void launchAtLoginEnabledChanged(bool value);
    void hotKeyFeedbackChanged(const std::optional<std::string>& value);
    void hotKeyFeedbackIDChanged(const std::string& value);
    // A media key the monitor caught.
    void mediaKeyPressed(MediaKeyAction action);

private:
    template <typename T, typename Signal>
    void publish(T& field, T value, Signal changed) {
        publishValue(*this, field, std::move(value), changed);
    }

    Services services_;
    Logger logger_;
    bool mediaKeyPermissionGranted_ = false;
    bool mediaKeysEnabled_ = false;
    bool hasRequestedMediaKeyPermissionThisSession_ = false;
    bool launchAtLoginEnabled_ = false;
    std::optional<std::string> hotKeyFeedback_;
    std::string hotKeyFeedbackID_;
    std::optional<std::string> lastForegroundApplicationBundleID_;
    OwnedTimer mediaKeyAuthorizationTimer_;
    OwnedTimer hotKeyFeedbackTimer_;
    // Last: destroyed first, so no guarded callback reaches a half-destroyed component.
    Lifetime lifetime_;
};

}  // namespace tessaly
