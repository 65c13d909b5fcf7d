#pragma once

#include "settings/kit/SettingsKit.h"
#include "settings/kit/SettingsScroll.h"

#include <vector>

namespace tessaly {

class DeviceMemoryControls;
class DiagnosticsControls;
class DiagnosticRow;
class OutputStateReadings;
class ProductButton;
class ProductLabel;
class SettingsDeviceAudio;
class SettingsSection;
class SettingsSymbol;

// The Diagnostics tab: "当前输出", "处理状态", "设备音量记忆" (only while the device volume memory
// is on) and "故障排查". It owns no state and no task: it redraws when the controller announces
// a change, and its two buttons call the controller (the reset asks no confirmation). Main
// thread.
class DiagnosticsPane final : public SettingsScroll {
    Q_OBJECT
public:
    // `audio` announces the changes of what it reads: the listed and the current output, the current
    // output's memory and the diagnostics.
    DiagnosticsPane(const SettingsKit& kit, SettingsDeviceAudio& audio, const OutputStateReadings& outputs,
                    DeviceMemoryControls& memory, DiagnosticsControls& diagnostics, QWidget* parent = nullptr);

    // Shows the controller's current values.
    void showValues();

    const std::vector<DiagnosticRow*>& currentOutputRows() const { return currentOutputRows_; }
    const std::vector<DiagnosticRow*>& processingRows() const { return processingRows_; }
    DiagnosticRow* errorRow() const { return errorRow_; }
    SettingsSection* deviceMemorySection() const { return deviceMemory_; }
    ProductLabel* deviceMemoryStatus() const { return memoryStatus_; }
    ProductButton* resetButton() const { return reset_; }
    ProductButton* copyButton() const { return copy_; }

private:
    void resetCurrentDeviceMemory();

    SettingsDeviceAudio& audio_;
    const OutputStateReadings& outputs_;
    DeviceMemoryControls& memory_;
    DiagnosticsControls& diagnostics_;
    std::vector<DiagnosticRow*> currentOutputRows_;
    std::vector<DiagnosticRow*> processingRows_;
    QWidget* errorDivider_ = nullptr;
    DiagnosticRow* errorRow_ = nullptr;
    SettingsSection* deviceMemory_ = nullptr;
    SettingsSymbol* memoryIcon_ = nullptr;
    ProductLabel* memoryName_ = nullptr;
    ProductLabel* memoryStatus_ = nullptr;
    ProductButton* reset_ = nullptr;
    ProductButton* copy_ = nullptr;
};

}  // namespace tessaly
