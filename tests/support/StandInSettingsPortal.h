#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

namespace tessaly::test {

// The desktop portal's settings service ("org.freedesktop.portal.Settings" on
// "org.freedesktop.portal.Desktop") as a desktop offers it, registered on `bus`: Read answers a
// set value wrapped in one variant more than SettingChanged carries it, and NotFound for others.
// `set` changes a value and announces it as the portal does. Main thread.
class StandInSettingsPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    explicit StandInSettingsPortal(QDBusConnection bus);
    // Whether the service and its object are on the bus.
    bool registered() const { return registered_; }

    void set(const QString& group, const QString& key, const QVariant& value);
    // Sets a value without announcing it (the portal's state before anyone reads it).
    void preset(const QString& group, const QString& key, const QVariant& value);
    int reads() const { return reads_; }

public Q_SLOTS:
    QDBusVariant Read(const QString& group, const QString& key, const QDBusMessage& message);

private:
    QDBusConnection bus_;
    QMap<QString, QVariant> values_;  // "group key" -> value
    bool registered_ = false;
    int reads_ = 0;
};

}  // namespace tessaly::test
