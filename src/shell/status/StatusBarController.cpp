/*
 * Ties the status item and the quick panel together: it builds both, opens and closes the panel on
 * clicks, focus changes and application switches, and keeps its frame at the icon. Input arrives
 * through Qt signals, an application-wide event filter, the activation observer and polling
 * timers, and ends in openPanel(), closePanel() or closePanelForFocusLoss(). The click sequence is
 * told of presses and focus closes along the way, so that one click on the icon doesn't close the
 * panel and open it again. While it lives, the controller also lends the quit controller its audio
 * hooks.
 */
#include "shell/status/StatusBarController.h"
#include "foundation/Identity.h"

#include "controller/ReviewPromptWindow.h"
#include "controller/components/keys/KeyStateControls.h"
#include "controller/components/outputs/MasterVolumeControls.h"
#include "controller/components/keys/PermissionIntroductionControls.h"
#include "controller/components/maintenance/ReviewRequestControls.h"
#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/MenuBarVisibilityStore.h"
#include "foundation/Log.h"
#include "handoff/core/quit/QuitConfirmationController.h"
#include "handoff/core/terminal/TerminalExitWatchdog.h"
#include "panel/core/QtDialogWindows.h"
#include "panel/core/QuickPanelDialogCoordinator.h"
#include "platform/desktop/workspace/ApplicationActivationObserver.h"
#include "shell/quit/QuitConfirmationAlert.h"
#include "shell/ShellAudio.h"
#include "shell/status/StatusItem.h"
#include "shell/status/StatusPanel.h"
#include "shell/status/StatusPanelLayout.h"
#include "shell/WindowControllers.h"
#include "telemetry/core/AppAnalytics.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace tessaly {

namespace {

const Logger& log() {
    static const Logger logger("StatusBar");
    return logger;
}

constexpr Duration nextTurn = Duration::zero();
constexpr double exitDeadlineSeconds = 2.0;
constexpr auto frontmostPollInterval = std::chrono::milliseconds(250);
constexpr auto trayPollInterval = std::chrono::seconds(2);

int buttonNumber(Qt::MouseButton button) { return static_cast<int>(button); }

}  // namespace

// The panel as the review prompt sees it: presentable while shown and focused.
class StatusBarController::ReviewWindow final : public ReviewPromptWindow {
public:
    explicit ReviewWindow(StatusPanel& panel) : panel_(&panel) {}
    bool isPresentable() const override {
        return panel_ && panel_->isVisible() && panel_->isActiveWindow() && !QApplication::activeModalWidget();
    }
    QWidget* contentWidget() const override { return panel_ ? panel_->content() : nullptr; }

private:
    // The review service is handed a shared pointer to this object and may hold it longer than the
    // panel lives; the QPointer then reads as null and both methods answer accordingly.
    QPointer<StatusPanel> panel_;
};

StatusBarController::StatusBarController(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)), panel_(std::make_unique<StatusPanel>()) {
    reviewWindow_ = std::make_shared<ReviewWindow>(*panel_);
    installQuitHooks();

    connect(&services_.visibility, &MenuBarVisibilityStore::isHiddenChanged, this, [this](bool hidden) {
        if (statusItem_) statusItem_->setVisible(!hidden);
        closePanel();
    });
    connect(panel_.get(), &StatusPanel::escapePressed, this, &StatusBarController::handlePanelEscape);
    connect(panel_.get(), &StatusPanel::resignedKey, this, &StatusBarController::panelDidResignKey);
    connect(panel_.get(), &StatusPanel::contentSizeReported, this, &StatusBarController::schedulePanelResize);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) applicationDidResignActive();
    });
    connect(&services_.audio, &ShellAudio::iconStateChanged, this, [this] { updateStatusIcon(); });
    // Where the app now lives shows when the setup window goes: the status item comes to the front.
    connect(&services_.onboardingWindows, &OnboardingWindowController::closed, this,
            [this] { ensureStatusItemVisible(); });
    qApp->installEventFilter(this);
    if (services_.activations) {
        services_.activations->install([this](const std::string& bundleID) { workspaceDidActivateApplication(bundleID); });
    }

    // Whichever comes first, the event loop's start or the fallback, builds the status item.
    defer(nextTurn, [this] { setupStatusItem(); });
    // setupStatusItem() returns at once when the item exists, so the later of the two calls does
    // no harm; if the first got no item, the second tries again.
    defer(std::chrono::milliseconds(100), [this] { setupStatusItem(); });
}

