/*
 * Wraps Qt's tray icon as a status item: its activations become clicked() signals with a mouse
 * button, and symbol names become icons through StatusSymbolIcon.
 */
#include "shell/status/TrayStatusItem.h"

#include "shell/status/StatusSymbolIcon.h"

namespace tessaly {

TrayStatusItem::TrayStatusItem(QObject* parent) : StatusItem(parent) {
    connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        switch (reason) {
        case QSystemTrayIcon::Trigger:
        // A double click counts as another left click, so quick clicking is not lost.
        case QSystemTrayIcon::DoubleClick:
            Q_EMIT clicked(Qt::LeftButton);
            break;
        case QSystemTrayIcon::Context:
            Q_EMIT clicked(Qt::RightButton);
            break;
        case QSystemTrayIcon::MiddleClick:
            Q_EMIT clicked(Qt::MiddleButton);
            break;
        case QSystemTrayIcon::Unknown:
            break;
        }
    });
}

TrayStatusItem::~TrayStatusItem() { icon_.hide(); }

void TrayStatusItem::setSymbol(const std::string& name) { icon_.setIcon(StatusSymbolIcon::icon(name)); }

std::optional<QRect> TrayStatusItem::buttonGeometry() const {
    QRect geometry = icon_.geometry();
    // An empty rectangle means the platform gave no position; returning none keeps callers from
    // anchoring to it.
    if (geometry.isEmpty()) return std::nullopt;
    return geometry;
}

}  // namespace tessaly
