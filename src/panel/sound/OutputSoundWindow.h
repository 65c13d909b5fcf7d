#pragma once

#include "panel/sound/OutputSoundValues.h"

#include <QPointer>
#include <QWidget>

#include <map>

class QLabel;
class QSlider;

namespace tessaly {

class DeviceMemoryReadings;
class IndependentOutputControls;
class OutputStateReadings;
class PanelAudioSource;
class ProductLabel;
class ProductSwitch;
class QuickPanelDialogCoordinator;

// The sound settings of one routed output: its name, the note on where a change goes, and the
// boost, limit, loudness, protection, balance, mono and swap rows. It shows the controller's
// values, read anew whenever the controller announces a change, and writes every change through
// the controller's one setter; it keeps no copy. Rows are built once and updated in place, so a
// slider is never rebuilt under a drag. Main thread only.
class OutputSoundView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int sliderStepsPerUnit = 1000;

    OutputSoundView(PanelAudioSource& audio, const OutputStateReadings& outputs, const DeviceMemoryReadings& memory,
                    IndependentOutputControls& controls, AudioOutputDeviceInfo device, QWidget* parent = nullptr);

    void refresh();

    const OutputSoundValues& values() const { return values_; }
    const AudioOutputDeviceInfo& device() const { return device_; }
    ProductSwitch* toggle(DeviceAudioSetting setting) const;
    QSlider* slider(DeviceAudioSetting setting) const;
    QLabel* valueLabel(DeviceAudioSetting setting) const;
    ProductLabel* note() const { return note_; }
    QWidget* rowsColumn() const { return rows_; }
    // A slider position as the row's value, and back (thousandths of a unit: 1.25 is 1250).
    static double sliderValue(int position) { return static_cast<double>(position) / sliderStepsPerUnit; }
    static int sliderPosition(double value);

private:
    struct RowWidgets {
        ProductSwitch* toggle = nullptr;
        QSlider* slider = nullptr;
        QLabel* value = nullptr;
    };
    const OutputSoundRow* row(DeviceAudioSetting setting) const;

    PanelAudioSource& audio_;
    const DeviceMemoryReadings& memory_;
    const OutputStateReadings& outputs_;
    IndependentOutputControls& controls_;
    AudioOutputDeviceInfo device_;
    OutputSoundValues values_;
    ProductLabel* name_;
    ProductLabel* note_;
    QWidget* rows_;
    std::map<DeviceAudioSetting, RowWidgets> widgets_;
};

// The one per-device sound window: a titled, closable 440 × 570 window, centred when it opens and
// raised above the quick panel through the dialog coordinator. Showing it again (for the same or
// another output) shows that output in the same window, retitled and in front, without moving it;
// closing it ends its registration and forgets it, so the next show makes a new one. The app
// makes one controller. Main thread only.
class OutputSoundWindowController final : public QObject {
    Q_OBJECT
public:
    static constexpr QSize windowSize{440, 570};

    explicit OutputSoundWindowController(QuickPanelDialogCoordinator* coordinator, QObject* parent = nullptr);
    ~OutputSoundWindowController() override;

    void show(PanelAudioSource& audio, const OutputStateReadings& outputs, const DeviceMemoryReadings& memory,
              IndependentOutputControls& controls, const AudioOutputDeviceInfo& device);
    // The open window, or none.
    QWidget* window() const { return window_.data(); }
    OutputSoundView* view() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void windowWillClose();

    QPointer<QuickPanelDialogCoordinator> coordinator_;
    QPointer<QWidget> window_;
};

}  // namespace tessaly
