/*
 * Reads the stored choice for newly arrived outputs and keeps a two-entry history, current and
 * previous, of the hardware outputs used. Both live only in the settings store.
 */
#include "controller/SettingsKeys.h"
#include "controller/outputs/OutputArrivalBehavior.h"
#include "controller/outputs/OutputDeviceHistory.h"
#include "model/routing/TemporaryOutputRoutePolicy.h"
#include "foundation/settings/SettingsStore.h"

namespace tessaly {

namespace OutputArrivalBehaviors {

std::string_view labelKey(OutputArrivalBehavior behavior) {
    switch (behavior) {
    case OutputArrivalBehavior::newDevice: return "新设备";
    case OutputArrivalBehavior::defaultDevice: return "默认设备";
    case OutputArrivalBehavior::currentDevice: return "当前设备";
    }
    return "当前设备";
}

OutputArrivalBehavior current(const SettingsStore& defaults) {
    if (auto stored = readOptional(defaults, keys::outputArrivalBehavior)) {
        // Unrecognised text is treated like a missing entry and falls through to the former
        // switch.
        if (auto behavior = fromRawValue(*stored)) return *behavior;
    }
    return read(defaults, keys::automaticDeviceSwitchEnabled)
               ? OutputArrivalBehavior::defaultDevice
               : OutputArrivalBehavior::currentDevice;
}

}  // namespace OutputArrivalBehaviors

namespace OutputDeviceHistory {

bool isIgnored(std::string_view uid) { return TemporaryOutputRoutePolicy::isTemporary(uid); }

// Example: recording A, then B, leaves B as current and A as previous; recording B again changes
// nothing, so the previous entry isn't overwritten by its successor. Software, temporary and
// unnamed outputs leave both entries as they were.
void record(const std::string& uid, bool softwareOutput, SettingsStore& defaults) {
    if (softwareOutput || uid.empty() || isIgnored(uid)) return;
    const std::string current = read(defaults, keys::historyCurrentUID);
    if (current == uid) return;
    if (!current.empty() && !isIgnored(current)) write(defaults, keys::historyPreviousUID, current);
    write(defaults, keys::historyCurrentUID, uid);
}

}  // namespace OutputDeviceHistory

}  // namespace tessaly
