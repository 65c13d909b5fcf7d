/*
 * Holds the introduction's flags and turns the user's requests into signals; no audio work happens
 * here. loadStoredState fills the completed flag without a signal, and later changes go through
 * publishValue. The controller answers audioSetupRequested through setSetupInProgress, whose flag
 * holds back further requests while it is true.
 */
#include "controller/components/keys/PermissionIntroductionFlow.h"

#include "controller/ControllerSettings.h"
#include "controller/SettingsKeys.h"
#include "controller/components/PublishedValue.h"
#include "foundation/settings/SettingsStore.h"

namespace tessaly {

PermissionIntroductionFlow::PermissionIntroductionFlow(SettingsStore& settings, QObject* parent)
    : PermissionIntroductionControls(parent), settings_(settings) {}

void PermissionIntroductionFlow::loadStoredState() {
    hasCompletedPermissionIntroduction_ = loadPermissionIntroductionState(settings_);
}

void PermissionIntroductionFlow::beginAudioPermissionSetup() {
    if (isAudioPermissionSetupInProgress_) return;
    // On a retry the flag is already true, so its change signal stays quiet, yet the request below
    // still goes out.
    publishValue(*this, hasStartedPermissionSetup_, true, &PermissionIntroductionFlow::hasStartedPermissionSetupChanged);
    Q_EMIT audioSetupRequested();
}

void PermissionIntroductionFlow::completePermissionIntroduction() {
    if (hasCompletedPermissionIntroduction_) return;
    publishValue(*this, hasCompletedPermissionIntroduction_, true,
                 &PermissionIntroductionFlow::hasCompletedPermissionIntroductionChanged);
    write(settings_, keys::hasCompletedPermissionIntroduction, true);
    // Sent last, so a listener finds both the flag and the stored value already set.
    Q_EMIT introductionCompleted();
}

void PermissionIntroductionFlow::setSetupInProgress(bool inProgress) {
    publishValue(*this, isAudioPermissionSetupInProgress_, inProgress,
                 &PermissionIntroductionFlow::isAudioPermissionSetupInProgressChanged);
}

}  // namespace tessaly
