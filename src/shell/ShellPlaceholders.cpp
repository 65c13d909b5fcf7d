/*
 * Paints a plain card carrying the app's display name, to sit in the quick panel, and builds the
 * settings action with its shortcut. The two share no state.
 */
#include "shell/ShellPlaceholders.h"
#include "foundation/Identity.h"

#include "foundation/l10n/L10n.h"
#include "shell/status/StatusBarController.h"
#include "shell/WindowControllers.h"
#include "telemetry/core/AppAnalytics.h"

#include <QAction>
#include <QPainter>

#include <algorithm>

namespace tessaly {

PlaceholderPanelContent::PlaceholderPanelContent(StatusPanelViewport& viewport, QWidget* parent)
    : QWidget(parent), viewport_(viewport) {
    setObjectName(QStringLiteral("panelPlaceholder"));
    // Makes the parent layout ask for sizeHint() again; without it the card would keep its height
    // after the limit moved.
    connect(&viewport_, &StatusPanelViewport::maximumHeightChanged, this, [this] { updateGeometry(); });
}

QSize PlaceholderPanelContent::sizeHint() const {
    // A limit of 180 gives 180, one of 600 gives 240. The cast cuts the fraction off, so the
    // height never exceeds the limit.
    const int height = std::min(preferredHeight, static_cast<int>(viewport_.maximumHeight()));
    return {static_cast<int>(StatusBarController::panelWidth), height};
}

void PlaceholderPanelContent::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(palette().color(QPalette::PlaceholderText));
    QFont font = painter.font();
    font.setPointSizeF(13);
    painter.setFont(font);
    painter.drawText(rect(), Qt::AlignCenter, QString::fromUtf8(identity::displayName));
}

QAction* installSettingsCommand(QWidget& host, SettingsWindowController& settingsWindows) {
    auto* action = new QAction(L10n::qtext("设置") + QStringLiteral("…"), &host);
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // The default context would answer the shortcut only in the host's own window.
    action->setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(action, &QAction::triggered, &host, [&settingsWindows] {
        AppAnalytics::shared().interaction(AnalyticsControl::appBodyButton1, AnalyticsInteraction::click);
        // These arguments leave the navigation's browser guide and tabs request as they are.
        settingsWindows.show(false, std::nullopt);
    });
    host.addAction(action);
    return action;
}

}  // namespace tessaly