// Cuts every route by which a callback could reach this object after its end: observer, event
// filter, timers and quit hooks. The default quit.present may stay, since it holds a guarded
// pointer to the dialog coordinator and nothing of this object.
StatusBarController::~StatusBarController() {
    if (services_.activations) services_.activations->remove();
    if (qApp) qApp->removeEventFilter(this);
    deferred_.clear();
    frontmostPoll_.cancel();
    trayPoll_.cancel();
    QuitConfirmationController& quit = services_.quit;
    quit.requiresConfirmation = nullptr;
    quit.prepareTermination = nullptr;
    quit.beginExitDeadline = nullptr;
    quit.cancelExitDeadline = nullptr;
    quit.prepareSystemTermination = nullptr;
    quit.cancelPendingAudioTransition = nullptr;
    // Cleared only while it still names this panel, so a source window set by someone else is left
    // alone.
    if (services_.dialogs.sourceWindow() == panelWindow()) services_.dialogs.setSourceWindow(nullptr);
}

// Fills the quit controller's hooks. The audio is held weakly because a quit can outlast it:
// without it no question is asked and nothing is stopped.
void StatusBarController::installQuitHooks() {
    QuitConfirmationController& quit = services_.quit;
    ShellAudio* audio = &services_.audio;
    QPointer<ShellAudio> weakAudio(audio);
    quit.requiresConfirmation = [this, weakAudio] {
        if (!weakAudio) return false;
        return QuitAudioPolicy::requiresConfirmation(weakAudio->quitState(), services_.processes);
    };
    quit.prepareTermination = [weakAudio] {
        if (weakAudio) weakAudio->stop();
    };
    TerminalExitWatchdog* watchdog = services_.exitWatchdog;
    quit.beginExitDeadline = [watchdog] {
        if (watchdog) watchdog->arm(exitDeadlineSeconds);
    };
    quit.cancelExitDeadline = [watchdog] {
        if (watchdog) watchdog->cancel();
    };
    // Copied into the hooks, so they don't read services_ when they run.
    const QuitAudioPolicy::TransitionProtection transition = services_.transition;
    quit.prepareSystemTermination = [weakAudio, transition] {
        if (!weakAudio) return;
        // Protection is requested while the audio still runs; stop() comes after it.
        QuitAudioPolicy::protectRunningTransition(transition);
        weakAudio->stop();
    };
    quit.cancelPendingAudioTransition = [transition] { QuitAudioPolicy::protectRunningTransition(transition); };
    // A presenter that was set beforehand is kept; the alert is only the default.
    if (!quit.present) quit.present = QuitConfirmationAlert::presenter(services_.dialogs);
}

// --- Status item

void StatusBarController::setupStatusItem() {
    // Reached from both timers of the constructor and from reopenApplication(), so it has to be
    // repeatable.
    if (statusItem_) return;
    installStatusItem();
    if (!statusItem_) return;

    // The panel is set up once per controller, apart from the item: an item can be dropped and
    // built again, and a second pass would connect the screen signals twice and replace the
    // content.
    if (!panelSetUp_) {
        panelSetUp_ = true;
        panel_->setDarkAppearance(developmentPanelAppearance());
        if (services_.launch.panelHighContrast) AppearanceEnvironment::shared().setApplicationIncreasedContrast(true);
        if (services_.makePanelContent) panel_->setContent(services_.makePanelContent(viewport_, panel_.get()));
        services_.dialogs.setSourceWindow(panelWindow());
        connect(panel_.get(), &StatusPanel::screenChanged, this, [this] {
            // Placed on a later turn, so the frame isn't changed from inside the panel's own
            // notification. The size is read when the timer fires and so includes a resize applied
            // in between.
            defer(nextTurn, [this] { applyPanelFrame(panelContentSize_); });
        });
        for (QScreen* screen : QGuiApplication::screens())
            connect(screen, &QScreen::availableGeometryChanged, this, [this] {
                defer(nextTurn, [this] { applyPanelFrame(panelContentSize_); });
            });
        panel_->setContentFrame(QRect(QPoint(), panelContentSize_.toSize()));
    }
    updateStatusIcon();
    defer(nextTurn, [this] { ensureStatusItemVisible(); });
    defer(std::chrono::milliseconds(800), [this] { ensureStatusItemVisible(); });
    presentInitialWindowIfNeeded();
}

