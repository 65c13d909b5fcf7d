#pragma once

#include <QIcon>

#include <optional>
#include <string>

namespace tessaly {

class Workspace;

// The icon the settings window shows for an application: the app's own picture for a few
// well-known identifiers (even when the application is installed), else the icon the workspace
// gives for the installed application, else nothing (the caller shows its own fallback). Nothing
// is cached: every call reads the picture or asks the workspace again.
std::optional<QIcon> settingsApplicationIcon(const std::string& bundleID, const Workspace& workspace);

// The resource of the app's own picture for `bundleID` (":/settings/SettingsAppIconSafari.png"),
// or nothing for an identifier outside the table.
std::optional<QString> settingsApplicationIconResource(const std::string& bundleID);

}  // namespace tessaly
