#pragma once

#include "foundation/concurrency/Scheduler.h"
#include "shell/LaunchOptions.h"
#include "shell/quit/QuitAudioPolicy.h"
#include "shell/status/StatusPanelClickSequence.h"
#include "shell/WindowControllers.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

class QWidget;
class QWindow;

namespace tessaly {

class ApplicationActivationObserver;
class KeyStateControls;
class MasterVolumeControls;
class PermissionIntroductionControls;
class MenuBarVisibilityStore;
class ProcessLiveness;
class QuickPanelDialogCoordinator;
class QuitConfirmationController;
class ReviewRequestControls;
class ShellAudio;
class StatusItem;
class StatusPanel;
class TerminalExitWatchdog;

// The height the panel's content may take; the shell republishes it when the screen changes.
class StatusPanelViewport : public QObject {
    Q_OBJECT

public:
    static constexpr double initialMaximumHeight = 776;
    double maximumHeight() const { return maximumHeight_; }
    void setMaximumHeight(double height) {
        if (height == maximumHeight_) return;
        maximumHeight_ = height;
        Q_EMIT maximumHeightChanged(height);
    }

Q_SIGNALS:
    void maximumHeightChanged(double height);

private:
    double maximumHeight_ = initialMaximumHeight;
};

// The object behind the app's permanent interface: the status item (tray icon or fallback window)
// with the quick panel under it, the quit hooks, and which window opens at launch and on reopen.
// It sizes and places the panel from the content's reports, opens and closes it by the status
// item's clicks (deciding by the panel's state at the press), and closes it when the user turns to
// anything else: a press outside it, Escape in it, the panel losing focus, the app becoming
// inactive, another application becoming active. It stays open for the app's own dialogs.
//
// Main thread only.
class StatusBarController : public QObject {
    Q_OBJECT

public:
    using StatusItemFactory = std::function<std::unique_ptr<StatusItem>()>;
    using PanelContentFactory = std::function<QWidget*(StatusPanelViewport& viewport, QWidget* parent)>;

    static constexpr double panelWidth = 380;

    struct Services {
        ShellAudio& audio;
        // The status symbol's volume and mute; its changes arrive with audio's iconStateChanged.
        const MasterVolumeControls& masterVolume;
        // The review request after the panel was shown.
        ReviewRequestControls& reviews;
        // Told the application in front.
        KeyStateControls& keys;
        // Whether the first-time introduction is done: the onboarding opens until it is.
        const PermissionIntroductionControls& introduction;
        MenuBarVisibilityStore& visibility;
        QuickPanelDialogCoordinator& dialogs;
        QuitConfirmationController& quit;
        SettingsWindowController& settingsWindows;
        OnboardingWindowController& onboardingWindows;
        Scheduler& scheduler;
        const ProcessLiveness& processes;
        // Builds the status item for the desktop as it is now (a tray icon where a host runs).
        StatusItemFactory makeStatusItem;
        // Whether a tray host runs: checked while the fallback window stands in, so that a host
        // appearing later takes over.
        std::function<bool()> trayAvailable{};
        PanelContentFactory makePanelContent{};
        // Null: exit deadlines are not armed (tests).
        TerminalExitWatchdog* exitWatchdog = nullptr;
        QuitAudioPolicy::TransitionProtection transition{};
        // The bundle identifier of the application the user works in, polled while the panel is
        // open; none when unknown.
        std::function<std::optional<std::string>()> frontmostApplication{};
        // Follows the application in front for the whole run, so that what acts on it (the hot
        // keys) knows it between openings of the panel; none where the desktop has no way.
        ApplicationActivationObserver* activations = nullptr;
        std::optional<std::string> ownBundleID{};
        // Where the pointer is (QCursor::pos() when unset).
        std::function<QPoint()> cursorPosition{};
        LaunchOptions launch{};
        // Every opening of the quick panel and every close of an open one.
        WindowBreadcrumb windowBreadcrumb{};
    };

    explicit StatusBarController(Services services, QObject* parent = nullptr);
    ~StatusBarController() override;

    // Builds the status item and the panel once.
    void setupStatusItem();
    void updateStatusIcon(const std::optional<std::string>& symbolName = std::nullopt);
    void ensureStatusItemVisible();

    // The status item's action. `button` is the released mouse button (none for a programmatic
    // toggle); the time is read from the scheduler's clock.
    void togglePopover(std::optional<int> button = std::nullopt);
    void closePanel();
    void reopenApplication();
    void presentInitialWindowIfNeeded();
    void presentOnboardingIfNeeded();
    void bringOpenWindowsToFront();

    // Dismissal rules, as the window system reports them.
    void panelDidResignKey();
    void applicationDidResignActive();
    void workspaceDidActivateApplication(const std::optional<std::string>& bundleID);
    // A press in one of the app's windows (`window` null when unknown).
    void noteLocalMouseDown(int button, QWindow* window);
    // A press in another application.
    void noteOutsideMouseDown(int button);
    void handlePanelEscape();

    // Size reports of the panel content.
    void schedulePanelResize(QSizeF size);
    void applyPanelFrame(QSizeF contentSize);

    bool isPanelVisible() const;
    StatusPanel& panel() { return *panel_; }
    StatusItem* statusItem() const { return statusItem_.get(); }
    StatusPanelViewport& viewport() { return viewport_; }
    QSizeF panelContentSize() const { return panelContentSize_; }
    // How many times the panel's frame was set: a report that changes nothing sets none.
    int panelFrameChanges() const { return panelFrameChanges_; }
    // The later steps it holds timers for (fired ones are let go).
    std::size_t heldTimers() const { return deferred_.size(); }
    bool isMouseInsideStatusButton() const;

Q_SIGNALS:
    void panelVisibilityChanged(bool visible);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class ReviewWindow;

    void installQuitHooks();
    void openPanel(bool activate);
    void installStatusItem();
    // Runs `action` after `delay` unless this controller is gone by then.
    void defer(Duration delay, std::function<void()> action);
    void installPopoverDismissalObservers();
    void removePopoverDismissalObservers();
    void closePanelForFocusLoss();
    double now() const;
    QPoint cursor() const;
    std::optional<bool> developmentPanelAppearance() const;
    QWindow* panelWindow() const;
    // Whether `window` is a popup or window that something in the panel opened (at any depth).
    bool isOpenedFromPanel(QWindow* window) const;

    Services services_;
    std::unique_ptr<StatusItem> statusItem_;
    std::unique_ptr<StatusPanel> panel_;
    StatusPanelViewport viewport_;
    QSizeF panelContentSize_{panelWidth, 1};
    std::optional<QSizeF> pendingPanelSize_;
    // The symbol last given to the status item.
    std::string shownSymbol_;
    StatusPanelClickSequence panelClickSequence_;
    bool dismissalObserversInstalled_ = false;
    bool hasPresentedOnboarding_ = false;
    bool panelSetUp_ = false;
    bool closing_ = false;
    int panelFrameChanges_ = 0;
    std::shared_ptr<ReviewWindow> reviewWindow_;
    std::optional<std::string> frontmostAtOpen_;
    OwnedTimer frontmostPoll_;
    OwnedTimer trayPoll_;
    std::vector<OwnedTimer> deferred_;
    std::tuple<quint64, int, QPointF> lastPress_{};
    // Windows front to back, as activation reported them.
    std::vector<QPointer<QWidget>> windowOrder_;
};

}  // namespace tessaly
