#pragma once

class QAction;
class QWidget;

namespace tessaly {

class SettingsWindowController;

// The app-wide settings command, "设置…" on Ctrl+,: records its use, then opens or fronts the
// settings window. Active while any of the app's windows is; `host` owns it.
QAction* installSettingsCommand(QWidget& host, SettingsWindowController& settingsWindows);

}  // namespace tessaly
