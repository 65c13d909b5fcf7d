#pragma once

#include <QIcon>

#include <string>

namespace tessaly {

// The status symbols as icons: the desktop theme's "audio-volume-*-symbolic" icon for the symbol
// where the theme has one, else the app's own drawing. A null icon for an unknown name.
namespace StatusSymbolIcon {
QIcon icon(const std::string& symbolName);
// The theme icon name standing for a symbol; empty for an unknown one.
QString themeName(const std::string& symbolName);
// The app's own icon.
QIcon applicationIcon();
}  // namespace StatusSymbolIcon

}  // namespace tessaly