void StatusBarController::defer(Duration delay, std::function<void()> action) {
    // Timers that fired or were cancelled are let go, so a long run holds only the pending few.
    std::erase_if(deferred_, [](const OwnedTimer& timer) { return !timer.isActive(); });
    // The list owns the timer, so clearing it in the destructor cancels what is pending; that is
    // why actions may capture this.
    deferred_.push_back(services_.scheduler.after(delay, std::move(action)));
}

void StatusBarController::installStatusItem() {
    if (!services_.makeStatusItem) return;
    statusItem_ = services_.makeStatusItem();
    // A new item has been told of no symbol yet, so the remembered name of the previous one must
    // not count as shown.
    shownSymbol_.clear();
    if (!statusItem_) return;
    log().notice("Status item: " + statusItem_->kind().toStdString());
    QString toolTip = QString::fromUtf8(identity::displayName);
    if (const std::optional<SoundSystemNotice> simulated = services_.audio.simulatedSoundSystem()) {
        toolTip += QLatin1Char('\n') + QString::fromStdString(simulated->title);
    }
    statusItem_->setToolTip(toolTip);
    updateStatusIcon();
    statusItem_->setVisible(!services_.visibility.isHidden());
    connect(statusItem_.get(), &StatusItem::clicked, this, [this](int button) { togglePopover(button); });
    trayPoll_.cancel();
    if (services_.trayAvailable) {
        // The stand-in window waits for a tray host to appear; a tray icon, for its host to go
        // away (a desktop shell that quits or restarts), when the stand-in takes its place.
        const bool standsIn = statusItem_->buttonWindow() != nullptr;
        trayPoll_ = services_.scheduler.every(trayPollInterval, [this, standsIn] {
            if (services_.trayAvailable() != standsIn) return;
            log().notice(standsIn ? "A tray host appeared" : "The tray host went away");
            trayPoll_.cancel();
            // The panel was placed by the old item's geometry, so it is closed before the item
            // goes and opened again at the new one. installStatusItem() also starts a fresh poll
            // with the opposite expectation.
            const bool wasVisible = isPanelVisible();
            closePanel();
            statusItem_.reset();
            installStatusItem();
            if (wasVisible) openPanel(false);
        });
    }
}

// Shows the given symbol, or the one for the master volume when none is given.
void StatusBarController::updateStatusIcon(const std::optional<std::string>& symbolName) {
    if (!statusItem_) return;
    // Every set is a call to the tray host; a volume drag asks dozens of times a second for the
    // symbol it already shows.
    std::string name = symbolName.value_or(services_.masterVolume.menuBarIcon());
    // The name alone isn't enough: an item that lost or never got its image is set again even if
    // the name is unchanged.
    if (name == shownSymbol_ && statusItem_->hasImage()) return;
    statusItem_->setSymbol(name);
    shownSymbol_ = std::move(name);
}

void StatusBarController::ensureStatusItemVisible() {
    if (!statusItem_) return;
    if (!statusItem_->hasImage()) updateStatusIcon();
    statusItem_->setVisible(!services_.visibility.isHidden());
}

// The dismissal rules use this to leave a press on the icon to the click sequence. An item that
// can't tell its geometry gives false, and the panel then closes as for a press elsewhere.
bool StatusBarController::isMouseInsideStatusButton() const {
    if (!statusItem_ || !statusItem_->isVisible()) return false;
    const auto geometry = statusItem_->buttonGeometry();
    return geometry && geometry->contains(cursor());
}

// --- Opening and closing

bool StatusBarController::isPanelVisible() const { return panel_->isVisible(); }

