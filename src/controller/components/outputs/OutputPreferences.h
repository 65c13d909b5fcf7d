#pragma once

#include "controller/components/outputs/OutputPreferenceControls.h"

namespace tessaly {

struct ControllerSettings;
class SettingsStore;

// The user's choices about outputs: the default volume of outputs met for the first time, the
// preferred output, what an arriving output and a lost one do. Each is stored as it is set.
//
// Published state: a getter and a `...Changed` signal per value, sent when it really changed;
// `objectWillChange` before every assignment, equal values included; `changed()` after every
// change of a choice. Main thread only.
class OutputPreferences final : public OutputPreferenceControls {
    Q_OBJECT

public:
    explicit OutputPreferences(SettingsStore& settings, QObject* parent = nullptr)
        : OutputPreferenceControls(parent), settings_(settings) {}

    float defaultDeviceVolume() const override { return defaultDeviceVolume_; }
    // Clamped to 0 ... 1; only outputs met later take it.
    void setDefaultDeviceVolume(float value) override;
    const std::optional<std::string>& preferredOutputDeviceUID() const override { return preferredOutputDeviceUID_; }
    void setPreferredOutputDeviceUID(const std::optional<std::string>& uid) override;
    OutputArrivalBehavior outputArrivalBehavior() const override { return outputArrivalBehavior_; }
    void setOutputArrivalBehavior(OutputArrivalBehavior behavior) override;
    OutputDisconnectBehavior outputDisconnectBehavior() const override;
    void setOutputDisconnectBehavior(OutputDisconnectBehavior behavior) override;

    // The stored choices taken over: announced when an import or a profile reloads them, else
    // assigned silently (at construction).
    void adopt(const ControllerSettings& stored, bool announce);
    // The one-time move of an older "built-in" disconnect choice: that output becomes the
    // preferred one, stored, with no switch dropped.
    void adoptMigratedPreferredOutput(const std::string& uid);

Q_SIGNALS:
    void objectWillChange();
    void defaultDeviceVolumeChanged(float value);
    void preferredOutputDeviceUIDChanged(const std::optional<std::string>& value);
    void outputArrivalBehaviorChanged(OutputArrivalBehavior value);
    // The user is about to change where automatic switching goes (the preferred output or the
    // arrival choice): a switch waiting on the old choice is dropped first.
    void automaticSwitchChoiceChanging();

private:
    void storePreferredOutput();

    SettingsStore& settings_;
    float defaultDeviceVolume_ = 1;
    std::optional<std::string> preferredOutputDeviceUID_;
    OutputArrivalBehavior outputArrivalBehavior_ = OutputArrivalBehavior::currentDevice;
};

}  // namespace tessaly
