#pragma once

#include "design/appearance/ProductPalette.h"
#include "design/controls/ProductSymbolButton.h"
#include "settings/devices/DevicesPanePresentation.h"
#include "model/routing/OutputDeviceVisibilityStore.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <string>

namespace tessaly {

class ProductButton;
class ProductLabel;
class ProductSwitch;
class SettingsSymbol;

// The colour of a value text of the given tone.
AdaptiveColor settingsToneColor(SettingsValueTone tone);

// The rows of the Devices tab's lists. Each is made once per identity and shown new values with
// setValues(); its actions name the device it shows at the moment of the click. Main thread.

// Volume memory: icon, name over status, saved volume, custom application count, reset.
class VolumeMemoryRowView final : public QWidget {
    Q_OBJECT
public:
    VolumeMemoryRowView(AdaptiveColor accent, std::function<void(const std::string& id)> reset, QWidget* parent = nullptr);
    void setValues(const DevicesPanePresentation::VolumeMemoryRow& values);
    ProductSymbolButton* resetButton() const { return reset_; }

private:
    std::string id_;
    SettingsSymbol* icon_;
    ProductLabel* name_;
    ProductLabel* status_;
    ProductLabel* volume_;
    ProductLabel* count_;
    ProductSymbolButton* reset_;
};

// Configuration memory: icon, name over status, marker, "恢复默认".
class ConfigurationMemoryRowView final : public QWidget {
    Q_OBJECT
public:
    ConfigurationMemoryRowView(AdaptiveColor accent, std::function<void(const std::string& id)> restore,
                               QWidget* parent = nullptr);
    void setValues(const DevicesPanePresentation::ConfigurationMemoryRow& values);
    ProductButton* restoreButton() const { return restore_; }
    ProductLabel* marker() const { return marker_; }

private:
    std::string id_;
    SettingsSymbol* icon_;
    ProductLabel* name_;
    ProductLabel* status_;
    ProductLabel* marker_;
    ProductButton* restore_;
};

// Quick switch: icon, name over connection, the cycle switch.
class CycleRowView final : public QWidget {
    Q_OBJECT
public:
    CycleRowView(AdaptiveColor accent, std::function<void(const std::string& uid, bool included)> setIncluded,
                 QWidget* parent = nullptr);
    void setValues(const DevicesPanePresentation::CycleRow& values);
    ProductSwitch* toggle() const { return switch_; }

private:
    std::string uid_;
    SettingsSymbol* icon_;
    ProductLabel* name_;
    ProductLabel* connection_;
    ProductSwitch* switch_;
};

// A hidden device: its stored name and "恢复显示".
class HiddenDeviceRowView final : public QWidget {
    Q_OBJECT
public:
    HiddenDeviceRowView(std::function<void(const std::string& id)> restore, QWidget* parent = nullptr);
    void setValues(const OutputDeviceVisibilityStore::HiddenDevice& device);
    ProductButton* restoreButton() const { return restore_; }

private:
    std::string id_;
    ProductLabel* name_;
    ProductButton* restore_;
};

}  // namespace tessaly
