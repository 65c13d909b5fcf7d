#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QDBusServiceWatcher;

namespace tessaly {

// One device object of BlueZ, as its Device1 interface describes it.
struct BluezDevice {
    std::string path;
    std::string address;
    std::optional<std::string> name;
    bool paired = false;
    bool connected = false;
    std::optional<std::uint32_t> deviceClass;
    std::vector<std::string> uuids;
};

// A client of BlueZ (org.bluez) on the bus it is given (the system bus in the app, a private bus in
// tests): it reads the adapters and devices, follows their changes (signals only from org.bluez's
// owner), and opens and closes device connections. Main thread; completions and the changed()
// signal arrive on the main thread and are dropped once the client is gone.
class BluezClient final : public QObject {
    Q_OBJECT

public:
    static constexpr int connectionTimeoutMilliseconds = 10000;

    explicit BluezClient(QDBusConnection bus, QObject* parent = nullptr);
    ~BluezClient() override;

    // Reads every object of BlueZ anew; `done` runs once the answer (or its failure) is in.
    void reload(std::function<void()> done);

    std::vector<BluezDevice> devices() const;
    // Some adapter is powered (false without an adapter or without BlueZ).
    bool adapterPowered() const;
    // The bus refused this process access to BlueZ.
    bool accessDenied() const { return accessDenied_; }

    // Calls Device1.Connect or Disconnect on the known device with that address; `done` gets the
    // failure's D-Bus error name, or nothing on success. An address that is not six two-digit
    // hexadecimal groups, or that no known device has, fails with "org.bluez.Error.DoesNotExist"
    // without a call.
    void setConnected(const std::string& address, bool connected, std::function<void(std::optional<std::string>)> done);

    static bool isValidAddress(std::string_view address);

Q_SIGNALS:
    // Adapters, devices or their properties changed.
    void changed();

private Q_SLOTS:
    void interfacesAdded(const QDBusMessage& message);
    void interfacesRemoved(const QDBusMessage& message);
    void propertiesChanged(const QDBusMessage& message);

private:
    struct Object {
        std::map<QString, QVariantMap> interfaces;
    };
    void serviceVanished();

    QDBusConnection bus_;
    QDBusServiceWatcher* watcher_ = nullptr;
    std::map<QString, Object> objects_;
    bool accessDenied_ = false;
};

}  // namespace tessaly