void StatusBarController::togglePopover(std::optional<int> button) {
    AppAnalytics::shared().interaction(AnalyticsControl::statusItem, AnalyticsInteraction::click);
    // Read before anything changes, as the click sequence weighs the button and the time against
    // whether the panel is showing.
    const bool visible = isPanelVisible();
    const auto action = panelClickSequence_.toggle(button, now(), visible);
    if (action == StatusPanelClickSequence::Action::close) {
        closePanel();
        bringOpenWindowsToFront();
        return;
    }
    openPanel(false);
}

// Shows the panel, or brings it forward if it is already up. The order matters: the other windows
// are raised first so that the panel ends above them, and the frame is applied before show() so
// that it appears in its final place.
void StatusBarController::openPanel(bool activate) {
    bringOpenWindowsToFront();
    updateStatusIcon();
    applyPanelFrame(panelContentSize_);
    // Taken before show(), so that the log entry and the signal mark a real change and not a
    // repeated call.
    const bool wasVisible = isPanelVisible();
    if (services_.windowBreadcrumb) services_.windowBreadcrumb(DiagnosticWindow::quickPanel, DiagnosticWindowAction::show);
    panel_->show();
    panel_->raise();
    panel_->activateWindow();
    if (activate) QApplication::setActiveWindow(panel_.get());
    services_.audio.setQuickPanelVisible(true);
    installPopoverDismissalObservers();
    services_.reviews.schedule(reviewWindow_);
    // The starting point for the poll: only a change from this application counts as a switch.
    frontmostAtOpen_ = services_.frontmostApplication ? services_.frontmostApplication() : std::nullopt;
    if (!wasVisible) {
        log().notice("Quick panel shown");
        Q_EMIT panelVisibilityChanged(true);
    }
}

void StatusBarController::closePanel() {
    // Comes before the guard, so a scheduled review prompt is dropped even when the panel is
    // already hidden.
    services_.reviews.cancel();
    if (!isPanelVisible() || closing_) return;
    if (services_.windowBreadcrumb) services_.windowBreadcrumb(DiagnosticWindow::quickPanel, DiagnosticWindowAction::close);
    // Hiding the panel takes its focus, which reports back here before hide() returns.
    closing_ = true;
    panel_->hide();
    closing_ = false;
    services_.dialogs.sourceDidClose();
    services_.audio.setQuickPanelVisible(false);
    removePopoverDismissalObservers();
    log().notice("Quick panel closed");
    Q_EMIT panelVisibilityChanged(false);
}

void StatusBarController::closePanelForFocusLoss() {
    // The same guard as in closePanel(), repeated so that a focus close is recorded only when the
    // panel really closes here. A report that arrives during hide() must not be noted as one.
    if (!isPanelVisible() || closing_) return;
    closePanel();
    // A click on a tray icon takes the focus first and arrives as an activation after: that
    // activation must not open the panel again.
    panelClickSequence_.recordFocusClose(now());
}

void StatusBarController::installPopoverDismissalObservers() {
    removePopoverDismissalObservers();
    // Until this is set, Escape and focus reports are ignored, which covers those that come while
    // a hidden panel is still being shown.
    dismissalObserversInstalled_ = true;
    if (services_.frontmostApplication) {
        frontmostPoll_ = services_.scheduler.every(frontmostPollInterval, [this] {
            const auto frontmost = services_.frontmostApplication();
            if (frontmost == frontmostAtOpen_) return;
            // Stored before reporting, so one switch is reported once. An unknown application is
            // stored but not reported: going from A to none to B calls the handler once, with B.
            frontmostAtOpen_ = frontmost;
            if (frontmost) workspaceDidActivateApplication(frontmost);
        });
    }
}

void StatusBarController::removePopoverDismissalObservers() {
    dismissalObserversInstalled_ = false;
    frontmostPoll_.cancel();
}

// --- Dismissal rules

void StatusBarController::handlePanelEscape() {
    if (dismissalObserversInstalled_ && isPanelVisible()) closePanel();
}

