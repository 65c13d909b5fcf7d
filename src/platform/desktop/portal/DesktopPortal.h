#pragma once

#include <QString>

// Where the XDG desktop portal answers on the session bus: its name and its one object.
namespace tessaly::DesktopPortal {

inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");

}  // namespace tessaly::DesktopPortal
