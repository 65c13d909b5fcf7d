#pragma once

#include "shell/status/StatusItem.h"

#include <QDBusConnection>
#include <QIcon>
#include <QPoint>

#include <memory>
#include <optional>

class QDBusServiceWatcher;

namespace tessaly {

class StatusNotifierItemAdaptor;

// The status item as a StatusNotifierItem of our own on the session bus, registered with the
// desktop's StatusNotifierWatcher (and again whenever a watcher appears). Unlike Qt's tray icon it
// keeps the point a host's Activate(x, y) names, which anchors the panel: hosts tell no icon
// geometry. Its IconName is the icon theme's volume symbol, which the host draws in its own
// panel's colours (light or dark); the picture of our own symbol travels beside it for hosts
// without the theme. Activate, ContextMenu and SecondaryActivate arrive as left, right and middle
// clicks. Main thread only.
class StatusNotifierStatusItem final : public StatusItem {
    Q_OBJECT

public:
    static constexpr const char* watcherService = "org.kde.StatusNotifierWatcher";
    static constexpr const char* objectPath = "/StatusNotifierItem";

    explicit StatusNotifierStatusItem(QDBusConnection connection = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~StatusNotifierStatusItem() override;

    // Whether a watcher runs on `connection`: a host is there to show an item.
    static bool watcherRuns(const QDBusConnection& connection = QDBusConnection::sessionBus());

    QString kind() const override { return QStringLiteral("StatusNotifierItem"); }
    void setSymbol(const std::string& name) override;
    bool hasImage() const override { return !icon_.isNull(); }
    void setToolTip(const QString& text) override;
    void setVisible(bool visible) override;
    bool isVisible() const override { return visible_; }
    // The point of the host's last activation (none before one, or when it named none).
    std::optional<QRect> buttonGeometry() const override;

    // --- What the adaptor serves and reports
    QString iconName() const { return iconName_; }
    const QIcon& icon() const { return icon_; }
    QString toolTipTitle() const { return toolTipTitle_; }
    QString toolTipText() const { return toolTipText_; }
    QString status() const { return visible_ ? QStringLiteral("Active") : QStringLiteral("Passive"); }
    // A host's activation at (x, y); (0, 0), which hosts send when they know no place, names none.
    void activate(int button, int x, int y);

private:
    void registerWithWatcher();

    QDBusConnection connection_;
    QString serviceName_;
    StatusNotifierItemAdaptor* adaptor_ = nullptr;
    std::unique_ptr<QObject> object_;
    QDBusServiceWatcher* watcher_ = nullptr;
    QIcon icon_;
    QString iconName_;
    QString toolTipTitle_;
    QString toolTipText_;
    bool visible_ = false;
    std::optional<QPoint> activation_;
};

}  // namespace tessaly
