/*
 * Keeps a local copy of BlueZ's object tree and answers questions from that copy, without a bus
 * call. reload() replaces the copy with a full snapshot, and the three signal handlers then patch
 * it, each emitting changed() after an update. The constructor only subscribes, so the owner has
 * to call reload() once to see objects that exist already; a later start of the service triggers
 * one by itself. setConnected() takes the device's path from the copy, and the new connection
 * state comes back through PropertiesChanged, not through its completion.
 */
#include "platform/bluetooth/BluezClient.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QStringList>

#include <algorithm>
#include <cctype>

namespace tessaly {
namespace {

const QString service = QStringLiteral("org.bluez");
const QString objectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString adapterInterface = QStringLiteral("org.bluez.Adapter1");
const QString deviceInterface = QStringLiteral("org.bluez.Device1");

using InterfaceMap = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, InterfaceMap>;

// Qt can read these nested maps out of a reply only once their types are registered, so this has
// to run before the first GetManagedObjects answer is decoded. The static makes repeated calls,
// one per client, harmless.
void registerTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<InterfaceMap>();
        qDBusRegisterMetaType<ManagedObjects>();
        return true;
    }();
    (void)registered;
}

// A property value as sent: nested containers arrive as D-Bus arguments still to be read.
QStringList stringList(const QVariant& value) {
    if (value.canConvert<QDBusArgument>()) {
        QStringList list;
        value.value<QDBusArgument>() >> list;
        return list;
    }
    return value.toStringList();
}

// Like stringList, this accepts both a still packed D-Bus argument and a value Qt has already
// unpacked. A variant of another type gives an empty map.
QVariantMap variantMap(const QVariant& value) {
    if (value.canConvert<QDBusArgument>()) {
        QVariantMap map;
        value.value<QDBusArgument>() >> map;
        return map;
    }
    return value.toMap();
}

}  // namespace

BluezClient::BluezClient(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {
    registerTypes();
    // The empty path subscribes to the signal from every object of the service, which
    // PropertiesChanged needs because each device emits its own. SLOT() looks the handlers up by
    // text at run time, so renaming one or changing its parameter still compiles but the
    // connection fails.
    bus_.connect(service, QString(), objectManager, QStringLiteral("InterfacesAdded"), this,
                 SLOT(interfacesAdded(QDBusMessage)));
    bus_.connect(service, QString(), objectManager, QStringLiteral("InterfacesRemoved"), this,
                 SLOT(interfacesRemoved(QDBusMessage)));
    bus_.connect(service, QString(), properties, QStringLiteral("PropertiesChanged"), this,
                 SLOT(propertiesChanged(QDBusMessage)));
    // When the service goes, its objects are dropped at once; when it comes back, a full reload is
    // needed because its earlier objects and paths may no longer hold.
    watcher_ = new QDBusServiceWatcher(service, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher_, &QDBusServiceWatcher::serviceUnregistered, this, [this] { serviceVanished(); });
    connect(watcher_, &QDBusServiceWatcher::serviceRegistered, this, [this] { reload([] {}); });
}

BluezClient::~BluezClient() = default;

// Seventeen characters are six digit pairs and five colons: the colons sit at indexes 2, 5, 8, 11
// and 14, where i % 3 is 2. "AA:BB:CC:DD:EE:FF" passes in either case, while the same text with
// dashes fails.
bool BluezClient::isValidAddress(std::string_view address) {
    if (address.size() != 17) return false;
    for (std::size_t i = 0; i < address.size(); ++i) {
        const bool separator = i % 3 == 2;
        if (separator ? address[i] != ':' : !std::isxdigit(static_cast<unsigned char>(address[i]))) return false;
    }
    return true;
}

// The old objects stay readable until the answer arrives. `done` is called without a check, so it
// must hold a function; a caller with nothing to do passes an empty lambda.
void BluezClient::reload(std::function<void()> done) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/"), objectManager,
                                                       QStringLiteral("GetManagedObjects"));
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    // Using `this` as the context drops the callback, and `done` with it, when the client is
    // destroyed first.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, done = std::move(done)](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                QDBusPendingReply<ManagedObjects> reply = *finished;
                if (reply.isError()) {
                    accessDenied_ = reply.error().type() == QDBusError::AccessDenied;
                    // A failed read leaves no objects rather than outdated ones, so devices() is
                    // then empty and adapterPowered() is false.
                    objects_.clear();
                } else {
                    accessDenied_ = false;
                    objects_.clear();
                    const ManagedObjects managed = reply.value();
                    for (auto object = managed.begin(); object != managed.end(); ++object) {
                        Object& stored = objects_[object.key().path()];
                        for (auto interface = object.value().begin(); interface != object.value().end(); ++interface) {
                            stored.interfaces[interface.key()] = interface.value();
                        }
                    }
                }
                // Listeners of changed() run before `done`, and both already see the new objects.
                Q_EMIT changed();
                done();
            });
}