// Losing the focus closes the panel unless the pointer is on the icon (the click decides), a
// dialog is presented over the panel, or the focus went to something the panel opened.
void StatusBarController::panelDidResignKey() {
    if (!dismissalObserversInstalled_ || !isPanelVisible() || isMouseInsideStatusButton()) return;
    if (services_.dialogs.isPresented()) return;
    // The focus went to a window the panel opened (a menu's "open", say): the user is still in it.
    if (isOpenedFromPanel(QGuiApplication::focusWindow())) return;
    closePanelForFocusLoss();
}

void StatusBarController::applicationDidResignActive() {
    if (!isPanelVisible() || isMouseInsideStatusButton()) return;
    // Checked again a turn later: the app may be active again by then, or a dialog may have
    // opened, and the panel should stay in both cases.
    defer(nextTurn, [this] {
        if (isPanelVisible() && QGuiApplication::applicationState() != Qt::ApplicationActive &&
            !isMouseInsideStatusButton() && !services_.dialogs.isPresented())
            closePanelForFocusLoss();
    });
}

void StatusBarController::workspaceDidActivateApplication(const std::optional<std::string>& bundleID) {
    // Noted whether or not the panel is open, since the key handling follows the active
    // application on its own.
    services_.keys.noteActivatedApplication(bundleID);
    if (isPanelVisible() && !isMouseInsideStatusButton() && bundleID != services_.ownBundleID)
        closePanelForFocusLoss();
}

void StatusBarController::noteLocalMouseDown(int button, QWindow* window) {
    QWindow* statusWindow = statusItem_ ? statusItem_->buttonWindow() : nullptr;
    const bool onStatusButton = window && window == statusWindow;
    // Recorded before closePanel() below, because the sequence needs to know whether the panel was
    // showing at the moment of the press.
    panelClickSequence_.recordPress(button, now(), isPanelVisible(), onStatusButton);
    if (!isPanelVisible() || window == panelWindow() || onStatusButton) return;
    // Presses in the panel's dialogs keep it open, as do presses on an icon that has no window of
    // its own and is known by its geometry only.
    if (services_.dialogs.owns(window) || isMouseInsideStatusButton()) return;
    closePanel();
}

void StatusBarController::noteOutsideMouseDown(int button) {
    // As with local presses, the visibility is recorded before the panel is closed.
    panelClickSequence_.recordOutsidePress(button, now(), isPanelVisible());
    if (isPanelVisible() && !isMouseInsideStatusButton()) closePanel();
}

bool StatusBarController::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        // A press reaches its window and then each widget that passes it on; it counts once.
        auto* press = static_cast<QMouseEvent*>(event);
        // Deliveries of the same press share timestamp, button and global position; a later press
        // differs in at least its time and is taken as new.
        const auto key = std::make_tuple(press->timestamp(), static_cast<int>(press->button()), press->globalPosition());
        if (key == lastPress_) break;
        lastPress_ = key;
        QWindow* window = qobject_cast<QWindow*>(watched);
        // A press can be delivered to a QWindow or to a widget; both are reduced to the window, so
        // they can be compared with the panel and the status button. Other receivers leave it
        // null.
        if (auto* widget = qobject_cast<QWidget*>(watched)) window = widget->window()->windowHandle();
        // A press in a menu the panel popped up is a press in the panel.
        if (isOpenedFromPanel(window)) window = panelWindow();
        noteLocalMouseDown(buttonNumber(press->button()), window);
        break;
    }
    case QEvent::WindowActivate:
        if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->isWindow() && widget != panel_.get()) {
            // Keeps the latest activated window first and without duplicates: with A, B in the
            // list, activating B gives B, A. Entries whose window was deleted are dropped on the
            // way. bringOpenWindowsToFront() relies on this order.
            std::erase_if(windowOrder_, [widget](const QPointer<QWidget>& entry) { return !entry || entry == widget; });
            windowOrder_.insert(windowOrder_.begin(), widget);
        }
        break;
    default:
        break;
    }
    // The filter only watches; the base class returns false, so the events go on to their
    // receivers.
    return QObject::eventFilter(watched, event);
}

// --- Size and place

