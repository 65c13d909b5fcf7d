/*
 * Builds the function that asks for confirmation before quitting. Each call creates a message box
 * that deletes itself on close, registers it with the dialog coordinator and returns a function to
 * withdraw it. One shared flag links the two ways out, so the answer is given at most once.
 */
#include "shell/QuitConfirmationAlert.h"

#include "foundation/l10n/L10n.h"
#include "panel/core/QuickPanelDialogCoordinator.h"
#include "panel/core/QtDialogWindows.h"
#include "telemetry/core/AppAnalytics.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWindow>

namespace tessaly::QuitConfirmationAlert {

std::function<std::function<void()>(std::function<void(bool)>)> presenter(QuickPanelDialogCoordinator& dialogs) {
    // The returned function may outlive the coordinator; the guarded pointer then turns null and
    // its calls are skipped.
    QPointer<QuickPanelDialogCoordinator> coordinator(&dialogs);
    return [coordinator](std::function<void(bool)> answer) -> std::function<void()> {
        auto* alert = new QMessageBox(QMessageBox::Warning, L10n::qtext("确认退出？"),
                                      L10n::qtext("确认退出？"));
        alert->setObjectName(QStringLiteral("quitConfirmation"));
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setInformativeText(
            L10n::qtext("当前主音量或部分应用已静音。退出后，静音保护将停止，原本静音的应用可能重新发出声音。是否继续退出？"));
        QPushButton* cancel = alert->addButton(L10n::qtext("取消"), QMessageBox::RejectRole);
        QPushButton* proceed = alert->addButton(L10n::qtext("继续退出"), QMessageBox::AcceptRole);
        // An auto-default button becomes the default when focused, and Return would then confirm
        // the quit.
        proceed->setAutoDefault(false);
        alert->setDefaultButton(cancel);
        alert->setEscapeButton(cancel);
        auto answered = std::make_shared<bool>(false);
        QObject::connect(alert, &QMessageBox::finished, alert, [alert, proceed, answer, answered, coordinator] {
            // Stands before the flag check so that a withdrawn alert is also signed off.
            if (coordinator) coordinator->end(QtDialogWindows::windowOf(alert));
            if (*answered) return;
            *answered = true;
            // Every other way of closing counts as cancel.
            const bool quit = alert->clickedButton() == proceed;
            AppAnalytics::shared().interaction(
                quit ? AnalyticsControl::quitMutedConfirm : AnalyticsControl::quitMutedCancel, AnalyticsInteraction::click);
            answer(quit);
        });
        if (coordinator) coordinator->begin(QtDialogWindows::windowOf(alert));
        alert->open();
        alert->raise();
        alert->activateWindow();
        QPointer<QMessageBox> guard(alert);
        // The flag is set before close(), whose finished signal would otherwise deliver a cancel.
        return [guard, answered] {
            *answered = true;
            if (guard) guard->close();
        };
    };
}

}  // namespace tessaly::QuitConfirmationAlert
