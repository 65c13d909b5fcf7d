// The media-key monitor with its Accessibility poll, the key permission step and launch at login.

#include "controller/AudioDeviceController.h"

#include "controller/ControllerDesktop.h"
#include "controller/SettingsKeys.h"
#include "foundation/l10n/L10n.h"
#include "foundation/settings/SettingsStore.h"

namespace tessaly {
namespace {

constexpr Duration mediaKeyAuthorizationPollInterval = std::chrono::seconds(3);
constexpr const char* accessibilitySettingsURL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

}  // namespace

// Brings the monitor and the published flags into line with three inputs: whether control is on,
// the Accessibility grant and the stored manual switch-off. The poll, the monitor's own callback
// and the setters all call it again, so each path must work whether the monitor is already running
// or stopped.
void AudioDeviceController::startMediaKeyMonitor(bool promptForPermission) {
    if (!isControlEnabled_) {
        // With control off the grant is still read, without a prompt, so the permission display
        // stays current while the keys are off. A poll timer started earlier is not cancelled
        // here.
        desktop_.mediaKeyMonitor.stop();
        publish(mediaKeysEnabled_, false, &AudioDeviceController::mediaKeysEnabledChanged);
        publish(mediaKeyPermissionGranted_, desktop_.accessibility.isTrusted(false),
                &AudioDeviceController::mediaKeyPermissionGrantedChanged);
        publish(hasRequestedMediaKeyPermissionThisSession_, false,
                &AudioDeviceController::hasRequestedMediaKeyPermissionThisSessionChanged);
        return;
    }
    // The timer is made once and kept through later calls, including those that end by stopping
    // the monitor. That is how a grant given or withdrawn in System Settings gets noticed, within
    // about three seconds.
    if (!mediaKeyAuthorizationTimer_.isActive()) {
        mediaKeyAuthorizationTimer_ = services_.scheduler.every(mediaKeyAuthorizationPollInterval, lifetime_.guard([this] {
            // Only a difference from the published grant causes a restart. If trust is true but
            // the monitor's start answered false, the flag stays false and the next tick tries
            // again.
            if (desktop_.accessibility.isTrusted(false) != mediaKeyPermissionGranted_) startMediaKeyMonitor(false);
        }));
    }
    publish(mediaKeyPermissionGranted_, desktop_.accessibility.isTrusted(promptForPermission),
            &AudioDeviceController::mediaKeyPermissionGrantedChanged);
    // A manual switch-off stops the monitor but leaves the permission flag as the system reported
    // it.
    if (mediaKeyPermissionGranted_ && !read(settings_, keys::websiteMediaKeysManuallyDisabled)) {
        MediaKeyMonitoring::Callbacks callbacks;
        callbacks.authorizationChanged = lifetime_.guard([this](bool granted) {
            // The monitor reports at every workspace pass, four times a second: an unchanged grant
            // assigns nothing, and announcing it would have every view read the controller again.
            if (granted && mediaKeyPermissionGranted_ && !hasRequestedMediaKeyPermissionThisSession_) return;
            publish(mediaKeyPermissionGranted_, granted, &AudioDeviceController::mediaKeyPermissionGrantedChanged);
            if (granted) {
                publish(hasRequestedMediaKeyPermissionThisSession_, false,
                        &AudioDeviceController::hasRequestedMediaKeyPermissionThisSessionChanged);
            } else {
                // The grant is read afresh in the new pass: without it, that pass stops the
                // monitor and clears the enabled flag; with it, the monitor is started again.
                startMediaKeyMonitor(false);
            }
        });
        callbacks.activityChanged = lifetime_.guard([this](bool active) {
            // A report of activity counts only while control is on and the grant is held, so a
            // late one cannot show the keys as enabled after either is lost.
            publish(mediaKeysEnabled_, active && isControlEnabled_ && mediaKeyPermissionGranted_,
                    &AudioDeviceController::mediaKeysEnabledChanged);
        });
        callbacks.handler = lifetime_.guard([this](MediaKeyAction action) { handleMediaKey(action); });
        const bool granted = desktop_.mediaKeyMonitor.start(promptForPermission, std::move(callbacks));
        // The monitor's own answer replaces the trust read above, and the enabled flag below
        // depends on it.
        publish(mediaKeyPermissionGranted_, granted, &AudioDeviceController::mediaKeyPermissionGrantedChanged);
        publish(mediaKeysEnabled_,
                mediaKeyPermissionGranted_ && desktop_.mediaKeyMonitor.helperIsRunning() &&
                    desktop_.mediaKeyMonitor.helperIsReady(),
                &AudioDeviceController::mediaKeysEnabledChanged);
        logger_.info(std::string("Accessibility authorization: ") + (mediaKeyPermissionGranted_ ? "1" : "0"));
    } else {
        desktop_.mediaKeyMonitor.stop();
        publish(mediaKeysEnabled_, false, &AudioDeviceController::mediaKeysEnabledChanged);
    }
}

void AudioDeviceController::beginMediaKeyPermissionSetup() {
    if (!isControlEnabled_) return;
    // Cleared before the start, which reads this setting and would otherwise stop the monitor.
    write(settings_, keys::websiteMediaKeysManuallyDisabled, false);
    publish(hasRequestedMediaKeyPermissionThisSession_, true,
            &AudioDeviceController::hasRequestedMediaKeyPermissionThisSessionChanged);
    startMediaKeyMonitor(true);
    // The settings page opens only when the prompting start still ended without a grant.
    if (!mediaKeyPermissionGranted_) desktop_.urls.open(accessibilitySettingsURL);
}

void AudioDeviceController::setMediaKeysEnabled(bool enabled) {
    // Stored inverted: enabling writes false. With control off the choice is still kept, although
    // the permission setup then returns at once.
    write(settings_, keys::websiteMediaKeysManuallyDisabled, !enabled);
    if (enabled) beginMediaKeyPermissionSetup();
    else startMediaKeyMonitor(false);
}

void AudioDeviceController::setLaunchAtLoginEnabled(bool enabled) {
    const std::optional<std::string> failure =
        enabled ? desktop_.loginItem.registerItem() : desktop_.loginItem.unregisterItem();
    // The flag comes from the login item's actual status, not from the request, so a registration
    // that did not take is shown as off. The success message below follows this flag too.
    publish(launchAtLoginEnabled_, desktop_.loginItem.status() == LoginItemStatus::enabled,
            &AudioDeviceController::launchAtLoginEnabledChanged);
    std::string message;
    if (failure) message = L10n::formatted("登录启动设置失败：%@", {*failure});
    else message = L10n::text(launchAtLoginEnabled_ ? "已开启登录时启动" : "已关闭登录时启动");
    publishMaintenanceMessage(std::move(message));
}

}  // namespace tessaly
