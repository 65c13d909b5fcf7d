/*
 * Holds the state of the permission set-up: the current step, the poll of the permissions, a
 * single key request at a time, the guide dialog and the usage-statistics question. Cards and
 * navigation bar are computed on demand from the services, so changed() only tells the view to
 * read them again. The poll runs while the permission page is visible, and its delayed rounds
 * check that they are still current before they write. The finish button and the answer to the
 * question both end in finishOnboarding(), which takes effect once.
 */
#include "shell/onboarding/PermissionOnboardingModel.h"

#include "foundation/Log.h"
#include "controller/components/outputs/OutputStateReadings.h"
#include "foundation/settings/SettingsStore.h"
#include "platform/desktop/UrlOpener.h"
#include "shell/SettingsKeys.h"
#include "shell/ShellAudio.h"
#include "shell/onboarding/OptionalSetupGuides.h"
#include "telemetry/analytics/FirebaseTelemetry.h"
#include "telemetry/core/AppAnalytics.h"

#include <algorithm>

namespace tessaly {

PermissionOnboardingModel::PermissionOnboardingModel(Services services, int startStep, std::function<void()> close,
                                                     QObject* parent)
    : QObject(parent),
      services_(services),
      close_(std::move(close)),
      step_(std::clamp(startStep, 0, OnboardingPresentation::lastStep)),
      lastControlEnabled_(services.outputs.isControlEnabled()) {
    // The guide's button asks the desktop directly, without the once-only flag that
    // runKeyboardRequest() checks.
    keyboardDialog_.setOnAction([this](const std::string& actionID) {
        if (actionID == OptionalSetupGuides::enableMediaKeysAction) services_.mediaKeys.beginMediaKeyPermissionSetup();
    });
    connect(&services_.audio, &ShellAudio::permissionStateChanged, this, &PermissionOnboardingModel::controllerChanged);
    for (auto changed : {&PermissionIntroductionControls::hasStartedPermissionSetupChanged,
                         &PermissionIntroductionControls::isAudioPermissionSetupInProgressChanged}) {
        connect(&services_.introduction, changed, this, &PermissionOnboardingModel::controllerChanged);
    }
    // This only announces the change: controllerChanged() does not read the permission, and
    // `keyboardAuthorized_` follows with the next poll round or key request.
    connect(&services_.mediaKeys, &MediaKeyPermission::mediaKeyPermissionGrantedChanged, this,
            &PermissionOnboardingModel::controllerChanged);
}

PermissionOnboardingModel::~PermissionOnboardingModel() {
    poll_.cancel();
    keyboardAuthorizationTask_.cancel();
    keyboardDialogRefresh_.cancel();
    // The host goes while the question shows: a decline. The window closed without finishing, so
    // the introduction stays incomplete.
    if (showsTelemetryConsent_) services_.telemetry.setConsent(false);
}

// --- Steps

void PermissionOnboardingModel::setStep(int step) {
    // Clamped before the comparison, so going on from the last step or back from step 0 ends as no
    // change and stores nothing.
    step = std::clamp(step, 0, OnboardingPresentation::lastStep);
    if (step == step_) return;
    step_ = step;
    // Stored at each change of step; finishOnboarding() removes it.
    write(services_.defaults, keys::permissionIntroductionStep, step);
    Q_EMIT changed();
}

void PermissionOnboardingModel::next() {
    AppAnalytics::shared().interaction(AnalyticsControl::appNavigationBarButton2, AnalyticsInteraction::click);
    setStep(step_ + 1);
}

void PermissionOnboardingModel::back() {
    AppAnalytics::shared().interaction(AnalyticsControl::appNavigationBarButton1, AnalyticsInteraction::click);
    setStep(step_ - 1);
}

void PermissionOnboardingModel::finish() {
    if (!navigationBar().finishEnabled) return;  // a disabled button takes no click
    AppAnalytics::shared().interaction(AnalyticsControl::appNavigationBarButton4, AnalyticsInteraction::click);
    finishOnboarding();
}

void PermissionOnboardingModel::finishOnboarding() {
    if (isFinishing_) return;
    // Set before anything is emitted or called, so a second finish arriving from one of those
    // calls returns at once. It is not reset: the model finishes once.
    isFinishing_ = true;
    Q_EMIT changed();
    services_.introduction.completePermissionIntroduction();
    AppAnalytics::shared().record(AnalyticsEvent::onboarding);
    remove(services_.defaults, keys::permissionIntroductionStep);
    Logger("Onboarding").notice("Onboarding finished");
    // Comes last, after the stored step is gone, so no member is touched here once the host has
    // closed the page.
    if (close_) close_();
}

// Gathers a fresh snapshot from three services at each call; nothing is cached, so the card cannot
// lag behind them.
OnboardingPresentation::AudioPermissionState PermissionOnboardingModel::audioState() const {
    const PermissionIntroductionControls& introduction = services_.introduction;
    return {.hasStartedPermissionSetup = introduction.hasStartedPermissionSetup(),
            .isAudioPermissionSetupInProgress = introduction.isAudioPermissionSetupInProgress(),
            .supportsNativeVolume = services_.outputs.supportsNativeVolume(),
            .supportsSoftwareVolume = services_.outputs.supportsSoftwareVolume(),
            .errorMessage = services_.audio.errorMessage(),
            .simulatedSoundSystem = services_.audio.simulatedSoundSystem()};
}

OnboardingPresentation::AudioCard PermissionOnboardingModel::audioCard() const {
    return OnboardingPresentation::audioCard(audioState());
}

OnboardingPresentation::KeyboardCard PermissionOnboardingModel::keyboardCard() const {
    return OnboardingPresentation::keyboardCard(keyboardAuthorized_, services_.outputs.isControlEnabled(),
                                                keyboardRequestGate_.isPending());
}

OnboardingPresentation::NavigationBar PermissionOnboardingModel::navigationBar() const {
    return OnboardingPresentation::navigationBar(step_, isFinishing_, services_.introduction.hasStartedPermissionSetup());
}

void PermissionOnboardingModel::controllerChanged() {
    const bool enabled = services_.outputs.isControlEnabled();
    // Acts only on the change from on to off. Further signals while control stays off find
    // `lastControlEnabled_` already false.
    if (lastControlEnabled_ && !enabled) {
        // Control switched off: no key request may act, and the guide closes.
        cancelKeyboardAuthorizationQuery();
        keyboardDialog_.setItem(std::nullopt);
    }
    lastControlEnabled_ = enabled;
    Q_EMIT changed();
}

// --- The audio permission step

void PermissionOnboardingModel::setPermissionPageVisible(bool visible) {
    if (visible == permissionPageVisible_) return;
    // Set before startPoll(), whose first round would otherwise find the page hidden and stop.
    permissionPageVisible_ = visible;
    if (visible) {
        startPoll();
    } else {
        poll_.cancel();
        cancelKeyboardAuthorizationQuery();
        // The guide's refresh timer needs no cancelling here: refreshKeyboardDialog() finds no
        // item and does not schedule itself again.
        keyboardDialog_.setItem(std::nullopt);
    }
    Q_EMIT changed();
}

void PermissionOnboardingModel::applicationBecameActive() {
    if (!permissionPageVisible_) return;
    // Gives the poll a new identity, so a round of the old one stops at its next check, even one
    // the cancelled timer had already let through. The device is then refreshed at once instead of
    // after the rest of the 2 s wait.
    ++keyboardAuthorizationRefreshID_;
    poll_.cancel();
    services_.introduction.beginAudioPermissionSetup();
    services_.audio.refresh(false);
    startPoll();
}

void PermissionOnboardingModel::openSoundSettings() {
    AppAnalytics::shared().interaction(AnalyticsControl::appAudioPermissionActionsButton1, AnalyticsInteraction::click);
    services_.urls.open(OnboardingPresentation::soundSettingsAddress);
}

bool PermissionOnboardingModel::canOpenSoundSettings() const {
    return services_.urls.canOpen(OnboardingPresentation::soundSettingsAddress);
}

void PermissionOnboardingModel::startPoll() {
    poll_.cancel();
    pollRound(keyboardAuthorizationRefreshID_, true);
}

// A round started with identity 3 is out of date once applicationBecameActive() has made it 4, or
// once the page is left.
bool PermissionOnboardingModel::pollIsCurrent(int refreshID) const {
    return permissionPageVisible_ && refreshID == keyboardAuthorizationRefreshID_;
}

// One round of the poll: the set-up is started once per poll, then the key permission is read,
// and 2 s later the controller refreshes its device before the next round. A poll replaced (a
// new identity) or ended (the page left) writes nothing more.
void PermissionOnboardingModel::pollRound(int refreshID, bool first) {
    if (first) services_.introduction.beginAudioPermissionSetup();
    // Checked after the set-up call, since the signals that call may raise could end this poll or
    // replace it.
    if (!pollIsCurrent(refreshID)) return;
    setKeyboardAuthorized(services_.mediaKeys.mediaKeyPermissionGranted());
    // A single shot armed again by each round, not a repeating timer, so a new round starts only
    // after the previous one has finished.
    poll_ = services_.scheduler.after(pollInterval, lifetime_.guard([this, refreshID] {
        if (!pollIsCurrent(refreshID)) return;
        services_.audio.refresh(false);
        pollRound(refreshID, false);
    }));
}

void PermissionOnboardingModel::setKeyboardAuthorized(bool authorized) {
    // Keeps a poll that reads the same answer every 2 s from making the view redraw each time.
    if (keyboardAuthorized_ == authorized) return;
    keyboardAuthorized_ = authorized;
    Q_EMIT changed();
}

// --- The optional key permission

void PermissionOnboardingModel::pressKeyboardSetup() {
    // The press is recorded even when openKeyboardSetup() then refuses it.
    AppAnalytics::shared().interaction(AnalyticsControl::appPermissionSetupStepButton1, AnalyticsInteraction::click);
    openKeyboardSetup();
}

void PermissionOnboardingModel::openKeyboardSetup() {
    // Only step 1 of the visible page, with control on, may ask. A second press while a request is
    // pending is dropped.
    if (!permissionPageVisible_ || step_ != 1 || keyboardRequestGate_.isPending() || !services_.outputs.isControlEnabled())
        return;
    // Names this one request: after a cancel, or once another request has taken its place, the
    // gate no longer holds this token.
    const QUuid token = QUuid::createUuid();
    keyboardRequestGate_.pending = token;
    // Put off to a later turn, so the changed() below can show the card as pending before the
    // permission is read.
    keyboardAuthorizationTask_ =
        services_.scheduler.after(Duration::zero(), lifetime_.guard([this, token] { runKeyboardRequest(token); }));
    Q_EMIT changed();
}

void PermissionOnboardingModel::runKeyboardRequest(const QUuid& token) {
    // Read before the checks, so that whatever the read sets off, such as a cancelled request or a
    // page left, is still noticed by them.
    const bool granted = services_.mediaKeys.mediaKeyPermissionGranted();
    if (keyboardRequestGate_.accepts(token) && permissionPageVisible_ && step_ == 1 &&
        services_.outputs.isControlEnabled()) {
        // Assigned directly, without setKeyboardAuthorized(), because the changed() at the end
        // announces it along with the end of the request.
        keyboardAuthorized_ = granted;
        // Three outcomes: not granted and never attempted asks the desktop; not granted but
        // attempted opens the guide with its action; granted opens the guide without it.
        if (!granted && !read(services_.defaults, keys::onboardingKeyboardAuthorizationAttempted)) {
            // The desktop is asked once; later presses open the guide instead.
            write(services_.defaults, keys::onboardingKeyboardAuthorizationAttempted, true);
            services_.mediaKeys.beginMediaKeyPermissionSetup();
        } else {
            showKeyboardDialog(OptionalSetupGuides::keyboard(granted));
        }
    }
    // Reached by refused requests as well, so the request is closed on every path.
    keyboardRequestGate_.finish(token);
    Q_EMIT changed();
}

void PermissionOnboardingModel::cancelKeyboardAuthorizationQuery() {
    const bool wasPending = keyboardRequestGate_.isPending();
    // Clearing the gate matters beyond cancelling the task: a request already inside
    // runKeyboardRequest() then fails its token check.
    keyboardRequestGate_.pending.reset();
    keyboardAuthorizationTask_.cancel();
    keyboardAuthorizationTask_ = {};
    // Emitted only if a pending state was showing, since otherwise nothing visible has changed.
    if (wasPending) Q_EMIT changed();
}

void PermissionOnboardingModel::showKeyboardDialog(ProductInfoDialogConfiguration configuration) {
    const auto& shown = keyboardDialog_.item();
    // Worked out before setItem(), which replaces the item shown and moves `configuration` away.
    const bool another = !shown || shown->id != configuration.id;
    keyboardDialog_.setItem(std::move(configuration));
    // The same guide shown again has its content replaced and keeps the refresh loop it already
    // has.
    if (!another) return;
    // A dialog newly shown is refreshed at once (on the next turn), then every 2 s while it stays.
    keyboardDialogRefresh_.cancel();
    keyboardDialogRefresh_ =
        services_.scheduler.after(Duration::zero(), lifetime_.guard([this] { refreshKeyboardDialog(); }));
}

void PermissionOnboardingModel::refreshKeyboardDialog() {
    if (!keyboardDialog_.item()) return;
    const bool granted = services_.mediaKeys.mediaKeyPermissionGranted();
    // Looked at again after the read, which may have closed the dialog: setItem() would bring a
    // closed guide back.
    if (!keyboardDialog_.item()) return;
    keyboardDialog_.setItem(OptionalSetupGuides::keyboard(granted));
    keyboardDialogRefresh_ =
        services_.scheduler.after(pollInterval, lifetime_.guard([this] { refreshKeyboardDialog(); }));
}

// --- The usage-statistics question

void PermissionOnboardingModel::setShowsTelemetryConsent(bool shows) {
    if (shows == showsTelemetryConsent_) return;
    showsTelemetryConsent_ = shows;
    Q_EMIT changed();
}

void PermissionOnboardingModel::answerTelemetryConsent(bool accepted) {
    // A second answer, or one that comes when no question shows, is ignored.
    if (!showsTelemetryConsent_) return;
    services_.telemetry.setConsent(accepted);
    // The question is taken down before finishing. If the host destroyed the model while the flag
    // was still set, the destructor would record a decline over the answer just given.
    setShowsTelemetryConsent(false);
    finishOnboarding();
}

}  // namespace tessaly
