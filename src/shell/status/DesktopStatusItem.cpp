/*
 * Probes the desktop in order of preference and builds the matching status item; the probes run
 * afresh on each call, so a later call can give another kind. trayHostRuns() asks the same two
 * questions without building anything.
 */
#include "shell/status/DesktopStatusItem.h"

#include "shell/status/FallbackStatusWindow.h"
#include "shell/status/StatusNotifierStatusItem.h"
#include "shell/status/TrayStatusItem.h"

#include <QSystemTrayIcon>

namespace tessaly::DesktopStatusItem {

std::unique_ptr<StatusItem> make() {
    if (StatusNotifierStatusItem::watcherRuns()) return std::make_unique<StatusNotifierStatusItem>();
    if (QSystemTrayIcon::isSystemTrayAvailable()) return std::make_unique<TrayStatusItem>();
    return std::make_unique<FallbackStatusWindow>();
}

bool trayHostRuns() { return StatusNotifierStatusItem::watcherRuns() || QSystemTrayIcon::isSystemTrayAvailable(); }

}  // namespace tessaly::DesktopStatusItem
