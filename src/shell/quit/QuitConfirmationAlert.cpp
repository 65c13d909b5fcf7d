/*
 * Builds and shows the question asked before a quit and turns its outcome into one answer.
 * presenter() gives the quit controller a function that opens the alert without blocking; the
 * alert's finished signal then brings the result back. A shared flag settles the race between the
 * user's answer and the alert being taken away.
 */
#include "shell/quit/QuitConfirmationAlert.h"

#include "design/dialogs/ProductAlertWindow.h"
#include "foundation/l10n/L10n.h"
#include "panel/core/QuickPanelDialogCoordinator.h"
#include "panel/core/QtDialogWindows.h"
#include "telemetry/core/AppAnalytics.h"

#include <QApplication>
#include <QKeyEvent>
#include <QAbstractButton>
#include <QPointer>
#include <QWindow>

namespace tessaly::QuitConfirmationAlert {

namespace {

// Escape without Shift, Control, Alt or Meta ends the alert as a cancel wherever the focus is in
// it; with a modifier the key goes on to the alert's own handling.
class EscapeMonitor : public QObject {
public:
    // The filter sits on the application because the key event goes to whichever child has the
    // focus. Being a child of the alert, the monitor is deleted with it and takes its filter
    // along.
    explicit EscapeMonitor(QDialog* alert) : QObject(alert), alert_(alert) { qApp->installEventFilter(this); }
    ~EscapeMonitor() override {
        if (qApp) qApp->removeEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        // The filter sees the events of the whole app, so a key press outside the alert is let
        // through.
        if (!widget || (widget != alert_ && !alert_->isAncestorOf(widget))) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        constexpr auto held = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
        if (key->key() != Qt::Key_Escape || (key->modifiers() & held)) return false;
        alert_->done(abortResponse);
        return true;
    }

private:
    QDialog* alert_;
};

constexpr const char* proceedName = "quitConfirmationProceed";

}  // namespace

bool proceedIfOpen() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() != QLatin1String("quitConfirmation") || !window->isVisible()) continue;
        // The button is looked up by the same string that make() gives the action as its id, so
        // the two must stay in step.
        if (auto* proceed = window->findChild<QAbstractButton*>(QLatin1String(proceedName))) {
            proceed->click();
            return true;
        }
    }
    return false;
}

ProductAlertWindow* make() {
    ProductInfoDialogConfiguration question{
        .id = "quit-confirmation",
        .title = L10n::text("确认退出？"),
        .message = L10n::text("当前主音量或部分应用已静音。退出后，静音保护将停止，原本静音的应用可能重新发出声音。是否继续退出？"),
        .actions = {{.id = proceedName, .title = L10n::text("继续退出")}},
        .dismissTitle = L10n::text("取消"),
        .recordsInteractions = false};
    // Return cancels: the safe answer is the default one.
    auto* alert = new ProductAlertWindow(std::move(question));
    alert->setObjectName(QStringLiteral("quitConfirmation"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    return alert;
}

std::function<std::function<void()>(std::function<void(bool)>)> presenter(QuickPanelDialogCoordinator& dialogs) {
    QPointer<QuickPanelDialogCoordinator> coordinator(&dialogs);
    return [coordinator](std::function<void(bool)> answer) -> std::function<void()> {
        ProductAlertWindow* alert = make();
        new EscapeMonitor(alert);
        // Shared by the finished handler and the returned function: whichever runs first sets it,
        // and the other then does nothing about the answer.
        auto takenAway = std::make_shared<bool>(false);
        QObject::connect(alert, &QDialog::finished, alert, [alert, answer, takenAway, coordinator](int result) {
            // Pairs with the begin() below and runs for every way the alert can finish, also when
            // it is taken away. The coordinator is held weakly, since it may be gone by then.
            if (coordinator) coordinator->end(QtDialogWindows::windowOf(alert));
            // Both the result and the chosen action must agree; Escape, the dismiss button or
            // abortResponse count as staying.
            const bool quit = result == QDialog::Accepted && alert->chosenAction() == proceedName;
            AppAnalytics::shared().interaction(
                quit ? AnalyticsControl::quitMutedConfirm : AnalyticsControl::quitMutedCancel,
                AnalyticsInteraction::click);
            if (*takenAway) return;
            *takenAway = true;
            answer(quit);
        });
        if (coordinator) coordinator->begin(QtDialogWindows::windowOf(alert));
        alert->open();
        alert->raise();
        alert->activateWindow();
        QPointer<ProductAlertWindow> guard(alert);
        // The flag is set before done(), because done() emits finished at once and the handler
        // would otherwise call answer. The alert deletes itself on close, hence the guarded
        // pointer.
        return [guard, takenAway] {
            if (*takenAway) return;
            *takenAway = true;
            if (guard) guard->done(abortResponse);
        };
    };
}

}  // namespace tessaly::QuitConfirmationAlert
