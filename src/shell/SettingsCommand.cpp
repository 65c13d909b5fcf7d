/*
 * Ties an action with an application-wide shortcut to the settings window; the handler keeps the
 * window controller by reference, so it must outlive `host`.
 */
#include "shell/SettingsCommand.h"

#include "foundation/l10n/L10n.h"
#include "shell/WindowControllers.h"
#include "telemetry/core/AppAnalytics.h"

#include <QAction>
#include <QWidget>

namespace tessaly {

QAction* installSettingsCommand(QWidget& host, SettingsWindowController& settingsWindows) {
    auto* action = new QAction(L10n::qtext("设置") + QStringLiteral("…"), &host);
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    action->setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(action, &QAction::triggered, &host, [&settingsWindows] {
        AppAnalytics::shared().interaction(AnalyticsControl::appBodyButton1, AnalyticsInteraction::click);
        settingsWindows.show(false, std::nullopt);
    });
    // Being the parent only makes `host` the owner; the shortcut takes effect through the widget
    // the action is added to.
    host.addAction(action);
    return action;
}

}  // namespace tessaly
