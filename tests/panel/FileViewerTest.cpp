/*
 * Checks that showing a path asks the desktop's file manager over D-Bus and falls back to opening
 * a folder when nobody answers. Each bus test starts a private daemon, so a file manager running
 * in the real session can neither answer nor be disturbed. The fallback is a callback that records
 * the folder it is given.
 */
#include "PanelFakes.h"

#include "platform/desktop/FileViewer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QStringList>

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

// The desktop's file manager as the session bus offers it.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // One entry for each call received, holding the URIs of that call.
    QList<QStringList> shown;

public Q_SLOTS:
    // The slot's name and parameter types form the D-Bus method, so startupId has to stay although
    // nothing reads it.
    void ShowItems(const QStringList& uris, const QString& startupId) { shown << uris; }
};

TEST(FreedesktopFileViewer, AFolderReachesTheFileManagersShowItems) {
    test::PrivateBusDaemon daemon;
    ASSERT_FALSE(daemon.address().isEmpty()) << "dbus-daemon did not start";
    {
        // Two named connections act as two programs on one bus. The enclosing block destroys the
        // objects using them before the connections are closed by name.
        auto managerBus = QDBusConnection::connectToBus(daemon.address(), "file-manager-side");
        auto appBus = QDBusConnection::connectToBus(daemon.address(), "app-side");
        FakeFileManager manager;
        ASSERT_TRUE(managerBus.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(managerBus.registerService("org.freedesktop.FileManager1"));

        std::vector<std::filesystem::path> opened;
        FreedesktopFileViewer viewer(appBus, [&](const std::filesystem::path& folder) { opened.push_back(folder); });
        viewer.activateFileViewerSelecting({"/tmp/tessaly-extension/chrome"});
        // The file manager lives in this same thread, so the call reaches it only while the event
        // loop runs.
        ASSERT_TRUE(test::runEventLoopUntil([&] { return !manager.shown.isEmpty(); }));
        EXPECT_EQ(manager.shown.front(), QStringList{"file:///tmp/tessaly-extension/chrome"});
        EXPECT_TRUE(opened.empty());
    }
    QDBusConnection::disconnectFromBus("file-manager-side");
    QDBusConnection::disconnectFromBus("app-side");
}

TEST(FreedesktopFileViewer, OpensTheFolderWhenNoFileManagerAnswers) {
    test::PrivateBusDaemon daemon;
    ASSERT_FALSE(daemon.address().isEmpty()) << "dbus-daemon did not start";
    {
        auto appBus = QDBusConnection::connectToBus(daemon.address(), "lonely-app");
        std::vector<std::filesystem::path> opened;
        FreedesktopFileViewer viewer(appBus, [&](const std::filesystem::path& folder) { opened.push_back(folder); });
        viewer.activateFileViewerSelecting({"/no/such/folder/file.txt"});
        ASSERT_TRUE(test::runEventLoopUntil([&] { return !opened.empty(); }));
        // The path does not exist, so its parent is what gets opened. The refusal comes back
        // asynchronously, hence the wait above.
        EXPECT_EQ(opened.front(), std::filesystem::path("/no/such/folder"));
    }
    QDBusConnection::disconnectFromBus("lonely-app");

    // Without a bus at all the folder opens at once.
    std::vector<std::filesystem::path> opened;
    // A name that was never connected gives a connection object that is not connected.
    FreedesktopFileViewer offline(QDBusConnection(QStringLiteral("not connected")),
                                  [&](const std::filesystem::path& folder) { opened.push_back(folder); });
    const auto folder = std::filesystem::temp_directory_path();
    offline.activateFileViewerSelecting({folder});
    // An existing directory is opened itself, not its parent. No event loop runs in between, so
    // the callback must have been called directly.
    EXPECT_EQ(opened, std::vector<std::filesystem::path>{folder});
}

}  // namespace
}  // namespace tessaly

#include "FileViewerTest.moc"