void StatusBarController::schedulePanelResize(QSizeF size) {
    // Measured against the size still waiting, if there is one, so that a report is compared with
    // what is about to be applied and not with what is being replaced.
    const QSizeF reference = pendingPanelSize_.value_or(panelContentSize_);
    const auto rounded = StatusPanelSizing::sizeToApply(size, reference, QSizeF(panel_->contentFrame().size()));
    if (!rounded) return;
    const bool wasPending = pendingPanelSize_.has_value();
    pendingPanelSize_ = rounded;
    // The timer of the first report is still due and will read the newest size: 300 x 400 followed
    // by 300 x 420 in the same turn leads to one frame change, with 420.
    if (wasPending) return;
    defer(nextTurn, [this] {
        if (!pendingPanelSize_) return;
        panelContentSize_ = *pendingPanelSize_;
        pendingPanelSize_.reset();
        applyPanelFrame(panelContentSize_);
    });
}

// Places the panel for a content size. A visible panel stays on its screen, a hidden one starts
// from the screen under the pointer, and the primary screen is the last resort; a known button
// geometry then overrides the choice.
void StatusBarController::applyPanelFrame(QSizeF contentSize) {
    QScreen* screen = nullptr;
    if (isPanelVisible()) screen = panel_->screen();
    if (!screen) screen = QGuiApplication::screenAt(cursor());
    if (!screen) screen = QGuiApplication::primaryScreen();
    QRectF working = screen ? QRectF(screen->availableGeometry()) : QRectF();
    QRectF whole = screen ? QRectF(screen->geometry()) : QRectF();
    // A point at the top centre of the working area stands for the button when the icon is hidden
    // or can't tell where it is.
    QRectF anchor(working.center().x(), working.top(), 0, 0);
    if (!services_.visibility.isHidden() && statusItem_) {
        if (const auto button = statusItem_->buttonGeometry()) {
            anchor = QRectF(*button);
            // The screen with the button wins, so that the limits and the anchor belong to the
            // same screen.
            if (QScreen* anchorScreen = QGuiApplication::screenAt(button->center())) {
                working = QRectF(anchorScreen->availableGeometry());
                whole = QRectF(anchorScreen->geometry());
            }
        }
    }
    // Conversions to and from the layout's coordinates must use the same height, or the frame
    // would come back shifted; it is the primary screen's even when the panel is on another one.
    const double reference = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry().height() : 0;
    const QRectF visible = StatusPanelLayout::fromQt(working, reference);
    const double maximumHeight = StatusPanelLayout::maximumContentHeight(visible.height());
    // Differences of up to half a point are ignored, so rounding doesn't make the content lay
    // itself out again and report yet another size.
    if (std::abs(maximumHeight - viewport_.maximumHeight()) > 0.5) viewport_.setMaximumHeight(maximumHeight);
    const QRectF frame = StatusPanelLayout::toQt(
        StatusPanelLayout::frame(contentSize, StatusPanelLayout::fromQt(anchor, reference), visible,
                                 StatusPanelLayout::fromQt(whole, reference)),
        reference);
    // Stops the circle of frame, content size and frame again once the panel is where it belongs.
    if (StatusPanelSizing::matches(QRectF(panel_->contentFrame()), frame)) return;
    panel_->setContentFrame(frame.toRect());
    ++panelFrameChanges_;
}

// --- Windows

void StatusBarController::presentInitialWindowIfNeeded() {
    // At most one branch of the launch options applies: the demo panel goes before the settings
    // window, and either one skips the introduction.
    if (services_.launch.demoOpenMenu) {
        defer(std::chrono::milliseconds(800), [this] {
            // Looked at again after the delay, because togglePopover() would close a panel the
            // user has opened meanwhile.
            if (!statusItem_ || isPanelVisible()) return;
            togglePopover();
            panel_->activateWindow();
        });
        return;
    }
    if (services_.launch.showSettings) {
        defer(nextTurn, [this] { services_.settingsWindows.show(); });
        return;
    }
    presentOnboardingIfNeeded();
    if (services_.introduction.hasCompletedPermissionIntroduction() && services_.visibility.isHidden() &&
        !services_.launch.launchedAtLogin) {
        // Started by hand with the icon hidden: the panel is the only way in.
        defer(nextTurn, [this] { reopenApplication(); });
    }
}

