/*
 * Resolves a bundle identifier to an icon in two steps: first a fixed table that leads to a
 * built-in picture, then the icon file named by the workspace. A step that yields nothing usable
 * falls through to the next, and the result is empty when both do.
 */
#include "settings/kit/SettingsApplicationIcon.h"

#include "platform/desktop/workspace/Workspace.h"

#include <QImage>
#include <QPixmap>

#include <array>
#include <string_view>
#include <utility>

namespace tessaly {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> ownPictures{{
    {"com.apple.Music", "SettingsAppIconMusic"},
    {"com.spotify.client", "SettingsAppIconSpotify"},
    {"com.apple.Safari", "SettingsAppIconSafari"},
    {"com.google.Chrome", "SettingsAppIconChrome"},
    {"com.microsoft.edgemac", "SettingsAppIconEdge"},
}};

}  // namespace

// The match is exact and case-sensitive. Only the path is composed here; whether the picture
// exists shows when the caller loads it.
std::optional<QString> settingsApplicationIconResource(const std::string& bundleID) {
    for (const auto& [identifier, resource] : ownPictures) {
        if (identifier == bundleID) {
            return QStringLiteral(":/settings/") + QString::fromLatin1(resource.data(), qsizetype(resource.size())) +
                   QStringLiteral(".png");
        }
    }
    return std::nullopt;
}

std::optional<QIcon> settingsApplicationIcon(const std::string& bundleID, const Workspace& workspace) {
    if (auto resource = settingsApplicationIconResource(bundleID)) {
        // A missing or undecodable picture is no error: the installed application's icon follows.
        QImage picture(*resource);
        // QImage decodes on construction, so a failed load is already known here, before an icon
        // is made from it.
        if (!picture.isNull()) return QIcon(QPixmap::fromImage(picture));
    }
    if (auto location = workspace.urlForApplication(bundleID)) {
        if (auto icon = workspace.iconForFile(*location)) {
            QIcon loaded(QString::fromStdString(icon->path()));
            if (!loaded.isNull()) return loaded;
        }
    }
    return std::nullopt;
}

}  // namespace tessaly
