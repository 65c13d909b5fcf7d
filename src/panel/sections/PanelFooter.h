#pragma once

#include <QWidget>

class QAbstractButton;

namespace tessaly {

class PanelElidedLabel;
struct PanelSectionContext;

// The panel's last row: a green or orange dot and whether volume control runs, then the settings
// and quit buttons at the trailing edge. Neither button closes the panel itself.
class PanelFooter final : public QWidget {
    Q_OBJECT
public:
    explicit PanelFooter(PanelSectionContext& context, QWidget* parent = nullptr);
    void refresh();

    QWidget* dot() const { return dot_; }
    PanelElidedLabel* status() const { return status_; }
    QAbstractButton* settingsButton() const { return settings_; }
    QAbstractButton* quitButton() const { return quit_; }
    QColor dotColor() const;

private:
    PanelSectionContext& context_;
    QWidget* dot_;
    PanelElidedLabel* status_;
    QAbstractButton* settings_;
    QAbstractButton* quit_;
};

}  // namespace tessaly
