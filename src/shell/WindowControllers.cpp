/*
 * Opens, fronts and closes the settings and onboarding windows, keeping at most one current window
 * of each kind. Each show() either presents the window it already has or builds a ContentWindow,
 * fills it from the content factory, centres it and presents it. Closing runs back through the
 * window's callback to windowWillClose(), which forgets the window before Qt deletes it, so the
 * next show() builds a new one.
 */
#include "shell/WindowControllers.h"

#include "foundation/l10n/L10n.h"
#include "panel/core/QtDialogWindows.h"
#include "panel/core/QuickPanelDialogCoordinator.h"
#include "settings/core/SettingsNavigation.h"
#include "shell/SettingsKeys.h"
#include "foundation/Log.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace tessaly {

namespace {

// An ordinary window around the content; reports its close before it goes.
class ContentWindow final : public QWidget {
public:
    ContentWindow(std::function<void()> willClose) : willClose_(std::move(willClose)) {
        // An accepted close also deletes the window, and the content goes with it as its child.
        setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    void setContent(QWidget* content) {
        if (content) layout()->addWidget(content);
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        if (willClose_) {
            // Emptied before the call, so that a second close event, even one caused by the
            // callback itself, reports nothing. A moved-from function has no specified state,
            // hence the explicit reset.
            auto willClose = std::move(willClose_);
            willClose_ = nullptr;
            willClose();
        }
        QWidget::closeEvent(event);
    }

private:
    std::function<void()> willClose_;
};

// Uses the area left free by desktop panels. An 800 by 600 window in a free area of 1920 by 1040
// at the origin lands at 560, 220. Without a screen the window stays where it is.
void centre(QWidget& window) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect frame(QPoint(), window.size());
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

}  // namespace

void presentWindow(QWidget& window) {
    // Clears only the minimized bit, so a window that was also maximized comes back maximized.
    if (window.isMinimized()) window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

// --- Settings

SettingsWindowController::SettingsWindowController(SettingsNavigation& navigation, ContentFactory content,
                                                   WindowBreadcrumb breadcrumb, QObject* parent)
    : QObject(parent), navigation_(navigation), content_(std::move(content)), breadcrumb_(std::move(breadcrumb)) {}

// Deleting sends no close event, so windowWillClose() does not run on a controller that is being
// destroyed.
SettingsWindowController::~SettingsWindowController() { delete window_.data(); }

void SettingsWindowController::show(bool browserTabs, std::optional<BrowserKind> browserGuide) {
    if (browserTabs || browserGuide) {
        navigation_.setBrowserGuide(browserGuide);
        // A counter rather than a flag, so a repeated request is still a change: 0 becomes 1, then
        // 2. A guide alone counts as a request too, while a request without a guide clears the
        // previous one.
        navigation_.setBrowserTabsRequest(navigation_.browserTabsRequest() + 1);
    }
    if (breadcrumb_) breadcrumb_(DiagnosticWindow::settings, DiagnosticWindowAction::show);
    if (window_) {
        presentWindow(*window_);
        return;
    }
    auto* window = new ContentWindow([this] { windowWillClose(); });
    window->setWindowTitle(QString::fromStdString(L10n::text("Tessaly 设置")));
    window->setObjectName(QStringLiteral("settingsWindow"));
    window->setContent(content_ ? content_(window) : nullptr);
    window->setMinimumSize(minimumContentSize);
    window->resize(contentSize);
    centre(*window);
    window_ = window;
    presentWindow(*window);
    Logger("Windows").notice("Settings window shown");
}

void SettingsWindowController::windowWillClose() {
    if (breadcrumb_) breadcrumb_(DiagnosticWindow::settings, DiagnosticWindowAction::close);
    // The window still exists during its close event; forgetting it now keeps a show() before the
    // deletion from presenting a closing window.
    window_ = nullptr;
    navigation_.setBrowserTabsRequest(0);
}

// --- Onboarding

OnboardingWindowController::OnboardingWindowController(SettingsStore& defaults, QuickPanelDialogCoordinator& dialogs,
                                                       ContentFactory content, WindowBreadcrumb breadcrumb,
                                                       QObject* parent)
    : QObject(parent), defaults_(defaults), dialogs_(dialogs), content_(std::move(content)),
      breadcrumb_(std::move(breadcrumb)) {}

OnboardingWindowController::~OnboardingWindowController() { delete window_.data(); }

int OnboardingWindowController::startStep(SettingsStore& defaults, bool restartFromBeginning) {
    if (restartFromBeginning) return 0;
    const std::int64_t stored = read(defaults, keys::permissionIntroductionStep);
    // Clamped in 64 bits before narrowing, so a huge stored value cannot wrap: -3 gives 0, and
    // anything above lastStep gives lastStep.
    return static_cast<int>(std::clamp<std::int64_t>(stored, 0, lastStep));
}

std::optional<int> OnboardingWindowController::openedStep() const {
    if (!window_) return std::nullopt;
    // This is the step the window was opened at, stored by show(), not the page the user has since
    // reached.
    return window_->property("startStep").toInt();
}

void OnboardingWindowController::show(bool restartFromBeginning) {
    if (breadcrumb_) breadcrumb_(DiagnosticWindow::onboarding, DiagnosticWindowAction::show);
    if (window_ && !restartFromBeginning) {
        dialogs_.begin(QtDialogWindows::windowOf(window_));
        presentWindow(*window_);
        Logger("Windows").notice("Onboarding window brought forward");
        return;
    }
    if (window_) {
        // Runs windowWillClose() before returning, so closed() is emitted during a restart too,
        // ahead of the new window.
        window_->close();
        window_ = nullptr;
    }
    const int step = startStep(defaults_, restartFromBeginning);
    auto* window = new ContentWindow([this] { windowWillClose(); });
    // The content may keep its close function and call it after the window is gone; the guard is
    // then null and the call does nothing.
    QPointer<QWidget> guard(window);
    window->setWindowTitle(QString::fromStdString(L10n::text("设置 Tessaly")));
    window->setObjectName(QStringLiteral("onboardingWindow"));
    window->setProperty("startStep", step);
    window->setContent(content_ ? content_(step, [guard] { if (guard) guard->close(); }, window) : nullptr);
    window->setFixedSize(contentSize);
    centre(*window);
    window_ = window;
    dialogs_.begin(QtDialogWindows::windowOf(window));
    presentWindow(*window);
    Logger("Windows").notice("Onboarding window shown at step " + std::to_string(step));
}

void OnboardingWindowController::windowWillClose() {
    if (breadcrumb_) breadcrumb_(DiagnosticWindow::onboarding, DiagnosticWindowAction::close);
    window_ = nullptr;
    // Emitted last, so a slot that calls openedStep() already gets none.
    Q_EMIT closed();
}

}  // namespace tessaly
