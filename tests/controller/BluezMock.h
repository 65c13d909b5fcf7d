#pragma once

// A mock BlueZ (python3-dbusmock's bluez5 template) on a private bus daemon of its own, both
// ended with the object. Waits are bounded and driven by events, never fixed sleeps.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryFile>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace tessaly::test {

// Runs the event loop between checks, so signals and replies can arrive while waiting. The
// condition is evaluated repeatedly and should have no side effects; false means the time ran out.
inline bool waitFor(const std::function<bool()>& condition, int milliseconds = 30000) {
    return QTest::qWaitFor(condition, milliseconds);
}

class BluezMock {
public:
    // `refuseReading`: the bus's policy refuses everyone BlueZ's object list, as a system bus does
    // for a process it does not trust.
    explicit BluezMock(bool refuseReading = false) {
        config_.open();
        config_.write(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
)");
        // The last matching rule wins on D-Bus, so this denial must follow the general allows. It
        // covers a single interface, which leaves calls to org.bluez.Mock working.
        if (refuseReading) {
            config_.write(R"(    <deny send_destination="org.bluez" send_interface="org.freedesktop.DBus.ObjectManager"/>
)");
        }
        config_.write("  </policy>\n</busconfig>\n");
        // The daemon is another process and reads the file from disk, so buffered text must be
        // written out first.
        config_.flush();
        // Without --nofork the daemon would detach, and killing daemon_ would no longer end it.
        daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config_.fileName(),
                                                      QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        // On failure bus_ stays null, which busReady() reports as false; bus() and the calls below
        // must not be used then.
        if (!daemon_.waitForStarted(30000) || !daemon_.waitForReadyRead(30000)) return;
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        // Qt hands back an existing connection for a name already in use, so each live object
        // needs its own.
        connectionName_ = QStringLiteral("bluez-mock-%1").arg(reinterpret_cast<quintptr>(this));
        bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, connectionName_));
    }
    ~BluezMock() {
        stopBluez();
        // Our handle is dropped before the named connection is closed, and the daemon goes last
        // because both depend on it.
        bus_.reset();
        QDBusConnection::disconnectFromBus(connectionName_);
        daemon_.kill();
        daemon_.waitForFinished(10000);
    }

    bool busReady() const { return bus_ && bus_->isConnected(); }
    QDBusConnection& bus() { return *bus_; }

    // Starts the mock and waits (bounded) until it owns org.bluez.
    bool startBluez() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The template serves on the system bus; this variable makes the private daemon that bus
        // for the child process alone.
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address_);
        mock_.setProcessEnvironment(environment);
        mock_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mock_.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"), QStringLiteral("bluez5")});
        return mock_.waitForStarted(30000) &&
               waitFor([&] { return bus_->interface()->isServiceRegistered(QStringLiteral("org.bluez")).value(); });
    }
    // Leaves the bus running, so a test can make org.bluez vanish while its connection stays up.
    void stopBluez() {
        if (mock_.state() == QProcess::NotRunning) return;
        mock_.terminate();
        if (!mock_.waitForFinished(10000)) mock_.kill();
    }

    // org.bluez.Mock on "/": AddAdapter, AddDevice, PairDevice, ConnectDevice...
    QDBusMessage mock(const QString& method, const QVariantList& arguments) {
        QDBusInterface bluez(QStringLiteral("org.bluez"), QStringLiteral("/"), QStringLiteral("org.bluez.Mock"), *bus_);
        // Blocks without running the event loop: signals caused by the call reach slots later, for
        // instance during waitFor(). An error fails the test but does not end it.
        QDBusMessage reply = bluez.callWithArgumentList(QDBus::Block, method, arguments);
        EXPECT_NE(reply.type(), QDBusMessage::ErrorMessage) << method.toStdString() << ": " << reply.errorMessage().toStdString();
        return reply;
    }
    // dbusmock's own interface on one object: UpdateProperties, GetMethodCalls.
    QDBusMessage objectMock(const QString& path, const QString& method, const QVariantList& arguments) {
        QDBusInterface object(QStringLiteral("org.bluez"), path, QStringLiteral("org.freedesktop.DBus.Mock"), *bus_);
        QDBusMessage reply = object.callWithArgumentList(QDBus::Block, method, arguments);
        EXPECT_NE(reply.type(), QDBusMessage::ErrorMessage) << method.toStdString() << ": " << reply.errorMessage().toStdString();
        return reply;
    }

    // Only the address is upper-cased, not the prefix: "0a:1b" gives /org/bluez/hci0/dev_0A_1B.
    static QString devicePath(const QString& address) {
        return QStringLiteral("/org/bluez/hci0/dev_") + QString(address).replace(QLatin1Char(':'), QLatin1Char('_')).toUpper();
    }
    // A paired device of class `deviceClass`. The template files the class only in the signal it
    // sends, so it is also set on the object, as the real stack keeps it.
    void addPairedDevice(const QString& address, const QString& name, uint deviceClass) {
        // Adapter hci0 must have been added through mock() beforehand.
        mock(QStringLiteral("AddDevice"), {QStringLiteral("hci0"), address, name});
        mock(QStringLiteral("PairDevice"), {QStringLiteral("hci0"), address, static_cast<int>(deviceClass)});
        objectMock(devicePath(address), QStringLiteral("UpdateProperties"),
                   {QStringLiteral("org.bluez.Device1"), QVariantMap{{QStringLiteral("Class"), QVariant::fromValue(deviceClass)}}});
    }
    int methodCalls(const QString& path, const QString& method) {
        const QDBusMessage reply = objectMock(path, QStringLiteral("GetMethodCalls"), {method});
        if (reply.arguments().isEmpty()) return -1;
        // Must be const: that selects QDBusArgument's reading overloads, while a non-const
        // beginStructure() would start writing.
        const QDBusArgument calls = reply.arguments().first().value<QDBusArgument>();
        int count = 0;
        calls.beginArray();
        while (!calls.atEnd()) {
            calls.beginStructure();
            // Both fields are extracted in order, though unused, to move the stream on to the next
            // entry.
            qulonglong time = 0;
            calls >> time;
            QVariantList arguments;
            calls >> arguments;
            calls.endStructure();
            ++count;
        }
        calls.endArray();
        return count;
    }

private:
    QTemporaryFile config_;
    QProcess daemon_;
    QProcess mock_;
    QString address_;
    QString connectionName_;
    std::unique_ptr<QDBusConnection> bus_;
};

}  // namespace tessaly::test
