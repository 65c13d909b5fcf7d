#pragma once

#include <QWidget>

namespace tessaly {

class SettingsWindowController;
class StatusPanelViewport;

// The quick panel's content where the app supplies none: a card that keeps to the viewport's
// height limit and reports its size like any content.
class PlaceholderPanelContent final : public QWidget {
    Q_OBJECT

public:
    static constexpr int preferredHeight = 240;

    PlaceholderPanelContent(StatusPanelViewport& viewport, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StatusPanelViewport& viewport_;
};

// The app-wide settings command, "设置…" on Ctrl+,: records its use, then opens or fronts the
// settings window. Active while any of the app's windows is; `host` owns it.
class QAction* installSettingsCommand(QWidget& host, SettingsWindowController& settingsWindows);

}  // namespace tessaly
