/*
 * Keeps the global sound options as published fields and mirrors the ones the user sets into the
 * settings. A setter bounds its value where needed, publishes it, then writes the field. Whole
 * sets of values arrive by two other ways, adopt() from the stored settings and show() from an
 * output's snapshot, and neither writes anything back. The options are independent here: changing
 * one does not adjust another, so a caller that lowers the boost has to set the limit again
 * itself.
 */
#include "controller/components/SoundOptions.h"

#include "controller/ControllerSettings.h"
#include "controller/outputs/MasterVolumePolicy.h"
#include "controller/SettingsKeys.h"
#include "foundation/settings/SettingsStore.h"
#include "model/devicememory/DeviceSettingsSnapshot.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

SoundOptions::SoundOptions(SettingsStore& settings, QObject* parent) : QObject(parent), settings_(settings) {}

// Publishing comes first, so a directly connected slot runs while the settings still hold the old
// value. The field is written rather than the argument: if such a slot sets the option again, the
// later value is the one stored. The other setters follow the same order, and they write even when
// the value is unchanged.
void SoundOptions::setVolumeBoostEnabled(bool enabled) {
    publish(volumeBoostEnabled_, enabled, &SoundOptions::volumeBoostEnabledChanged);
    write(settings_, keys::volumeBoostEnabled, volumeBoostEnabled_);
}

// The clamped gain is what lands in the field, so the settings receive the bounded value and not
// the raw argument.
void SoundOptions::setVolumeBoostGain(float gain) {
    publish(volumeBoostGain_, MasterVolumePolicy::clampedBoostGain(gain), &SoundOptions::volumeBoostGainChanged);
    write(settings_, keys::volumeBoostGain, volumeBoostGain_);
}

void SoundOptions::setMaximumVolumeEnabled(bool enabled) {
    publish(maximumVolumeEnabled_, enabled, &SoundOptions::maximumVolumeEnabledChanged);
    write(settings_, keys::maximumVolumeEnabled, maximumVolumeEnabled_);
}

// The bound comes from the caller because this class does not work it out from its own boost
// fields; a stale bound would be published and stored as it is.
void SoundOptions::setMaximumVolume(float value, float upperBound) {
    publish(maximumVolume_, MasterVolumePolicy::clampedMaximumVolume(value, upperBound), &SoundOptions::maximumVolumeChanged);
    write(settings_, keys::maximumVolume, maximumVolume_);
}

void SoundOptions::setNightModeEnabled(bool enabled) {
    publish(nightModeEnabled_, enabled, &SoundOptions::nightModeEnabledChanged);
    write(settings_, keys::nightModeEnabled, nightModeEnabled_);
}

void SoundOptions::setChannelBalance(float balance) {
    // std::clamp would pass a NaN through, since every comparison with it is false, so it is
    // caught first. Other values are cut to the range: 1.4 becomes 1, -3 becomes -1, and infinity
    // becomes 1.
    const float clamped = std::isnan(balance) ? -1.0f : std::clamp(balance, -1.0f, 1.0f);
    publish(channelBalance_, clamped, &SoundOptions::channelBalanceChanged);
    write(settings_, keys::channelBalance, channelBalance_);
}

void SoundOptions::setMonoOutputEnabled(bool enabled) {
    publish(monoOutputEnabled_, enabled, &SoundOptions::monoOutputEnabledChanged);
    write(settings_, keys::monoOutputEnabled, monoOutputEnabled_);
}

void SoundOptions::setSwapChannelsEnabled(bool enabled) {
    publish(swapChannelsEnabled_, enabled, &SoundOptions::swapChannelsEnabledChanged);
    write(settings_, keys::swapChannelsEnabled, swapChannelsEnabled_);
}

void SoundOptions::setSuddenChangeProtectionEnabled(bool enabled) {
    publish(suddenChangeProtectionEnabled_, enabled, &SoundOptions::suddenChangeProtectionEnabledChanged);
    write(settings_, keys::suddenChangeProtectionEnabled, suddenChangeProtectionEnabled_);
}

void SoundOptions::setDeviceSwitchProtectionEnabled(bool enabled) {
    publish(deviceSwitchProtectionEnabled_, enabled, &SoundOptions::deviceSwitchProtectionEnabledChanged);
    write(settings_, keys::deviceSwitchProtectionEnabled, deviceSwitchProtectionEnabled_);
}

void SoundOptions::setLifecycleTransitionEnabled(bool enabled) {
    publish(lifecycleTransitionEnabled_, enabled, &SoundOptions::lifecycleTransitionEnabledChanged);
    write(settings_, keys::lifecycleTransitionEnabled, lifecycleTransitionEnabled_);
}

