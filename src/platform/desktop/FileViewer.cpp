/*
 * Turns the paths into file URLs and hands them to the file manager in one asynchronous call, with
 * opening a folder as the way out on failure.
 */
#include "platform/desktop/FileViewer.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QUrl>

#include <system_error>

namespace tessaly {

FreedesktopFileViewer::FreedesktopFileViewer(QDBusConnection bus, OpenFolder openFolder, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), openFolder_(std::move(openFolder)) {}

void FreedesktopFileViewer::activateFileViewerSelecting(const std::vector<std::filesystem::path>& items) {
    if (items.empty()) return;
    std::error_code error;
    const std::filesystem::path first = items.front();
    // With the error code, an item that is missing or unreadable does not throw but counts as no
    // folder: for a deleted /data/a.txt the fallback opens /data.
    const std::filesystem::path folder = std::filesystem::is_directory(first, error) ? first : first.parent_path();
    // Holds its own copies, because it may run long after `items` is gone.
    auto fallback = [open = openFolder_, folder] {
        if (open) open(folder);
    };
    if (!bus_.isConnected()) {
        fallback();
        return;
    }
    QStringList uris;
    for (const auto& item : items) uris << QUrl::fromLocalFile(QString::fromStdString(item.string())).toString();
    auto message = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                  "org.freedesktop.FileManager1", "ShowItems");
    message << uris << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, fallback] {
        // Deleted later rather than at once, since this runs inside the watcher's own signal.
        watcher->deleteLater();
        if (watcher->isError()) fallback();
    });
}

}  // namespace tessaly
