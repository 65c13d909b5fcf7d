/*
 * Keeps three output choices in members and a fourth only in the settings store, and tells
 * listeners about changes. A setter publishes the value, stores it and then sends changed(), so
 * that listeners to that signal find the store up to date. Loading runs the other way: adopt()
 * fills the members from values already read and stores nothing.
 */
#include "controller/components/outputs/OutputPreferences.h"

#include "controller/ControllerSettings.h"
#include "controller/SettingsKeys.h"
#include "controller/components/PublishedValue.h"
#include "foundation/settings/SettingsStore.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

void OutputPreferences::setDefaultDeviceVolume(float value) {
    // Clamping would let NaN through, as its comparisons are all false.
    if (!std::isfinite(value)) return;
    publishValue(*this, defaultDeviceVolume_, std::clamp(value, 0.0f, 1.0f),
                 &OutputPreferences::defaultDeviceVolumeChanged);
    // Stores the clamped member, not the argument: 1.4 is kept as 1.
    write(settings_, keys::defaultDeviceVolume, defaultDeviceVolume_);
    Q_EMIT changed();
}

// A switch noted under the old choice is not carried out under the new one.
void OutputPreferences::setPreferredOutputDeviceUID(const std::optional<std::string>& uid) {
    // Sent before the assignment, so a directly connected listener still reads the old choice.
    Q_EMIT automaticSwitchChoiceChanging();
    publishValue(*this, preferredOutputDeviceUID_, uid, &OutputPreferences::preferredOutputDeviceUIDChanged);
    storePreferredOutput();
    Q_EMIT changed();
}

void OutputPreferences::setOutputArrivalBehavior(OutputArrivalBehavior behavior) {
    Q_EMIT automaticSwitchChoiceChanging();
    publishValue(*this, outputArrivalBehavior_, behavior, &OutputPreferences::outputArrivalBehaviorChanged);
    write(settings_, keys::outputArrivalBehavior, std::string(OutputArrivalBehaviors::rawValue(behavior)));
    Q_EMIT changed();
}

OutputDisconnectBehavior OutputPreferences::outputDisconnectBehavior() const {
    // Read from the store at each call; there is no member for adopt() to refresh.
    return OutputDisconnectBehaviors::current(settings_);
}

void OutputPreferences::setOutputDisconnectBehavior(OutputDisconnectBehavior behavior) {
    Q_EMIT objectWillChange();
    write(settings_, keys::outputDisconnectBehavior, std::string(OutputDisconnectBehaviors::rawValue(behavior)));
    Q_EMIT changed();
}

void OutputPreferences::adopt(const ControllerSettings& stored, bool announce) {
    adoptValue(*this, announce, outputArrivalBehavior_, stored.outputArrivalBehavior,
               &OutputPreferences::outputArrivalBehaviorChanged);
    adoptValue(*this, announce, preferredOutputDeviceUID_, stored.preferredOutputDeviceUID,
               &OutputPreferences::preferredOutputDeviceUIDChanged);
    adoptValue(*this, announce, defaultDeviceVolume_, stored.defaultDeviceVolume,
               &OutputPreferences::defaultDeviceVolumeChanged);
    // Sent once, after all three members are set, so listeners don't see a mix of old and new
    // choices.
    if (announce) Q_EMIT changed();
}

void OutputPreferences::adoptMigratedPreferredOutput(const std::string& uid) {
    publishValue(*this, preferredOutputDeviceUID_, std::optional(uid),
                 &OutputPreferences::preferredOutputDeviceUIDChanged);
    storePreferredOutput();
    Q_EMIT changed();
}

// Reads the member, so it must follow the assignment. No preference is stored as an absent key.
void OutputPreferences::storePreferredOutput() {
    if (preferredOutputDeviceUID_) write(settings_, keys::preferredOutputDeviceUID, *preferredOutputDeviceUID_);
    else settings_.remove(keys::preferredOutputDeviceUID.name);
}

}  // namespace tessaly
