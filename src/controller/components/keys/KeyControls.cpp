/*
 * Keeps the media-key monitor in step with three conditions: control being enabled, the
 * accessibility grant and the stored manual switch-off. startMediaKeyMonitor weighs them and
 * publishes the result; the permission setup, the user's switch, the poll and a lost grant all
 * lead back to it. The monitor's callbacks run through lifetime_, and caught keys leave as the
 * mediaKeyPressed signal. Besides that, the code registers the login item, remembers the last
 * application in front that is not this one, and shows hot-key feedback that clears itself.
 */
#include "controller/components/keys/KeyControls.h"

#include "controller/ControllerDesktop.h"
#include "controller/SettingsKeys.h"
#include "foundation/Identity.h"
#include "foundation/l10n/L10n.h"
#include "foundation/settings/SettingsStore.h"

#include <QUuid>


namespace tessaly {
namespace {

// While the poll runs, a grant changed outside the app is noticed after about this long at most.
constexpr Duration mediaKeyAuthorizationPollInterval = std::chrono::seconds(3);

// The prefix test also covers identifiers made by appending to the aggregate prefix, which no
// fixed comparison could match.
bool isOwnApplication(const std::string& bundleID, const std::string& ownBundleID) {
    return bundleID == ownBundleID || bundleID == identity::appBundleID || bundleID == identity::productionBundleID ||
           bundleID == identity::developmentBundleID || bundleID.starts_with(identity::aggregatePrefix);
}

}  // namespace

KeyControls::KeyControls(Services services, QObject* parent)
    : MediaKeySwitch(parent), services_(std::move(services)), logger_(identity::logSubsystem, "AudioController") {
    // Nothing can be connected during construction, so the value is assigned without a signal.
    launchAtLoginEnabled_ = services_.desktop.loginItem.status() == LoginItemStatus::enabled;
}

// May be called repeatedly: each call reads the conditions afresh and either starts or stops the
// monitor.
void KeyControls::startMediaKeyMonitor(bool promptForPermission) {
    const ControllerDesktop& desktop = services_.desktop;
    if (!services_.controlEnabled()) {
        // A poll already running is left alone here; stopMediaKeyMonitor is what cancels it.
        desktop.mediaKeyMonitor.stop();
        publish(mediaKeysEnabled_, false, &KeyControls::mediaKeysEnabledChanged);
        publish(mediaKeyPermissionGranted_, desktop.accessibility.isTrusted(false),
                &KeyControls::mediaKeyPermissionGrantedChanged);
        publish(hasRequestedMediaKeyPermissionThisSession_, false,
                &KeyControls::hasRequestedMediaKeyPermissionThisSessionChanged);
        return;
    }
    if (!mediaKeyAuthorizationTimer_.isActive()) {
        // Asks without a prompt and acts only when the answer differs from the published flag, so
        // a steady grant does not restart the monitor every three seconds.
        mediaKeyAuthorizationTimer_ = services_.scheduler.every(mediaKeyAuthorizationPollInterval, lifetime_.guard([this] {
            if (services_.desktop.accessibility.isTrusted(false) != mediaKeyPermissionGranted_) startMediaKeyMonitor(false);
        }));
    }
    publish(mediaKeyPermissionGranted_, desktop.accessibility.isTrusted(promptForPermission),
            &KeyControls::mediaKeyPermissionGrantedChanged);
    if (mediaKeyPermissionGranted_ && !read(services_.settings, keys::websiteMediaKeysManuallyDisabled)) {
        MediaKeyMonitoring::Callbacks callbacks;
        callbacks.authorizationChanged = lifetime_.guard([this](bool granted) {
            // The monitor reports at every workspace pass, four times a second: an unchanged grant
            // assigns nothing, and announcing it would have every view read the controller again.
            if (granted && mediaKeyPermissionGranted_ && !hasRequestedMediaKeyPermissionThisSession_) return;
            publish(mediaKeyPermissionGranted_, granted, &KeyControls::mediaKeyPermissionGrantedChanged);
            if (granted) {
                publish(hasRequestedMediaKeyPermissionThisSession_, false,
                        &KeyControls::hasRequestedMediaKeyPermissionThisSessionChanged);
            } else {
                // A lost grant goes through the whole decision again, without a prompt: the
                // monitor stops if the accessibility check agrees, and is started anew if it does
                // not.
                startMediaKeyMonitor(false);
            }
        });
        callbacks.activityChanged = lifetime_.guard([this](bool active) {
            // Control or the grant may have gone since the start, so an active monitor alone does
            // not show the keys as on.
            publish(mediaKeysEnabled_, active && services_.controlEnabled() && mediaKeyPermissionGranted_,
                    &KeyControls::mediaKeysEnabledChanged);
        });
        callbacks.handler = lifetime_.guard([this](MediaKeyAction action) { Q_EMIT mediaKeyPressed(action); });
        const bool granted = desktop.mediaKeyMonitor.start(promptForPermission, std::move(callbacks));
        publish(mediaKeyPermissionGranted_, granted, &KeyControls::mediaKeyPermissionGrantedChanged);
        // A grant is not enough either: the helper must be both running and ready. Later changes
        // come through activityChanged.
        publish(mediaKeysEnabled_,
                mediaKeyPermissionGranted_ && desktop.mediaKeyMonitor.helperIsRunning() &&
                    desktop.mediaKeyMonitor.helperIsReady(),
                &KeyControls::mediaKeysEnabledChanged);
        logger_.info(std::string("Media key access: ") + (mediaKeyPermissionGranted_ ? "1" : "0"));
    } else {
        desktop.mediaKeyMonitor.stop();
        publish(mediaKeysEnabled_, false, &KeyControls::mediaKeysEnabledChanged);
    }
}

void KeyControls::stopMediaKeyMonitor() {
    services_.desktop.mediaKeyMonitor.stop();
    // With the poll left running, the next change of the grant would call startMediaKeyMonitor and
    // could bring the monitor back.
    mediaKeyAuthorizationTimer_.cancel();
    publish(mediaKeysEnabled_, false, &KeyControls::mediaKeysEnabledChanged);
}

void KeyControls::beginMediaKeyPermissionSetup() {
    if (!services_.controlEnabled()) return;
    // Cleared before the start below, which reads this flag and would otherwise stop the monitor.
    write(services_.settings, keys::websiteMediaKeysManuallyDisabled, false);
    publish(hasRequestedMediaKeyPermissionThisSession_, true,
            &KeyControls::hasRequestedMediaKeyPermissionThisSessionChanged);
    // The keys need no permission page here (an X11 display grants them); starting the monitor is
    // the whole request.
    startMediaKeyMonitor(true);
}

void KeyControls::setMediaKeysEnabled(bool enabled) {
    // Stored even while control is disabled, when the setup step returns at once; the next
    // startMediaKeyMonitor then finds the wish.
    write(services_.settings, keys::websiteMediaKeysManuallyDisabled, !enabled);
    if (enabled) beginMediaKeyPermissionSetup();
    else startMediaKeyMonitor(false);
}

std::string KeyControls::setLaunchAtLoginEnabled(bool enabled) {
    LoginItemService& loginItem = services_.desktop.loginItem;
    const std::optional<std::string> failure = enabled ? loginItem.registerItem() : loginItem.unregisterItem();
    publish(launchAtLoginEnabled_, loginItem.status() == LoginItemStatus::enabled, &KeyControls::launchAtLoginEnabledChanged);
    if (failure) return L10n::formatted("登录启动设置失败：%@", {*failure});
    // The text follows the status read back, not the request: a registration that reports no
    // failure but leaves the item not enabled is announced as off.
    return L10n::text(launchAtLoginEnabled_ ? "已开启登录时启动" : "已关闭登录时启动");
}

void KeyControls::noteActivatedApplication(const std::optional<std::string>& bundleID) {
    // An absent or own identifier keeps the previous application, so a hot key still has its
    // target after this app's window was in front.
    if (!bundleID || isOwnApplication(*bundleID, services_.desktop.bundle.identifier)) return;
    lastForegroundApplicationBundleID_ = bundleID;
}

void KeyControls::showHotKeyFeedback(const std::string& message) {
    // The text goes out before the identifier, so whoever reacts to the new identifier already
    // reads the new text.
    publish(hotKeyFeedback_, std::optional<std::string>(message), &KeyControls::hotKeyFeedbackChanged);
    publish(hotKeyFeedbackID_, QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(),
            &KeyControls::hotKeyFeedbackIDChanged);
    services_.desktop.volumeHUD.showMessage(message);
    // Only the text is cleared; the identifier keeps its value until the next feedback.
    hotKeyFeedbackTimer_ = services_.scheduler.after(hotKeyFeedbackDuration, [this] {
        publish(hotKeyFeedback_, std::optional<std::string>(), &KeyControls::hotKeyFeedbackChanged);
    });
}

}  // namespace tessaly
