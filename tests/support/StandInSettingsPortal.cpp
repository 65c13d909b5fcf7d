/*
 * Answers Read calls over the bus from a map of settings. A change is stored before it is
 * announced, so a client that reads back on the signal gets the new value.
 */
#include "support/StandInSettingsPortal.h"

namespace tessaly::test {
namespace {

const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");

}  // namespace

StandInSettingsPortal::StandInSettingsPortal(QDBusConnection bus) : bus_(std::move(bus)) {
    // The object is exported once the name is obtained; if either step fails, registered() reports
    // false.
    registered_ = bus_.registerService(QStringLiteral("org.freedesktop.portal.Desktop")) &&
                  bus_.registerObject(portalPath, this, QDBusConnection::ExportAllSlots);
}

void StandInSettingsPortal::preset(const QString& group, const QString& key, const QVariant& value) {
    values_[group + ' ' + key] = value;
}

void StandInSettingsPortal::set(const QString& group, const QString& key, const QVariant& value) {
    preset(group, key, value);
    auto signal = QDBusMessage::createSignal(portalPath, QStringLiteral("org.freedesktop.portal.Settings"),
                                             QStringLiteral("SettingChanged"));
    signal << group << key << QVariant::fromValue(QDBusVariant(value));
    bus_.send(signal);
}

QDBusVariant StandInSettingsPortal::Read(const QString& group, const QString& key, const QDBusMessage& message) {
    ++reads_;
    auto found = values_.find(group + ' ' + key);
    if (found == values_.end()) {
        // Keeps QtDBus from also sending the empty return value as a reply after the error.
        message.setDelayedReply(true);
        bus_.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                           QStringLiteral("no such setting")));
        return {};
    }
    // The inner variant is the extra layer; the outer one is the method's declared return type.
    return QDBusVariant(QVariant::fromValue(QDBusVariant(*found)));
}

}  // namespace tessaly::test
