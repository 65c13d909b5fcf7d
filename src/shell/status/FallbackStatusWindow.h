#pragma once

#include "shell/status/StatusItem.h"

#include <QWidget>

#include <memory>

namespace tessaly {

// The status item where no tray host runs: a small frameless window at the bottom right of the
// primary screen, where trays usually are and no window's title buttons, stacked like any other
// window, holding the symbol button. Its presses reach the app's mouse
// monitor like any press in the app, so the panel's click sequence works as with a tray.
class FallbackStatusWindow final : public StatusItem {
    Q_OBJECT

public:
    static constexpr int buttonSize = 28;
    static constexpr int screenMargin = 8;

    explicit FallbackStatusWindow(QObject* parent = nullptr);
    ~FallbackStatusWindow() override;

    QString kind() const override { return QStringLiteral("fallback window"); }
    void setSymbol(const std::string& name) override;
    bool hasImage() const override;
    void setToolTip(const QString& text) override;
    void setVisible(bool visible) override;
    bool isVisible() const override;
    std::optional<QRect> buttonGeometry() const override;
    QWindow* buttonWindow() const override;

    QWidget& window() { return *window_; }
    // Places it at the bottom right of the primary screen's available area.
    void place();

private:
    class Button;
    std::unique_ptr<QWidget> window_;
    Button* button_ = nullptr;
};

}  // namespace tessaly
