#pragma once

#include <QObject>

namespace tessaly {

// The first-time introduction and its audio step as the shell's onboarding and the panel read and
// ask for them: PermissionIntroductionFlow serves them in the app, tests serve a fake. Each value
// has a `...Changed` signal, sent after it really changed. Main thread only.
class PermissionIntroductionControls : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Stored: true once the user finished the introduction (or an earlier installation played).
    virtual bool hasCompletedPermissionIntroduction() const = 0;
    // The audio step was asked for at least once this run.
    virtual bool hasStartedPermissionSetup() const = 0;
    // The audio services' start waits for the first read of the default output.
    virtual bool isAudioPermissionSetupInProgress() const = 0;

    // The audio step: starts the audio services (again after a failed probe); nothing while a
    // start is under way.
    virtual void beginAudioPermissionSetup() = 0;
    // The finish: stored, then the media keys and the audio services start; once.
    virtual void completePermissionIntroduction() = 0;

Q_SIGNALS:
    void hasCompletedPermissionIntroductionChanged(bool value);
    void hasStartedPermissionSetupChanged(bool value);
    void isAudioPermissionSetupInProgressChanged(bool value);
};

}  // namespace tessaly
