// The tray icon as a StatusNotifierItem host sees it: on a display of its own (Xvfb) and a private
// session bus where the test plays the StatusNotifierWatcher.

#include "support/TestSupport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace tessaly {
namespace {

// The watcher a tray host provides: items register here; a host is said to be registered.
class FakeStatusNotifierWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)

public:
    // Constant true, so an item that asks whether a tray host exists is told yes from its first
    // question, and no host process has to be started.
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList registeredItems() const { return items; }
    QStringList items;
    QString lastSender;

public Q_SLOTS:
    // QtDBus fills a trailing QDBusMessage parameter itself, so callers on the bus see a method
    // that takes one string. The sender's unique name is kept because `service` is whatever text
    // the item chose to pass, while callItem() and itemProperty() need an address that reaches the
    // registering process.
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
        items << service;
        lastSender = message.service();
    }
    void RegisterStatusNotifierHost(const QString&) {}

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierHostRegistered();
};

// One "panel …" line of the probe, with the numbers in the order it prints them: the panel's
// content frame, then the origin and width of the screen's available area. The units are Qt's
// logical pixels, so a 1280 pixel wide screen at scale 2 reports 640.
struct PanelReport {
    bool shown = false;
    int x = 0, y = 0, width = 0, height = 0, screenX = 0, screenY = 0, screenWidth = 0;
};

