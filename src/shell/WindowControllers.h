#pragma once

#include "model/applications/BrowserKind.h"
#include "telemetry/analytics/FirebaseTelemetry.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace tessaly {

class QuickPanelDialogCoordinator;
class SettingsNavigation;
class SettingsStore;

// Notes a window shown or closed for crash reports (the telemetry adapter's window breadcrumbs).
using WindowBreadcrumb = std::function<void(DiagnosticWindow, DiagnosticWindowAction)>;

// The settings window: built on first demand around the content the app supplies, brought forward
// on later ones, forgotten when it closes, so there is never more than one. Every request to show
// it and every close leaves a breadcrumb. Main thread only.
class SettingsWindowController : public QObject {
    Q_OBJECT

public:
    using ContentFactory = std::function<QWidget*(QWidget* parent)>;
    static constexpr QSize contentSize{620, 520};
    static constexpr QSize minimumContentSize{560, 420};

    SettingsWindowController(SettingsNavigation& navigation, ContentFactory content, WindowBreadcrumb breadcrumb = {},
                             QObject* parent = nullptr);
    ~SettingsWindowController() override;

    void show(bool browserTabs = false, std::optional<BrowserKind> browserGuide = std::nullopt);
    QWidget* window() const { return window_.data(); }

private:
    void windowWillClose();

    SettingsNavigation& navigation_;
    ContentFactory content_;
    WindowBreadcrumb breadcrumb_;
    QPointer<QWidget> window_;
};

// The first-time setup window; the same shape. It opens at the stored step, limited to the
// steps that exist (0 and 1), or at 0 when started over. Main thread only.
class OnboardingWindowController : public QObject {
    Q_OBJECT

public:
    static constexpr int lastStep = 1;
    static constexpr QSize contentSize{760, 540};
    // The content for a start step; `close` closes the window.
    using ContentFactory = std::function<QWidget*(int startStep, std::function<void()> close, QWidget* parent)>;

    OnboardingWindowController(SettingsStore& defaults, QuickPanelDialogCoordinator& dialogs, ContentFactory content,
                               WindowBreadcrumb breadcrumb = {}, QObject* parent = nullptr);
    ~OnboardingWindowController() override;

    static int startStep(SettingsStore& defaults, bool restartFromBeginning);

    void show(bool restartFromBeginning);
    QWidget* window() const { return window_.data(); }
    // The step the open window started at; none without a window.
    std::optional<int> openedStep() const;

Q_SIGNALS:
    // The window closed (finished or not).
    void closed();

private:
    void windowWillClose();

    SettingsStore& defaults_;
    QuickPanelDialogCoordinator& dialogs_;
    ContentFactory content_;
    WindowBreadcrumb breadcrumb_;
    QPointer<QWidget> window_;
};

// Brings a window forward: shown, restored when minimised, raised and activated.
void presentWindow(QWidget& window);

}  // namespace tessaly
