#pragma once

#include "controller/components/keys/MediaKeyPermission.h"
#include "controller/components/keys/PermissionIntroductionControls.h"
#include "design/dialogs/ProductInfoDialogPresentation.h"
#include "foundation/Lifetime.h"
#include "foundation/concurrency/Scheduler.h"
#include "shell/onboarding/OnboardingKeyboardRequestGate.h"
#include "shell/onboarding/OnboardingPresentation.h"

#include <QObject>

#include <functional>
#include <optional>

namespace tessaly {

class FirebaseTelemetry;
class OutputStateReadings;
class SettingsStore;
class ShellAudio;
class UrlOpener;

// The state and behaviour behind the first-time setup window (PermissionOnboardingView), apart
// from its widgets: the step and its persistence, the finish, the audio permission step's 2 s
// poll, the optional key permission request with its gate and guide dialog, and the host side of
// the usage-statistics question. Every gesture records its control before it acts. Time runs on
// the scheduler; work for a later turn holds the model through its lifetime and checks its state
// again when it runs. Main thread only.
class PermissionOnboardingModel : public QObject {
    Q_OBJECT

public:
    static constexpr Duration pollInterval = std::chrono::seconds(2);

    struct Services {
        ShellAudio& audio;
        // The introduction's finish and its audio step.
        PermissionIntroductionControls& introduction;
        // The control flags the permission steps show; their changes come with the audio's
        // permissionStateChanged.
        const OutputStateReadings& outputs;
        // The keys' permission step (the controller's key controls).
        MediaKeyPermission& mediaKeys;
        SettingsStore& defaults;
        Scheduler& scheduler;
        // Opens the desktop's settings pages through its fixed table, and web pages.
        UrlOpener& urls;
        // Receives the answer to the usage-statistics question.
        FirebaseTelemetry& telemetry;
    };

    // `close` closes the hosting window.
    PermissionOnboardingModel(Services services, int startStep, std::function<void()> close, QObject* parent = nullptr);
    // A question still shown when the host goes counts as declined.
    ~PermissionOnboardingModel() override;

    Services& services() { return services_; }

    // --- Steps
    int step() const { return step_; }
    bool isFinishing() const { return isFinishing_; }
    // Stores the step under "permissionIntroductionStep" when it changes.
    void setStep(int step);
    void next();    // "下一步" on the welcome page
    void back();    // "上一步"
    void finish();  // "开始使用"
    // Completes the introduction, records "onboarding_completed", forgets the step, closes; once.
    void finishOnboarding();

    OnboardingPresentation::AudioPermissionState audioState() const;
    OnboardingPresentation::AudioCard audioCard() const;
    OnboardingPresentation::KeyboardCard keyboardCard() const;
    OnboardingPresentation::NavigationBar navigationBar() const;

    // --- The audio permission step
    bool permissionPageVisible() const { return permissionPageVisible_; }
    // The page came on screen (starts the poll) or left it (ends the poll, drops a key request in
    // flight and closes the key guide).
    void setPermissionPageVisible(bool visible);
    // The app became active again: a fresh poll, after a new probe and a refresh.
    void applicationBecameActive();
    int keyboardAuthorizationRefreshID() const { return keyboardAuthorizationRefreshID_; }
    // "打开声音设置": the desktop's sound settings, shown only where the desktop has them.
    void openSoundSettings();
    bool canOpenSoundSettings() const;

    // --- The optional key permission
    std::optional<bool> keyboardAuthorized() const { return keyboardAuthorized_; }
    const OnboardingKeyboardRequestGate& keyboardRequestGate() const { return keyboardRequestGate_; }
    // "设置": records its control, then openKeyboardSetup().
    void pressKeyboardSetup();
    // Asks the controller once, or opens the guide, on the next turn; only the latest request acts.
    void openKeyboardSetup();
    void cancelKeyboardAuthorizationQuery();
    // The key guide dialog shown over the window (empty while closed); the host draws it.
    ProductInfoDialogPresentation& keyboardDialog() { return keyboardDialog_; }

    // --- The usage-statistics question, which no step asks yet
    bool showsTelemetryConsent() const { return showsTelemetryConsent_; }
    void setShowsTelemetryConsent(bool shows);
    // The answer: stored through the telemetry adapter, the question hidden, then the finish.
    void answerTelemetryConsent(bool accepted);

Q_SIGNALS:
    // Anything the views show changed (already stored); they read again.
    void changed();

private:
    void controllerChanged();
    void startPoll();
    void pollRound(int refreshID, bool first);
    bool pollIsCurrent(int refreshID) const;
    void runKeyboardRequest(const QUuid& token);
    void showKeyboardDialog(ProductInfoDialogConfiguration configuration);
    void refreshKeyboardDialog();
    void setKeyboardAuthorized(bool authorized);

    Services services_;
    std::function<void()> close_;
    int step_;
    bool isFinishing_ = false;
    bool permissionPageVisible_ = false;
    std::optional<bool> keyboardAuthorized_;
    int keyboardAuthorizationRefreshID_ = 0;
    OwnedTimer poll_;
    OnboardingKeyboardRequestGate keyboardRequestGate_;
    OwnedTimer keyboardAuthorizationTask_;
    ProductInfoDialogPresentation keyboardDialog_;
    OwnedTimer keyboardDialogRefresh_;
    bool showsTelemetryConsent_ = false;
    bool lastControlEnabled_;
    Lifetime lifetime_;  // last: scheduled work is dropped once the model is gone
};

}  // namespace tessaly
