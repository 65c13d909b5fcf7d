#pragma once

#include "shell/onboarding/PermissionOnboardingModel.h"

#include <QIcon>
#include <QWidget>

#include <memory>

class QLabel;
class QStackedWidget;

namespace tessaly {

class OnboardingPermissionStep;
class OnboardingWelcomeView;
class ProductButton;
class ProductInfoDialogHost;
class ProductModalPresentation;
class ProductProgressSpinner;
class ProductToast;
class TelemetryConsentDialog;

// The first-time setup window's content: the welcome page at step 0; the header, the permission
// step and the navigation bar at step 1, on the window's glass. Over it: the key guide dialog,
// a toast of the controller's error message and, while the model asks it, the usage-statistics
// question. A view of PermissionOnboardingModel, which it owns. Main thread.
class PermissionOnboardingView : public QWidget {
    Q_OBJECT

public:
    PermissionOnboardingView(PermissionOnboardingModel::Services services, int startStep, std::function<void()> close,
                             QIcon applicationIcon, QWidget* parent = nullptr);
    ~PermissionOnboardingView() override;

    PermissionOnboardingModel& model() { return *model_; }

    // For tests and renders.
    OnboardingWelcomeView* welcomePage() const { return welcome_; }
    OnboardingPermissionStep* permissionStep() const { return permissionStep_; }
    QWidget* header() const { return header_; }
    QLabel* headerSubtitle() const { return headerSubtitle_; }
    QWidget* navigationBar() const { return navigationBar_; }
    ProductButton* nextButton() const { return nextButton_; }
    ProductButton* backButton() const { return backButton_; }
    ProductButton* finishButton() const { return finishButton_; }
    ProductProgressSpinner* finishSpinner() const { return finishSpinner_; }
    ProductInfoDialogHost* dialogHost() const { return dialogHost_; }
    ProductToast* toast() const { return toast_; }
    ProductModalPresentation* consentHost() const { return consentHost_; }
    TelemetryConsentDialog* consentDialog() const;

private:
    void sync();
    void presentErrorMessage();
    void makeWelcomePage();
    QWidget* makeHeader(const QIcon& applicationIcon);
    QWidget* makeNavigationBar();

    std::unique_ptr<PermissionOnboardingModel> model_;
    QIcon applicationIcon_;
    int shownStep_ = -1;
    QStackedWidget* steps_ = nullptr;
    OnboardingWelcomeView* welcome_ = nullptr;
    OnboardingPermissionStep* permissionStep_ = nullptr;
    QWidget* header_ = nullptr;
    QLabel* headerSubtitle_ = nullptr;
    class StepIndicator* stepIndicator_ = nullptr;
    QWidget* navigationBar_ = nullptr;
    ProductButton* nextButton_ = nullptr;
    ProductButton* backButton_ = nullptr;
    ProductButton* finishButton_ = nullptr;
    ProductProgressSpinner* finishSpinner_ = nullptr;
    ProductInfoDialogHost* dialogHost_ = nullptr;
    ProductModalPresentation* consentHost_ = nullptr;
    ProductToast* toast_ = nullptr;
};

}  // namespace tessaly