class TrayIcon : public ::testing::Test {
protected:
    // Brings up display, bus and watcher, but not the probe: each test calls startProbe() itself,
    // since the scale must be in the environment before the process starts. The watcher's object
    // is registered before its service name, so a client that sees the name can already call the
    // object.
    void SetUp() override {
        // With -displayfd 1 the server picks a free display number and writes it to its standard
        // output once it accepts clients. Waiting for that output is therefore also the wait for
        // readiness, and parallel runs do not fight over a number.
        display.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"});
        // A skip returns from SetUp() and the test body is not run, but TearDown() still is, so it
        // has to cope with a half-built fixture.
        if (!display.waitForStarted(10000) || !display.waitForReadyRead(20000)) GTEST_SKIP() << "Xvfb did not start";
        // The server writes the bare number and a newline: "99\n" becomes ":99".
        displayName = ":" + QString::fromUtf8(display.readLine()).trimmed();
        if (bus.address().isEmpty()) GTEST_SKIP() << "dbus-daemon did not start";
        connection = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus.address(), "tray-test"));
        ASSERT_TRUE(connection->isConnected());
        ASSERT_TRUE(connection->registerObject("/StatusNotifierWatcher", &watcher,
                                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties |
                                                   QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(connection->registerService("org.kde.StatusNotifierWatcher"));
    }

    void TearDown() override {
        // The probe goes first, while its display and bus still exist. The connection is still
        // null when SetUp() skipped before making it.
        if (probe.state() != QProcess::NotRunning) {
            probe.kill();
            probe.waitForFinished();
        }
        if (connection) QDBusConnection::disconnectFromBus("tray-test");
        display.terminate();
        display.waitForFinished();
    }

    // `scale`: Qt's scale factor, the desktop's setting on a screen of many pixels.
    void startProbe(const QString& scale = "1") {
        // Starts from the real environment, so libraries and paths still resolve, and overrides
        // what ties a process to the user's desktop.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_SCALE_FACTOR", scale);
        environment.insert("DISPLAY", displayName);
        environment.insert("QT_QPA_PLATFORM", "xcb");
        // Without this address the probe would register with the watcher of the session that runs
        // the tests, and `watcher` would stay empty.
        environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        environment.remove("WAYLAND_DISPLAY");
        environment.remove("XDG_SESSION_TYPE");
        // Sockets that the user's session keeps in its runtime directory are not found in this
        // temporary one.
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(home.path().string()));
        probe.setProcessEnvironment(environment);
        // Standard output is parsed by nextReport(), so error text must not mix into it. It stays
        // apart and is read only for failure messages.
        probe.setProcessChannelMode(QProcess::SeparateChannels);
        probe.start(TESSALY_TRAY_PROBE, {});
        ASSERT_TRUE(probe.waitForStarted(10000));
    }

    // The next panel report of the probe, waiting on its output.
    std::optional<PanelReport> nextReport() {
        // Output arrives in arbitrary pieces, so the wait ends only when a "panel " line has its
        // newline too; a number cut in half would otherwise be parsed as a smaller one. Other
        // lines, such as "probe ready", are passed over by the search.
        bool found = test::runEventLoopUntil(
            [&] {
                output += probe.readAllStandardOutput().toStdString();
                return output.find("panel ", consumed) != std::string::npos &&
                       output.find('\n', output.find("panel ", consumed)) != std::string::npos;
            },
            30000);
        if (!found) return std::nullopt;
        const auto start = output.find("panel ", consumed);
        const auto end = output.find('\n', start);
        std::istringstream line(output.substr(start, end - start));
        // Moves past the newline, so the next call starts at the following report. `output` itself
        // keeps everything for the failure messages.
        consumed = end + 1;
        std::string word, state;
        PanelReport report;
        // "panel shown 440 6 400 300 0 0 1280" gives x 440 and width 400, so a centre of 640 on a
        // screen 1280 wide.
        line >> word >> state >> report.x >> report.y >> report.width >> report.height >> report.screenX >>
            report.screenY >> report.screenWidth;
        report.shown = state == "shown";
        return report;
    }

    // A host's call, at the point (x, y) of the screen ((0, 0): the host knows none).
    void callItem(const char* method, int x = 0, int y = 0) {
        // The address is empty until an item has registered, so a test must wait for watcher.items
        // before it calls this or itemProperty().
        QDBusMessage call = QDBusMessage::createMethodCall(watcher.lastSender, "/StatusNotifierItem",
                                                           "org.kde.StatusNotifierItem", method);
        call << x << y;
        // The reply is not awaited: the effect is read from the probe's next report.
        connection->asyncCall(call);
    }

    QVariant itemProperty(const char* name) {
        QDBusMessage get = QDBusMessage::createMethodCall(watcher.lastSender, "/StatusNotifierItem",
                                                          "org.freedesktop.DBus.Properties", "Get");
        get << QString("org.kde.StatusNotifierItem") << QString(name);
        // Get wraps its result in a D-Bus variant, hence the QDBusVariant to unwrap below. An
        // error reply or a timeout gives an invalid QVariant, which toolTipTitle() turns into an
        // empty string.
        const QDBusMessage reply = connection->call(get, QDBus::Block, 30000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
        return reply.arguments().at(0).value<QDBusVariant>().variant();
    }

    QString toolTipTitle() {
        const QVariant value = itemProperty("ToolTip");
        if (!value.isValid()) return {};
        // The const matters: QDBusArgument overloads beginStructure() and beginArray() on it, and
        // only the const ones read. The argument is a cursor, so icon name and pixmaps have to be
        // consumed in order to reach the title, even though they are dropped.
        const QDBusArgument tip = value.value<QDBusArgument>();
        QString iconName, title, text;
        tip.beginStructure();
        tip >> iconName;
        tip.beginArray();
        while (!tip.atEnd()) {
            int width = 0, height = 0;
            QByteArray bytes;
            tip.beginStructure();
            tip >> width >> height >> bytes;
            tip.endStructure();
        }
        tip.endArray();
        tip >> title >> text;
        tip.endStructure();
        return title;
    }

    QProcess display;
    QString displayName;
    test::PrivateBusDaemon bus;
    test::TemporaryDirectory home;
    // A pointer because the connection can be made only once the bus address is known.
    std::unique_ptr<QDBusConnection> connection;
    FakeStatusNotifierWatcher watcher;
    QProcess probe;
    std::string output;
    // Offset in `output` just after the last report that nextReport() returned.
    std::size_t consumed = 0;
};

