/*
 * Lays out the first-time setup window and keeps it in step with the model it owns. A click calls
 * the model, the model emits changed(), and sync() reads the model again and sets pages, texts and
 * button states from it; the widgets never decide a step themselves. The page stack sits in the
 * glass surface, the dialog host takes the surface, and the modal presentation takes the dialog
 * host, so the consent question covers everything below it. Construction must make the model first
 * and end with a first sync(), and destruction must remove the pages before the model.
 */
#include "shell/onboarding/PermissionOnboardingView.h"
#include "foundation/Identity.h"

#include "design/appearance/ProductPalette.h"
#include "design/appearance/ProductTextStyle.h"
#include "design/controls/ProductButton.h"
#include "design/controls/ProductGlassSurface.h"
#include "design/controls/ProductLabel.h"
#include "design/controls/ProductProgressSpinner.h"
#include "design/controls/ProductToast.h"
#include "design/dialogs/ProductInfoDialogHost.h"
#include "design/dialogs/ProductModalPresentation.h"
#include "foundation/l10n/L10n.h"
#include "platform/desktop/UrlOpener.h"
#include "shell/ShellAudio.h"
#include "shell/onboarding/OnboardingPermissionStep.h"
#include "shell/onboarding/OnboardingWelcomeView.h"
#include "shell/onboarding/TelemetryConsentDialog.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace tessaly {

using namespace OnboardingPresentation;

// The header's step capsules: 7 high, 24 wide for the current step, accent once reached.
class StepIndicator final : public QWidget {
public:
    // Fixed in both directions, so the header's layout gives the indicator exactly its size hint
    // and the stretch takes the rest.
    explicit StepIndicator(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); }
    void setStep(int step) {
        capsules_ = stepCapsules(step);
        // The hint depends on the capsules, so the layout has to ask again; the repaint is still
        // needed when only a colour changed and the width stayed the same.
        updateGeometry();
        update();
    }
    QSize sizeHint() const override {
        int width = 0;
        for (const auto& capsule : capsules_) width += capsule.width;
        // n capsules have n - 1 gaps of 6: widths of 24 and 7 would give 24 + 7 + 6 = 37. Before
        // the first setStep() the list is empty, and the max keeps the width at 0 instead of -6;
        // the cast to int comes before the subtraction because size() is unsigned.
        return {width + 6 * std::max<int>(0, int(capsules_.size()) - 1), 7};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QColor faint = ProductPalette::secondaryLabel().resolve(this);
        // Replaces the label colour's own alpha instead of multiplying it.
        faint.setAlphaF(0.2);
        qreal x = 0;
        for (const auto& capsule : capsules_) {
            painter.setBrush(capsule.reached ? ProductPalette::accent().resolve(this) : faint);
            // A radius of half the height makes the ends full half circles.
            painter.drawRoundedRect(QRectF(x, 0, capsule.width, 7), 3.5, 3.5);
            // The same gap as in sizeHint(); if the two differ, the last capsule is cut off or the
            // row ends in empty space.
            x += capsule.width + 6;
        }
    }

private:
    std::vector<StepCapsule> capsules_;
};

namespace {

// The icon drawn smoothly into a fixed square.
class ApplicationIconView final : public QWidget {
public:
    ApplicationIconView(QIcon icon, int side, QWidget* parent) : QWidget(parent), icon_(std::move(icon)) {
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        icon_.paint(&painter, rect());
    }

private:
    QIcon icon_;
};

}  // namespace

