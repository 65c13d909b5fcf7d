#pragma once

#include <QDBusConnection>
#include <QObject>

#include <filesystem>
#include <functional>
#include <vector>

namespace tessaly {

// Shows files to the user in the desktop's file manager, selected.
class FileViewer {
public:
    virtual ~FileViewer() = default;
    virtual void activateFileViewerSelecting(const std::vector<std::filesystem::path>& items) = 0;
};

// Asks the file manager over the session bus ("org.freedesktop.FileManager1" "ShowItems"), without
// waiting for its answer. When no file manager answers (none on the bus, or an error), the
// fallback opens the first item's folder instead: the item itself when it is a folder, else the
// folder holding it. The answer arrives on the thread that owns this object (the main thread).
class FreedesktopFileViewer final : public QObject, public FileViewer {
    Q_OBJECT

public:
    using OpenFolder = std::function<void(const std::filesystem::path& folder)>;

    FreedesktopFileViewer(QDBusConnection bus, OpenFolder openFolder, QObject* parent = nullptr);

    void activateFileViewerSelecting(const std::vector<std::filesystem::path>& items) override;

private:
    QDBusConnection bus_;
    OpenFolder openFolder_;
};

}  // namespace tessaly
