#pragma once

#include "controller/components/keys/PermissionIntroductionControls.h"
#include "foundation/concurrency/Scheduler.h"

namespace tessaly {

class SettingsStore;

// The first-time introduction's state and its audio step: whether it was completed (stored under
// "hasCompletedPermissionIntroduction"), whether the audio step was asked for, and the start of
// the audio services that waits on the first read of the default output. Reading the output and
// starting the services are the controller's; it hears the user's requests through the signals.
//
// Published state: a getter and a `...Changed` signal per value, sent when it really changed;
// `objectWillChange` before every assignment, equal values included. Main thread only.
class PermissionIntroductionFlow final : public PermissionIntroductionControls {
    Q_OBJECT

public:
    explicit PermissionIntroductionFlow(SettingsStore& settings, QObject* parent = nullptr);

    bool hasCompletedPermissionIntroduction() const override { return hasCompletedPermissionIntroduction_; }
    bool hasStartedPermissionSetup() const override { return hasStartedPermissionSetup_; }
    bool isAudioPermissionSetupInProgress() const override { return isAudioPermissionSetupInProgress_; }
    void beginAudioPermissionSetup() override;
    void completePermissionIntroduction() override;

    // Takes the stored state silently (at construction, before anyone observes).
    void loadStoredState();
    // The controller's start of the audio services: under way from the request of the first read
    // until its answer, or until a stop.
    void setSetupInProgress(bool inProgress);
    // The first read of the default output and its retries; its number tells a stale answer.
    TaskSlot& setupTask() { return setupTask_; }

Q_SIGNALS:
    void objectWillChange();
    // The audio step was asked for (not while a start is under way): the controller probes the
    // output again when it failed and starts the audio services.
    void audioSetupRequested();
    // The introduction was just completed and stored: the controller starts what waited.
    void introductionCompleted();

private:
    SettingsStore& settings_;
    bool hasCompletedPermissionIntroduction_ = false;
    bool hasStartedPermissionSetup_ = false;
    bool isAudioPermissionSetupInProgress_ = false;
    TaskSlot setupTask_;
};

}  // namespace tessaly