// The services are references that the model keeps for its whole life, so what they refer to must
// outlive this view.
PermissionOnboardingView::PermissionOnboardingView(PermissionOnboardingModel::Services services, int startStep,
                                                   std::function<void()> close, QIcon applicationIcon, QWidget* parent)
    : QWidget(parent),
      model_(std::make_unique<PermissionOnboardingModel>(services, startStep, std::move(close))) {
    setObjectName(QStringLiteral("permissionOnboarding"));

    ProductGlassSurface::Options glass;
    glass.extendsIntoTitlebar = true;
    glass.usesFrostedWindowBackground = false;
    glass.darkBackdropDimming = 0;
    glass.cornerRadius = 24;
    auto* surface = new ProductGlassSurface(glass);
    auto* surfaceLayout = new QVBoxLayout(surface);
    surfaceLayout->setContentsMargins(0, 0, 0, 0);
    steps_ = new QStackedWidget(surface);
    surfaceLayout->addWidget(steps_);

    // Stored before the first makeWelcomePage(), which reads it now and again for each later page.
    applicationIcon_ = applicationIcon;
    makeWelcomePage();

    auto* setup = new QWidget(steps_);
    auto* setupColumn = new QVBoxLayout(setup);
    setupColumn->setContentsMargins(0, 0, 0, 0);
    setupColumn->setSpacing(0);
    header_ = makeHeader(applicationIcon);
    header_->setContentsMargins(28, 17, 28, 17);
    setupColumn->addWidget(header_);
    permissionStep_ = new OnboardingPermissionStep(*model_, services.scheduler.clock(), setup);
    // The only stretch in the column: the permission step takes the spare height, while the header
    // and the navigation bar keep theirs.
    setupColumn->addWidget(permissionStep_, 1);
    navigationBar_ = makeNavigationBar();
    navigationBar_->setContentsMargins(28, 0, 28, 28);
    setupColumn->addWidget(navigationBar_);
    // Added after the welcome page, so the setup page has index 1, which sync() counts on.
    steps_->addWidget(setup);

    dialogHost_ = new ProductInfoDialogHost(surface, model_->keyboardDialog());
    // The capture binds to the opener itself, not to the `services` parameter, so it stays valid
    // after the constructor returns.
    dialogHost_->setOpenAddress([&urls = services.urls](const std::string& address) { urls.open(address); });
    consentHost_ = new ProductModalPresentation(dialogHost_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(consentHost_);
    toast_ = new ProductToast(this, services.scheduler);
    // Below the cards and above the navigation, where the page has room: over a card it would
    // hide the very row that reports the trouble.
    toast_->setBottomInset(navigationBar_->sizeHint().height());

    connect(model_.get(), &PermissionOnboardingModel::changed, this, &PermissionOnboardingView::sync);
    connect(&services.audio, &ShellAudio::errorMessageChanged, this, &PermissionOnboardingView::presentErrorMessage);
    // The application object outlives this view; passing the view as context ends the connection
    // with it, so the lambda can't reach a model that is gone.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) model_->applicationBecameActive();
    });
    // No signal announces the state found at the start, so the view reads it once here: the
    // starting step, and an error that stood before the connections were made.
    sync();
    presentErrorMessage();
}

PermissionOnboardingView::~PermissionOnboardingView() {
    // The pages go while the model still exists (their hiding tells it), without this view
    // hearing of it any more.
    disconnect(model_.get(), nullptr, this, nullptr);
    // Deleted by hand because the base class deletes child widgets only after the members, model_
    // among them, are destroyed.
    delete consentHost_;
    consentHost_ = nullptr;
}

// Null when there is no host, no dialog, or a dialog of another type.
TelemetryConsentDialog* PermissionOnboardingView::consentDialog() const {
    return consentHost_ ? qobject_cast<TelemetryConsentDialog*>(consentHost_->dialog()) : nullptr;
}

// A page made afresh starts over: waiting, its keywords floating.
void PermissionOnboardingView::makeWelcomePage() {
    // The page gets a factory for its button, so the view can connect the click and hold the
    // pointer; nextButton_ then refers to the latest button the factory made.
    auto* page = new OnboardingWelcomeView(model_->services().scheduler, applicationIcon_, [this](QWidget* parent) {
        nextButton_ = new ProductButton(L10n::qlocalizable("下一步"), ProductButton::Style::prominent, parent);
        connect(nextButton_, &QAbstractButton::clicked, this, [this] { model_->next(); });
        return nextButton_;
    });
    // Null on the first call. Later the old page leaves the stack at once but is deleted only when
    // control is back in the event loop, so code of that page still on the call stack can finish.
    if (welcome_) {
        steps_->removeWidget(welcome_);
        welcome_->deleteLater();
    }
    welcome_ = page;
    // Taking out the old page moved the setup page to index 0; inserting at 0 pushes it back to 1.
    // The setup page stays current until sync() selects the new one.
    steps_->insertWidget(0, welcome_);
}