void StatusBarController::presentOnboardingIfNeeded() {
    if (hasPresentedOnboarding_ || services_.introduction.hasCompletedPermissionIntroduction()) return;
    // Set before the window is shown, so a second call in the same run can't queue it twice.
    hasPresentedOnboarding_ = true;
    defer(nextTurn, [this] {
        // Asked a second time, as the introduction may have been completed between the scheduling
        // and this turn.
        if (!services_.introduction.hasCompletedPermissionIntroduction()) services_.onboardingWindows.show(false);
    });
}

void StatusBarController::reopenApplication() {
    // Starting the app again can come before the first timer has run, so the item is built here if
    // need be.
    setupStatusItem();
    // The stand-in is a window the user may have closed: starting the app again brings it back.
    ensureStatusItemVisible();
    if (!services_.introduction.hasCompletedPermissionIntroduction()) {
        services_.onboardingWindows.show(false);
        return;
    }
    openPanel(true);
}

// Raises the app's ordinary windows without changing their order among themselves. The panel
// itself is left out.
void StatusBarController::bringOpenWindowsToFront() {
    auto isCandidate = [this](QWidget* window) {
        if (!window || window == panel_.get() || !window->isWindow()) return false;
        const Qt::WindowFlags flags = window->windowFlags();
        const Qt::WindowType type = window->windowType();
        if (flags.testFlag(Qt::FramelessWindowHint) || (type != Qt::Window && type != Qt::Dialog)) return false;
        // A window-modal dialog with a parent is not raised on its own.
        if (window->windowModality() == Qt::WindowModal && window->parentWidget()) return false;
        return window->isVisible() || window->isMinimized();
    };
    std::vector<QWidget*> candidates;
    for (const auto& entry : windowOrder_)
        if (isCandidate(entry)) candidates.push_back(entry);
    // Windows that were never seen being activated come after those in windowOrder_, and so end up
    // behind them.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (isCandidate(window) && std::find(candidates.begin(), candidates.end(), window) == candidates.end())
            candidates.push_back(window);
    if (candidates.empty()) return;
    for (QWidget* window : candidates)
        if (window->isMinimized()) {
            // Clears the minimised bit only, so a window that was maximised comes back maximised.
            window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
            window->show();
        }
    // Raised from the back: for A, B, C the calls go C, B, A, which leaves A, the latest used, on
    // top.
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) (*it)->raise();
}

// --- Helpers

double StatusBarController::now() const {
    // Uses the scheduler's clock, so the times given to the click sequence and the timers agree.
    return std::chrono::duration<double>(services_.scheduler.now().time_since_epoch()).count();
}

QPoint StatusBarController::cursor() const {
    return services_.cursorPosition ? services_.cursorPosition() : QCursor::pos();
}

std::optional<bool> StatusBarController::developmentPanelAppearance() const {
    // With high contrast the dark flag decides both ways, so false forces the light look. Without
    // it, false means no override at all and gives nullopt.
    if (services_.launch.panelHighContrast) return services_.launch.panelDark;
    if (services_.launch.panelDark) return true;
    return std::nullopt;
}

QWindow* StatusBarController::panelWindow() const { return QtDialogWindows::windowOf(panel_.get()); }

// Whether the window is the panel or was opened from it, directly or through others. It climbs the
// transient parents and, at each window, the parents of its top-level widget, so a menu opened
// from a window of the panel is found as well.
bool StatusBarController::isOpenedFromPanel(QWindow* window) const {
    QWindow* panel = panelWindow();
    if (!window || !panel) return false;
    // A popup's owner is the widget that opened it; a window of its own names its opener as its
    // transient parent.
    for (QWindow* current = window; current; current = current->transientParent()) {
        if (current == panel) return true;
        for (QWidget* topLevel : QApplication::topLevelWidgets()) {
            if (topLevel->windowHandle() != current) continue;
            for (QWidget* owner = topLevel->parentWidget(); owner; owner = owner->parentWidget())
                if (owner == panel_.get()) return true;
        }
    }
    return false;
}

}  // namespace tessaly
