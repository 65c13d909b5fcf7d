/*
 * Turns a symbol name into an icon by trying the desktop theme first and the drawing in the app's
 * resources second.
 */
#include "shell/status/StatusSymbolIcon.h"

#include <QFile>

namespace tessaly::StatusSymbolIcon {

QString themeName(const std::string& symbolName) {
    if (symbolName == "speaker.slash.fill") return "audio-volume-muted-symbolic";
    if (symbolName == "speaker.wave.1.fill") return "audio-volume-low-symbolic";
    if (symbolName == "speaker.wave.2.fill") return "audio-volume-medium-symbolic";
    if (symbolName == "speaker.wave.3.fill") return "audio-volume-high-symbolic";
    return {};
}

QIcon icon(const std::string& symbolName) {
    const QString theme = themeName(symbolName);
    if (theme.isEmpty()) return {};
    if (QIcon::hasThemeIcon(theme)) return QIcon::fromTheme(theme);
    // QIcon does not load a file until it is needed, so the existence check is what turns a
    // missing drawing into a null icon.
    const QString shipped = ":/shell/" + QString::fromStdString(symbolName) + ".svg";
    return QFile::exists(shipped) ? QIcon(shipped) : QIcon();
}

QIcon applicationIcon() { return QIcon(":/shell/tessaly.svg"); }

}  // namespace tessaly::StatusSymbolIcon