// Builds fresh copies in order of object path. A missing Paired or Connected reads as false, while
// a missing Name or Class stays unset so that callers can tell it from an empty or zero value.
// UUIDs are lower-cased here, so compare them with lower-case text.
std::vector<BluezDevice> BluezClient::devices() const {
    std::vector<BluezDevice> devices;
    for (const auto& [path, object] : objects_) {
        const auto found = object.interfaces.find(deviceInterface);
        if (found == object.interfaces.end()) continue;
        const QVariantMap& values = found->second;
        BluezDevice device;
        device.path = path.toStdString();
        device.address = values.value(QStringLiteral("Address")).toString().toStdString();
        if (values.contains(QStringLiteral("Name"))) device.name = values.value(QStringLiteral("Name")).toString().toStdString();
        device.paired = values.value(QStringLiteral("Paired")).toBool();
        device.connected = values.value(QStringLiteral("Connected")).toBool();
        if (values.contains(QStringLiteral("Class"))) device.deviceClass = values.value(QStringLiteral("Class")).toUInt();
        for (const QString& uuid : stringList(values.value(QStringLiteral("UUIDs")))) device.uuids.push_back(uuid.toLower().toStdString());
        devices.push_back(std::move(device));
    }
    return devices;
}

// Device objects have no Adapter1 interface and are passed over. One powered adapter among several
// is enough.
bool BluezClient::adapterPowered() const {
    return std::any_of(objects_.begin(), objects_.end(), [](const auto& entry) {
        const auto found = entry.second.interfaces.find(adapterInterface);
        return found != entry.second.interfaces.end() && found->second.value(QStringLiteral("Powered")).toBool();
    });
}

void BluezClient::setConnected(const std::string& address, bool connected,
                               std::function<void(std::optional<std::string>)> done) {
    std::optional<QString> path;
    if (isValidAddress(address)) {
        for (const BluezDevice& device : devices()) {
            // Letter case is ignored, so "aa:bb:cc:dd:ee:ff" finds "AA:BB:CC:DD:EE:FF". The loop
            // does not stop at a match: if two adapters know the same address, the device with the
            // later path is used.
            if (QString::fromStdString(device.address).compare(QString::fromStdString(address), Qt::CaseInsensitive) == 0) {
                path = QString::fromStdString(device.path);
            }
        }
    }
    if (!path) {
        // Here `done` runs before setConnected() returns; after a real call it runs later from the
        // event loop. Callers must cope with both.
        done(std::string("org.bluez.Error.DoesNotExist"));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, *path, deviceInterface,
                                                       connected ? QStringLiteral("Connect") : QStringLiteral("Disconnect"));
    // A call without an answer within connectionTimeoutMilliseconds finishes as an error, so
    // `done` then gets an error name too.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, connectionTimeoutMilliseconds), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [done = std::move(done)](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<> reply = *finished;
        if (reply.isError()) done(reply.error().name().toStdString());
        else done(std::nullopt);
    });
}

void BluezClient::interfacesAdded(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2) return;
    const QString path = arguments[0].value<QDBusObjectPath>().path();
    InterfaceMap added;
    arguments[1].value<QDBusArgument>() >> added;
    // Creates the entry for a new path, or extends a known object. An interface that is sent again
    // has its properties replaced as a whole, not merged.
    Object& object = objects_[path];
    for (auto interface = added.begin(); interface != added.end(); ++interface) {
        object.interfaces[interface.key()] = interface.value();
    }
    Q_EMIT changed();
}

void BluezClient::interfacesRemoved(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2) return;
    const QString path = arguments[0].value<QDBusObjectPath>().path();
    const auto object = objects_.find(path);
    if (object == objects_.end()) return;
    for (const QString& interface : stringList(arguments[1])) object->second.interfaces.erase(interface);
    // An object goes only with its last interface. Until then it stays stored, but devices() skips
    // it as soon as Device1 is gone.
    if (object->second.interfaces.empty()) objects_.erase(object);
    Q_EMIT changed();
}

void BluezClient::propertiesChanged(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2) return;
    // The signal comes from the changed object itself, so its path is in the message header, not
    // in the arguments. Updates for an unknown object or interface are ignored, since a few
    // changed values would make an incomplete entry.
    const auto object = objects_.find(message.path());
    if (object == objects_.end()) return;
    const auto interface = object->second.interfaces.find(arguments[0].toString());
    if (interface == object->second.interfaces.end()) return;
    const QVariantMap changedValues = variantMap(arguments[1]);
    for (auto value = changedValues.begin(); value != changedValues.end(); ++value) {
        interface->second[value.key()] = value.value();
    }
    if (arguments.size() >= 3) {
        // The third argument names properties that changed without their new value being sent.
        // Removing them makes them read as missing instead of outdated.
        for (const QString& removed : stringList(arguments[2])) interface->second.remove(removed);
    }
    Q_EMIT changed();
}

void BluezClient::serviceVanished() {
    objects_.clear();
    Q_EMIT changed();
}

}  // namespace tessaly
