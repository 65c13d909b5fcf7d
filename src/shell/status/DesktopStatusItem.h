#pragma once

#include "shell/status/StatusItem.h"

#include <memory>

namespace tessaly {

// The status item the desktop can host now: a StatusNotifierItem where a watcher runs, a Qt tray
// icon where another tray is (XEmbed), else the stand-in window. Main thread only.
namespace DesktopStatusItem {
std::unique_ptr<StatusItem> make();
// Whether a tray host of either kind runs.
bool trayHostRuns();
}  // namespace DesktopStatusItem

}  // namespace tessaly