TEST_F(TrayIcon, ActivationAndContextMenuToggleThePanelAtTheTopCentre) {
    startProbe();
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !watcher.items.isEmpty(); }, 30000))
        << probe.readAllStandardError().toStdString();
    EXPECT_EQ(toolTipTitle(), "Tessaly");

    // Each pass opens and closes the panel, so the second method starts from the same closed state
    // as the first.
    for (const char* method : {"Activate", "ContextMenu"}) {
        SCOPED_TRACE(method);
        callItem(method);
        auto opened = nextReport();
        ASSERT_TRUE(opened) << output << probe.readAllStandardError().toStdString();
        EXPECT_TRUE(opened->shown);
        // The item tells no geometry: the panel stands at the top centre, 6 below the screen's top.
        EXPECT_NEAR(opened->x + opened->width / 2.0, opened->screenX + opened->screenWidth / 2.0, 1);
        EXPECT_EQ(opened->y, opened->screenY + 6);
        callItem(method);
        auto closed = nextReport();
        ASSERT_TRUE(closed) << output;
        EXPECT_FALSE(closed->shown);
    }
}

// A host's Activate(x, y) names where its icon is: the panel opens there, on the side away from the
// screen edge the point is nearest, and a second activation closes it. Its icon is the theme's
// volume symbol, which the host draws in its own panel's colours.
TEST_F(TrayIcon, ActivationOpensThePanelBesideThePointItNames) {
    startProbe();
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !watcher.items.isEmpty(); }, 30000))
        << probe.readAllStandardError().toStdString();
    const QString iconName = itemProperty("IconName").toString();
    // The part between prefix and suffix is left open, so the test does not depend on a particular
    // volume level.
    EXPECT_TRUE(iconName.startsWith("audio-volume-") && iconName.endsWith("-symbolic")) << iconName.toStdString();

    struct Case {
        const char* name;
        QPoint point;  // on the 1280 × 800 screen
        std::function<void(const PanelReport&)> check;
    };
    const Case cases[] = {
        {"bottom right: above the point, inside the right edge", {1270, 790},
         [](const PanelReport& panel) {
             // The bottom edge ends at 784, 6 above the point. Centred on x = 1270, a panel wider
             // than 20 would cross the screen's edge at 1280, so its right side is held 8 inside,
             // at 1272.
             EXPECT_EQ(panel.y + panel.height, 790 - 6);
             EXPECT_EQ(panel.x + panel.width, 1280 - 8);
         }},
        {"top, left of centre: under the point, centred on it", {400, 10},
         [](const PanelReport& panel) {
             // The point counts as a rectangle of one pixel: it covers y from 10 to 11, so the gap
             // of 6 starts at 11 and the panel at 17. Its horizontal middle is 400.5 for the same
             // reason.
             EXPECT_EQ(panel.y, 11 + 6);
             EXPECT_NEAR(panel.x + panel.width / 2.0, 400.5, 1);
         }},
        {"middle of the left edge: to its right", {5, 400},
         [](const PanelReport& panel) {
             EXPECT_EQ(panel.x, 6 + 6);
             EXPECT_NEAR(panel.y + panel.height / 2.0, 400.5, 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        callItem("Activate", c.point.x(), c.point.y());
        auto opened = nextReport();
        ASSERT_TRUE(opened) << output << probe.readAllStandardError().toStdString();
        EXPECT_TRUE(opened->shown);
        c.check(*opened);
        // The second call closes the panel again; without it the next case would close the panel
        // instead of opening it.
        callItem("Activate", c.point.x(), c.point.y());
        auto closed = nextReport();
        ASSERT_TRUE(closed) << output;
        EXPECT_FALSE(closed->shown);
    }
}

// On a screen scaled by 2 the host names device pixels: its point at the bottom right of the
// 1280 × 800 pixels is Qt's (635, 395) of 640 × 400.
TEST_F(TrayIcon, ActivationOnAScaledScreenNamesDevicePixels) {
    startProbe("2");
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !watcher.items.isEmpty(); }, 30000))
        << probe.readAllStandardError().toStdString();
    callItem("Activate", 1270, 790);
    auto opened = nextReport();
    ASSERT_TRUE(opened) << output << probe.readAllStandardError().toStdString();
    EXPECT_TRUE(opened->shown);
    // Shows that the scale took effect: 1280 / 2. The gaps of 6 and 8 below are not halved, as
    // they are logical pixels: bottom at 389, right side at 632.
    EXPECT_EQ(opened->screenWidth, 640);
    EXPECT_EQ(opened->y + opened->height, 395 - 6);
    EXPECT_EQ(opened->x + opened->width, 640 - 8);
}

}  // namespace
}  // namespace tessaly

#include "TrayTest.moc"
