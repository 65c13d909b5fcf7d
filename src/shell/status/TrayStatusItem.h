#pragma once

#include "shell/status/StatusItem.h"

#include <QSystemTrayIcon>

namespace tessaly {

// The status item as a tray icon (StatusNotifierItem or XEmbed, whichever the desktop hosts).
// Activate, ContextMenu and SecondaryActivate arrive as left, right and middle clicks.
class TrayStatusItem final : public StatusItem {
    Q_OBJECT

public:
    explicit TrayStatusItem(QObject* parent = nullptr);
    ~TrayStatusItem() override;

    QString kind() const override { return QStringLiteral("tray"); }
    void setSymbol(const std::string& name) override;
    bool hasImage() const override { return !icon_.icon().isNull(); }
    void setToolTip(const QString& text) override { icon_.setToolTip(text); }
    void setVisible(bool visible) override { icon_.setVisible(visible); }
    bool isVisible() const override { return icon_.isVisible(); }
    std::optional<QRect> buttonGeometry() const override;

    QSystemTrayIcon& trayIcon() { return icon_; }

private:
    QSystemTrayIcon icon_;
};

}  // namespace tessaly
