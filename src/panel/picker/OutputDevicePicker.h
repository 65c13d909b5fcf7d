#pragma once

#include "controller/bluetooth/BluetoothRefreshLoop.h"
#include "foundation/concurrency/Scheduler.h"
#include "panel/picker/OutputDevicePickerValues.h"
#include "panel/sections/OutputSection.h"

#include <QAbstractButton>
#include <QPointer>

#include <functional>
#include <map>
#include <string>

class QMenu;
class QVBoxLayout;

namespace tessaly {

class ApplicationMenuButton;
class ProductLabel;
struct PanelSectionContext;

// The row of one output: its symbol, name and detail line, and a check mark on the current output.
// A click records its use, then calls `select`; a right press (or Control with a left press)
// offers "隐藏设备".
class OutputDeviceRow final : public QAbstractButton {
    Q_OBJECT
public:
    OutputDeviceRow(const AudioOutputDeviceInfo& device, bool isSelected, QWidget* parent = nullptr);

    const AudioOutputDeviceInfo& device() const { return device_; }
    bool isSelected() const { return selected_; }
    static constexpr int rowHeight = 44;
    QSize sizeHint() const override { return {240, rowHeight}; }

Q_SIGNALS:
    // A right press (or Control-left) asks for the row's menu at that screen point.
    void menuRequested(QPoint globalPosition);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    AudioOutputDeviceInfo device_;
    bool selected_;
};

// The row of a paired Bluetooth device: the main button (headphones, name, connection state, a
// spinner while an operation runs on it or a check mark on the current output) and a "…" button
// with the device's actions, which the row's own menu offers as well.
class BluetoothDeviceRow final : public QWidget {
    Q_OBJECT
public:
    BluetoothDeviceRow(const BluetoothRowValues& values, QWidget* parent = nullptr);

    const BluetoothRowValues& values() const { return values_; }
    QAbstractButton* mainButton() const { return main_; }
    ApplicationMenuButton* actionsButton() const { return actions_; }

Q_SIGNALS:
    void menuRequested(QPoint globalPosition);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    BluetoothRowValues values_;
    QAbstractButton* main_;
    ApplicationMenuButton* actions_;
};

// The output picker of the output section: the visible outputs (Bluetooth ones as their paired
// device's row), then paired devices without an output, in the list region "devices" (preferred
// height 200); a text when there is nothing to list; and, while "showBluetoothConnections" is on,
// the Bluetooth footer. A tap hands its step to `selectAfterCollapse`; the step decides when it
// runs. While expanded and on screen it keeps the Bluetooth controller's devices current
// (BluetoothRefreshLoop, on the panel's scheduler); collapsing or the panel going away stops it.
//
// It reads the controller or, in demonstration mode, the demonstration model (and their
// Bluetooth controllers and visibility stores), anew at every refresh. Main thread only.
class OutputDevicePicker final : public OutputPickerView {
    Q_OBJECT
public:
    explicit OutputDevicePicker(PanelSectionContext& context, QWidget* parent = nullptr);
    ~OutputDevicePicker() override;

    void setArguments(const OutputPickerArguments& arguments) override;
    // Reads everything again and redraws what changed.
    void refresh();

    const OutputPickerValues& values() const { return values_; }
    QuickPanelListRegion* region() const { return region_; }
    QAbstractButton* footer() const { return footer_; }
    ProductLabel* emptyLabel() const { return empty_; }
    // The row widgets in list order (OutputDeviceRow or BluetoothDeviceRow).
    std::vector<QWidget*> rows() const;
    // The entries of a row's menu, and choosing one as a click would.
    std::vector<PickerMenuEntry> menuEntries(const PickerRowValues& row);
    void chooseMenuEntry(const PickerRowValues& row, PickerMenuEntry::Kind kind);
    bool refreshesBluetooth() const { return bluetoothRefresh_.isRunning(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct ShownRow {
        PickerRowValues values;
        QPointer<QWidget> widget;
    };
    static std::string rowKey(const PickerRowValues& row);
    QWidget* makeRow(const PickerRowValues& row);
    QMenu* rowMenu(const PickerRowValues& row, QWidget* parent);
    void rebuildRows();
    void followSources();
    // Runs the Bluetooth refresh exactly while the list is expanded and on screen.
    void followBluetoothRefresh();
    void tap(const PickerRowValues& row);
    void popUpMenu(const PickerRowValues& row, QPoint at);
    void footerClicked();

    PanelSectionContext& context_;
    OutputPickerArguments arguments_;
    OutputPickerValues values_;
    bool shown_ = false;
    QuickPanelListRegion* region_;
    QWidget* rowsBox_;
    ProductLabel* empty_;
    QWidget* footerBox_;
    QAbstractButton* footer_;
    std::vector<QWidget*> rowWidgets_;
    std::map<std::string, ShownRow> shownRows_;

    QPointer<BluetoothAudioController> followedBluetooth_;
    QPointer<OutputDeviceVisibilityStore> followedVisibility_;
    std::vector<QMetaObject::Connection> followers_;
    BluetoothRefreshLoop bluetoothRefresh_;
};

}  // namespace tessaly
