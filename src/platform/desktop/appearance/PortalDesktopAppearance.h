#pragma once

#include "platform/desktop/appearance/DesktopAppearance.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QString>
#include <QVariant>

namespace tessaly {

// The desktop's appearance from the XDG desktop portal's settings over the session bus:
// "org.freedesktop.appearance" "color-scheme" (1 = prefers dark), "contrast" (1 = high) and
// "reduced-motion" (1 = reduced), with GNOME's "enable-animations" where the portal has no
// reduced-motion setting. Without a portal everything stays at its default (light, full motion).
//
// The settings are read asynchronously at construction, so the main thread never waits on the
// bus; `changed()` follows when the answers arrive and whenever the portal reports a change.
class PortalDesktopAppearance final : public DesktopAppearance {
    Q_OBJECT
public:
    explicit PortalDesktopAppearance(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    Settings settings() const override { return settings_; }

    // Applies one portal setting to `settings`; false when the setting is not one this class
    // follows or its value has the wrong type.
    static bool apply(Settings& settings, const QString& group, const QString& key, const QVariant& value);

private Q_SLOTS:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void read(const QString& group, const QString& key);
    void update(const QString& group, const QString& key, const QVariant& value);

    QDBusConnection bus_;
    Settings settings_;
    bool portalReportsReducedMotion_ = false;
};

}  // namespace tessaly
