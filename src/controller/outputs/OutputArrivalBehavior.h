#pragma once

#include "foundation/EnumRawValues.h"

#include <optional>
#include <string_view>

namespace tessaly {

class SettingsStore;

// What the controller does when a new output device arrives; stored by its raw text.
enum class OutputArrivalBehavior {
    newDevice,      // switch to the output that has just arrived
    defaultDevice,  // use the preferred output (else the built-in one) when it is present
    currentDevice,  // stay on (return to) the output in use
};

namespace OutputArrivalBehaviors {
inline constexpr EnumRawValues<OutputArrivalBehavior, 3> rawValues{{{
    {OutputArrivalBehavior::newDevice, "newDevice"},
    {OutputArrivalBehavior::defaultDevice, "defaultDevice"},
    {OutputArrivalBehavior::currentDevice, "currentDevice"},
}}};
inline constexpr auto allCases = rawValues.allCases();
constexpr std::string_view rawValue(OutputArrivalBehavior behavior) { return rawValues.rawValue(behavior); }
// Exactly one of the three raw texts; anything else gives nothing.
constexpr std::optional<OutputArrivalBehavior> fromRawValue(std::string_view raw) { return rawValues.fromRawValue(raw); }
// The Chinese source text of the settings window's label ("新设备", "默认设备", "当前设备").
std::string_view labelKey(OutputArrivalBehavior behavior);

// The stored choice: "outputArrivalBehavior" when it names a case; otherwise the former switch
// "automaticDeviceSwitchEnabled" (true: defaultDevice; false or missing: currentDevice).
// Writes nothing.
OutputArrivalBehavior current(const SettingsStore& defaults);
}  // namespace OutputArrivalBehaviors

}  // namespace tessaly
