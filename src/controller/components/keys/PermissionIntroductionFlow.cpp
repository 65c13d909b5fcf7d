#include "controller/components/keys/PermissionIntroductionFlow.h"

#include "controller/ControllerSettings.h"
#include "controller/SettingsKeys.h"
#include "controller/components/PublishedValue.h"
#include "foundation/settings/SettingsStore.h"

namespace tessaly {

PermissionIntroductionFlow::PermissionIntroductionFlow(Services services, QObject* parent)
    : PermissionIntroductionControls(parent), services_(std::move(services)) {}

void PermissionIntroductionFlow::loadStoredState() {
    hasCompletedPermissionIntroduction_ = loadPermissionIntroductionState(services_.settings);
}

void PermissionIntroductionFlow::beginAudioPermissionSetup() {
    if (isAudioPermissionSetupInProgress_) return;
    publishValue(*this, hasStartedPermissionSetup_, true, &PermissionIntroductionFlow::hasStartedPermissionSetupChanged);
    if (services_.setupRequested) services_.setupRequested();
}

void PermissionIntroductionFlow::completePermissionIntroduction() {
    if (hasCompletedPermissionIntroduction_) return;
    publishValue(*this, hasCompletedPermissionIntroduction_, true,
                 &PermissionIntroductionFlow::hasCompletedPermissionIntroductionChanged);
    write(services_.settings, keys::hasCompletedPermissionIntroduction, true);
    if (services_.completed) services_.completed();
}

void PermissionIntroductionFlow::setSetupInProgress(bool inProgress) {
    publishValue(*this, isAudioPermissionSetupInProgress_, inProgress,
                 &PermissionIntroductionFlow::isAudioPermissionSetupInProgressChanged);
}

}  // namespace tessaly
