#include "shell/quit/QuitConfirmationAlert.h"

#include "foundation/l10n/L10n.h"
#include "panel/core/QuickPanelDialogCoordinator.h"
#include "panel/core/QtDialogWindows.h"
#include "telemetry/core/AppAnalytics.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWindow>

namespace tessaly::QuitConfirmationAlert {

namespace {

// Escape without Shift, Control, Alt or Meta ends the alert as a cancel wherever the focus is in
// it; with a modifier the key goes on to the alert's own handling.
class EscapeMonitor : public QObject {
public:
    explicit EscapeMonitor(QMessageBox* alert) : QObject(alert), alert_(alert) { qApp->installEventFilter(this); }
    ~EscapeMonitor() override {
        if (qApp) qApp->removeEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || (widget != alert_ && !alert_->isAncestorOf(widget))) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        constexpr auto held = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
        if (key->key() != Qt::Key_Escape || (key->modifiers() & held)) return false;
        alert_->done(abortResponse);
        return true;
    }

private:
    QMessageBox* alert_;
};

constexpr const char* proceedName = "quitConfirmationProceed";

}  // namespace

bool proceedIfOpen() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() != QLatin1String("quitConfirmation") || !window->isVisible()) continue;
        if (auto* proceed = window->findChild<QPushButton*>(QLatin1String(proceedName))) {
            proceed->click();
            return true;
        }
    }
    return false;
}

QMessageBox* make() {
    auto* alert = new QMessageBox(QMessageBox::Warning, L10n::qtext("确认退出？"), L10n::qtext("确认退出？"));
    alert->setObjectName(QStringLiteral("quitConfirmation"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setInformativeText(
        L10n::qtext("当前主音量或部分应用已静音。退出后，静音保护将停止，原本静音的应用可能重新发出声音。是否继续退出？"));
    QPushButton* cancel = alert->addButton(L10n::qtext("取消"), QMessageBox::RejectRole);
    QPushButton* proceed = alert->addButton(L10n::qtext("继续退出"), QMessageBox::AcceptRole);
    proceed->setObjectName(QLatin1String(proceedName));
    proceed->setAutoDefault(false);
    proceed->setShortcut(QKeySequence());
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    return alert;
}

std::function<std::function<void()>(std::function<void(bool)>)> presenter(QuickPanelDialogCoordinator& dialogs) {
    QPointer<QuickPanelDialogCoordinator> coordinator(&dialogs);
    return [coordinator](std::function<void(bool)> answer) -> std::function<void()> {
        QMessageBox* alert = make();
        auto* proceed = alert->findChild<QPushButton*>(QLatin1String(proceedName));
        new EscapeMonitor(alert);
        auto takenAway = std::make_shared<bool>(false);
        QObject::connect(alert, &QMessageBox::finished, alert,
                         [alert, proceed, answer, takenAway, coordinator](int result) {
                             if (coordinator) coordinator->end(QtDialogWindows::windowOf(alert));
                             const bool quit = result != abortResponse && alert->clickedButton() == proceed;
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
        QPointer<QMessageBox> guard(alert);
        return [guard, takenAway] {
            if (*takenAway) return;
            *takenAway = true;
            if (guard) guard->done(abortResponse);
        };
    };
}

}  // namespace tessaly::QuitConfirmationAlert