QWidget* PermissionOnboardingView::makeHeader(const QIcon& applicationIcon) {
    auto* header = new QWidget();
    auto* row = new QHBoxLayout(header);
    row->setSpacing(13);
    row->addWidget(new ApplicationIconView(applicationIcon, 44, header), 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout();
    names->setSpacing(3);
    names->addWidget(new ProductLabel(L10n::qlocalizable(identity::displayName), ProductFont::system(18, QFont::DemiBold), header));
    auto* subtitle = new ProductLabel(QString(), ProductFont::system(12), header);
    subtitle->setTextStyle(ProductTextStyle::secondary);
    // Empty until sync() fills in the step counter.
    headerSubtitle_ = subtitle;
    names->addWidget(subtitle);
    row->addLayout(names);
    row->addStretch(1);
    stepIndicator_ = new StepIndicator(header);
    row->addWidget(stepIndicator_, 0, Qt::AlignVCenter);
    return header;
}

QWidget* PermissionOnboardingView::makeNavigationBar() {
    auto* bar = new QWidget();
    auto* row = new QHBoxLayout(bar);
    backButton_ = new ProductButton(L10n::qlocalizable("上一步"), ProductButton::Style::standard, bar);
    connect(backButton_, &QAbstractButton::clicked, this, [this] { model_->back(); });
    row->addWidget(backButton_);
    // Keeps the spinner and the finish button at the far end, also while the back button is
    // hidden.
    row->addStretch(1);
    finishSpinner_ = new ProductProgressSpinner(bar, model_->services().scheduler.clock());
    row->addWidget(finishSpinner_, 0, Qt::AlignVCenter);
    finishButton_ = new ProductButton(L10n::qtext("开始使用"), ProductButton::Style::prominent, bar);
    connect(finishButton_, &QAbstractButton::clicked, this, [this] { model_->finish(); });
    row->addWidget(finishButton_);
    return bar;
}

// Safe to repeat for every changed(): most calls just set values again, and the two steps that
// create widgets compare with what is already shown.
void PermissionOnboardingView::sync() {
    const PermissionOnboardingModel& model = *model_;
    const Parts parts = OnboardingPresentation::parts(model.step());
    // Back on the welcome page, the page is a new one (the earlier one went with its step).
    if (parts.welcome && shownStep_ > 0) makeWelcomePage();
    // Updated only after the comparison above. It starts at -1, so the first run keeps the
    // constructor's page; going 0, 1, 0 finds 1 here on the return and makes a new page, while
    // another sync() at step 0 finds 0 and leaves the page alone.
    shownStep_ = model.step();
    steps_->setCurrentIndex(parts.welcome ? 0 : 1);
    headerSubtitle_->setText(L10n::qtext("首次设置") + QStringLiteral(" · ") +
                             QString::fromStdString(stepCounter(model.step())));
    stepIndicator_->setStep(model.step());
    const NavigationBar bar = model_->navigationBar();
    backButton_->setVisible(bar.showsBack);
    finishSpinner_->setVisible(bar.showsProgress);
    finishButton_->setEnabled(bar.finishEnabled);

    // Acts only when the model and the host disagree, so a changed() that arrives while the
    // question is up doesn't replace the card. The answer goes to the model, which hides the
    // question, and the branch below then takes the card down.
    if (model.showsTelemetryConsent() && !consentHost_->isPresented()) {
        consentHost_->setDialog(new TelemetryConsentDialog(
            false, [this](bool accepted) { model_->answerTelemetryConsent(accepted); },
            [&urls = model_->services().urls](const std::string& address) { urls.open(address); }));
        consentHost_->setPresented(true);
    } else if (!model.showsTelemetryConsent() && consentHost_->isPresented()) {
        consentHost_->setPresented(false);
    }
}

// Also runs when the error is cleared: no message is handed on as an empty optional, not as an
// empty text.
void PermissionOnboardingView::presentErrorMessage() {
    const auto message = model_->services().audio.errorMessage();
    toast_->present(message ? std::optional<QString>(L10n::qtext(*message)) : std::optional<QString>(), false,
                    std::nullopt);
}

}  // namespace tessaly
