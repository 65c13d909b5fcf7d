/*
 * Follows the desktop's appearance through the settings portal on the session bus. The constructor
 * subscribes to changes and then asks for the starting values without waiting, so the defaults
 * hold until replies arrive. Replies and change signals meet in update(), which applies them to a
 * copy through apply() and emits changed() only if the result differs.
 */
#include "platform/desktop/appearance/PortalDesktopAppearance.h"

#include "foundation/Log.h"
#include "platform/desktop/portal/DesktopPortal.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace tessaly {
namespace {

const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString gnomeInterfaceGroup = QStringLiteral("org.gnome.desktop.interface");

// "Read" answers the value wrapped in one variant more than "SettingChanged" carries it.
QVariant unwrapped(QVariant value) {
    // A loop, so that a value is reached through any number of wrappings and both sources can
    // share apply().
    while (value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

std::optional<uint> unsignedValue(const QVariant& value) {
    if (value.userType() != QMetaType::UInt && value.userType() != QMetaType::Int) return std::nullopt;
    return value.toUInt();
}

}  // namespace

PortalDesktopAppearance::PortalDesktopAppearance(QDBusConnection bus, QObject* parent)
    : DesktopAppearance(parent), bus_(std::move(bus)) {
    if (!bus_.isConnected()) {
        Logger("DesktopAppearance").notice("No session bus; using the light appearance");
        return;
    }
    // The bus matches a signal to a slot by its parameters' type names, and QDBusVariant has a name
    // only once something registered it: a fresh process (the app) may not have yet.
    qRegisterMetaType<QDBusVariant>();
    // Subscribing comes before the reads, so that a change made while they are under way is not
    // missed. If it fails, the reads still go ahead.
    if (!bus_.connect(DesktopPortal::service, DesktopPortal::path, settingsInterface, QStringLiteral("SettingChanged"),
                      this, SLOT(settingChanged(QString, QString, QDBusVariant)))) {
        Logger("DesktopAppearance").error("Cannot follow the desktop portal's changes; its settings are read once");
    }
    read(appearanceGroup, QStringLiteral("color-scheme"));
    read(appearanceGroup, QStringLiteral("contrast"));
    read(appearanceGroup, QStringLiteral("reduced-motion"));
    read(gnomeInterfaceGroup, QStringLiteral("enable-animations"));
}

bool PortalDesktopAppearance::apply(Settings& settings, const QString& group, const QString& key,
                                    const QVariant& rawValue) {
    auto value = unwrapped(rawValue);
    if (group == appearanceGroup) {
        auto number = unsignedValue(value);
        // A value of an unexpected type is rejected here, so it leaves the settings as they were.
        if (!number) return false;
        if (key == QLatin1String("color-scheme")) {
            // Only 1 gives dark; 0, 2 and every other number give light.
            settings.colorScheme = *number == 1 ? ColorScheme::dark : ColorScheme::light;
        } else if (key == QLatin1String("contrast")) {
            settings.increasedContrast = *number == 1;
        } else if (key == QLatin1String("reduced-motion")) {
            settings.reduceMotion = *number == 1;
        } else {
            return false;
        }
        return true;
    }
    if (group == gnomeInterfaceGroup && key == QLatin1String("enable-animations")) {
        if (value.userType() != QMetaType::Bool) return false;
        // The meaning is reversed: enable-animations false turns reduceMotion on.
        settings.reduceMotion = !value.toBool();
        return true;
    }
    return false;
}

void PortalDesktopAppearance::read(const QString& group, const QString& key) {
    auto message = QDBusMessage::createMethodCall(DesktopPortal::service, DesktopPortal::path, settingsInterface, QStringLiteral("Read"));
    message << group << key;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, group, key](QDBusPendingCallWatcher* call) {
        QDBusPendingReply<QDBusVariant> reply = *call;
        // An error, such as a key the portal does not know, keeps the value held so far.
        if (!reply.isError()) update(group, key, reply.argumentAt(0));
        // The watcher is a child of this object, which would otherwise keep each finished one
        // until its own end.
        call->deleteLater();
    });
}

void PortalDesktopAppearance::settingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    update(group, key, value.variant());
}

void PortalDesktopAppearance::update(const QString& group, const QString& key, const QVariant& value) {
    // The portal's own reduced-motion setting, once seen, wins over the GNOME one.
    bool isGnomeAnimations = group == gnomeInterfaceGroup;
    if (isGnomeAnimations && portalReportsReducedMotion_) return;
    // apply() works on a copy, so the old settings remain for the comparison below.
    auto next = settings_;
    if (!apply(next, group, key, value)) return;
    // Set before the comparison, because a value that changes nothing counts as seen too. If
    // reduced-motion 0 arrives while reduceMotion is false, no signal follows, yet a later
    // enable-animations false is ignored. If the GNOME value came first and turned reduceMotion
    // on, the portal's 0 turns it off again.
    if (group == appearanceGroup && key == QLatin1String("reduced-motion")) portalReportsReducedMotion_ = true;
    if (next == settings_) return;
    // Stored before the signal, so that a listener calling settings() gets the new values.
    settings_ = next;
    Q_EMIT changed();
}

}  // namespace tessaly
