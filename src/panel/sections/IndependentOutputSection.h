#pragma once

#include "model/routing/AudioOutputDeviceInfo.h"

#include <QWidget>

#include <functional>

class QAbstractButton;

namespace tessaly {

class ApplicationActionsMenu;
class PanelDigitsLabel;
class PanelElidedLabel;
class PanelSymbolView;
class PanelVolumeSlider;
struct PanelSectionContext;

// The volume of one independent output at the top of its card: its symbol and name, then the mute
// button, the volume slider, the percent (boost included) and the output's actions menu. Built
// once per output and updated in place; the slider takes no echo while held and shows the
// controller's value again when released. An output that is not (or no longer) independent, such
// as a virtual output the desktop sends applications to, shows its symbol and name alone. Main
// thread only.
class IndependentOutputSection final : public QWidget {
    Q_OBJECT
public:
    using ShowSound = std::function<void(const AudioOutputDeviceInfo&)>;

    IndependentOutputSection(PanelSectionContext& context, AudioOutputDeviceInfo device, ShowSound showSound,
                             QWidget* parent = nullptr);

    // The same output as the list has it now (its name or symbol may have changed).
    void setDevice(AudioOutputDeviceInfo device);
    const AudioOutputDeviceInfo& device() const { return device_; }
    void refresh();

    PanelSymbolView* icon() const { return icon_; }
    QString shownName() const;
    // The row of the mute button, slider, percent and menu: shown only for an independent output.
    QWidget* controls() const { return controls_; }
    QAbstractButton* muteButton() const { return mute_; }
    PanelSymbolView* muteSymbol() const { return muteSymbol_; }
    PanelVolumeSlider* slider() const { return slider_; }
    PanelDigitsLabel* percent() const { return percent_; }
    ApplicationActionsMenu* menu() const { return menu_; }

private:
    PanelSectionContext& context_;
    AudioOutputDeviceInfo device_;
    PanelSymbolView* icon_;
    PanelElidedLabel* name_;
    QWidget* controls_;
    QAbstractButton* mute_;
    PanelSymbolView* muteSymbol_;
    PanelVolumeSlider* slider_;
    PanelDigitsLabel* percent_;
    ApplicationActionsMenu* menu_;
};

}  // namespace tessaly
