#pragma once

#include "foundation/EnumRawValues.h"

#include <optional>
#include <string_view>

namespace tessaly {

class SettingsStore;

// What the controller does when the output it plays on goes away; stored by its raw text.
enum class OutputDisconnectBehavior {
    wait,      // stay silent until the lost output returns
    builtIn,   // move to the effective default output (preferred, else built-in)
    previous,  // move to the physical output used before the lost one
};

namespace OutputDisconnectBehaviors {
inline constexpr EnumRawValues<OutputDisconnectBehavior, 3> rawValues{{{
    {OutputDisconnectBehavior::wait, "wait"},
    {OutputDisconnectBehavior::builtIn, "builtIn"},
    {OutputDisconnectBehavior::previous, "previous"},
}}};
constexpr std::string_view rawValue(OutputDisconnectBehavior behavior) { return rawValues.rawValue(behavior); }
// The stored choice; a missing or unknown text reads as `wait`.
OutputDisconnectBehavior current(const SettingsStore& defaults);
}  // namespace OutputDisconnectBehaviors

}  // namespace tessaly