void SoundOptions::setStartupFadeInEnabled(bool enabled) {
    publish(startupFadeInEnabled_, enabled, &SoundOptions::startupFadeInEnabledChanged);
    write(settings_, keys::startupFadeInEnabled, startupFadeInEnabled_);
}

// Values are taken as they stand, without the clamping the setters do, so `stored` must already be
// within bounds. When announced, the signals go out one by one: a slot on the first of them still
// reads the old values of the options further down.
void SoundOptions::adopt(const ControllerSettings& stored, bool announce) {
    // A generic lambda, since the fields are both bool and float and each signal has its own
    // member pointer type.
    auto take = [&](auto& field, auto value, auto changed) { adoptValue(*this, announce, field, std::move(value), changed); };
    take(maximumVolumeEnabled_, stored.maximumVolumeEnabled, &SoundOptions::maximumVolumeEnabledChanged);
    take(volumeBoostEnabled_, stored.volumeBoostEnabled, &SoundOptions::volumeBoostEnabledChanged);
    take(volumeBoostGain_, stored.volumeBoostGain, &SoundOptions::volumeBoostGainChanged);
    take(maximumVolume_, stored.maximumVolume, &SoundOptions::maximumVolumeChanged);
    take(deviceSwitchProtectionEnabled_, stored.deviceSwitchProtectionEnabled,
         &SoundOptions::deviceSwitchProtectionEnabledChanged);
    take(suddenChangeProtectionEnabled_, stored.suddenChangeProtectionEnabled,
         &SoundOptions::suddenChangeProtectionEnabledChanged);
    take(lifecycleTransitionEnabled_, stored.lifecycleTransitionEnabled, &SoundOptions::lifecycleTransitionEnabledChanged);
    take(startupFadeInEnabled_, stored.startupFadeInEnabled, &SoundOptions::startupFadeInEnabledChanged);
    take(nightModeEnabled_, stored.nightModeEnabled, &SoundOptions::nightModeEnabledChanged);
    take(channelBalance_, stored.channelBalance, &SoundOptions::channelBalanceChanged);
    take(monoOutputEnabled_, stored.monoOutputEnabled, &SoundOptions::monoOutputEnabledChanged);
    take(swapChannelsEnabled_, stored.swapChannelsEnabled, &SoundOptions::swapChannelsEnabledChanged);
}

// Replaces every option with the snapshot's, again without clamping. Nothing is written here. Each
// publish sends objectWillChange even for an equal value, so one call sends it once per option,
// and an observer that reads them all midway sees a mix of old and new.
void SoundOptions::show(const DeviceSettingsSnapshot& snapshot) {
    using Setting = DeviceAudioSetting;
    publish(maximumVolumeEnabled_, snapshot.boolValue(Setting::maximumVolumeEnabled),
            &SoundOptions::maximumVolumeEnabledChanged);
    publish(maximumVolume_, snapshot.floatValue(Setting::maximumVolume), &SoundOptions::maximumVolumeChanged);
    publish(volumeBoostEnabled_, snapshot.boolValue(Setting::volumeBoostEnabled), &SoundOptions::volumeBoostEnabledChanged);
    publish(volumeBoostGain_, snapshot.floatValue(Setting::volumeBoostGain), &SoundOptions::volumeBoostGainChanged);
    publish(suddenChangeProtectionEnabled_, snapshot.boolValue(Setting::suddenChangeProtectionEnabled),
            &SoundOptions::suddenChangeProtectionEnabledChanged);
    publish(startupFadeInEnabled_, snapshot.boolValue(Setting::startupFadeInEnabled),
            &SoundOptions::startupFadeInEnabledChanged);
    publish(lifecycleTransitionEnabled_, snapshot.boolValue(Setting::lifecycleTransitionEnabled),
            &SoundOptions::lifecycleTransitionEnabledChanged);
    publish(nightModeEnabled_, snapshot.boolValue(Setting::nightModeEnabled), &SoundOptions::nightModeEnabledChanged);
    publish(channelBalance_, snapshot.floatValue(Setting::channelBalance), &SoundOptions::channelBalanceChanged);
    publish(monoOutputEnabled_, snapshot.boolValue(Setting::monoOutputEnabled), &SoundOptions::monoOutputEnabledChanged);
    publish(swapChannelsEnabled_, snapshot.boolValue(Setting::swapChannelsEnabled),
            &SoundOptions::swapChannelsEnabledChanged);
}

}  // namespace tessaly
