#pragma once

#include <QWidget>

class QAbstractButton;
class QVBoxLayout;

namespace tessaly {

class ApplicationActionsMenu;
class PanelDigitsLabel;
class PanelSymbolView;
class PanelVolumeSlider;
class ProductLabel;
struct PanelSectionContext;

// The default output's volume: the mute button, the slider, the percent and the actions menu.
// Alone on its card it shows the volume as a large percent above the slider with "主音量"; in the
// default output's card a small percent sits between the slider and the menu. Built once and
// updated in place: the slider is never rebuilt, takes no echo while held and shows the
// controller's value again when released.
class MasterVolumeSection final : public QWidget {
    Q_OBJECT
public:
    explicit MasterVolumeSection(PanelSectionContext& context, QWidget* parent = nullptr);

    void refresh();

    QAbstractButton* muteButton() const { return mute_; }
    PanelSymbolView* muteSymbol() const { return symbol_; }
    PanelVolumeSlider* slider() const { return slider_; }
    QWidget* percentRow() const { return percentRow_; }
    PanelDigitsLabel* largePercent() const { return largePercent_; }
    ProductLabel* label() const { return label_; }
    PanelDigitsLabel* smallPercent() const { return smallPercent_; }
    ApplicationActionsMenu* menu() const { return menu_; }

private:
    PanelSectionContext& context_;
    QWidget* percentRow_;
    PanelDigitsLabel* largePercent_;
    ProductLabel* label_;
    QAbstractButton* mute_;
    PanelSymbolView* symbol_;
    PanelVolumeSlider* slider_;
    PanelDigitsLabel* smallPercent_;
    ApplicationActionsMenu* menu_;
};

}  // namespace tessaly
