/*
 * Keeps the sound options in step with three sources: a setter's new value, the stored settings
 * and a remembered output's snapshot. A setter hands its value, clamped first where it has bounds,
 * to setByUser(), which publishes it, writes it to the settings and then sends `optionSet`.
 * adopt() and show() change only the held values, so a reload causes neither another write here
 * nor the re-applying that `optionSet` starts. The two limit readers compute their result from the
 * four limit and boost fields at each call, so they can't fall out of date.
 */
#include "controller/components/sound/SoundOptions.h"

#include "controller/ControllerSettings.h"
#include "controller/outputs/MasterVolumePolicy.h"
#include "controller/SettingsKeys.h"
#include "foundation/settings/SettingsStore.h"
#include "model/devicememory/DeviceSettingsSnapshot.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

// Ties each per-value signal to the base's `changed()` once, so that setters, adopt() and show()
// needn't send it themselves. A new option needs its own line here, or a view that listens only to
// `changed()` would miss it.
SoundOptions::SoundOptions(SettingsStore& settings, QObject* parent) : SoundOptionControls(parent), settings_(settings) {
    // The parameter is `auto` because some signals carry a bool and others a float; Qt lets
    // `changed()` follow either kind, as it takes fewer arguments.
    const auto announce = [this](auto signal) { connect(this, signal, this, &SoundOptionControls::changed); };
    announce(&SoundOptions::maximumVolumeEnabledChanged);
    announce(&SoundOptions::volumeBoostEnabledChanged);
    announce(&SoundOptions::volumeBoostGainChanged);
    announce(&SoundOptions::maximumVolumeChanged);
    announce(&SoundOptions::deviceSwitchProtectionEnabledChanged);
    announce(&SoundOptions::suddenChangeProtectionEnabledChanged);
    announce(&SoundOptions::lifecycleTransitionEnabledChanged);
    announce(&SoundOptions::startupFadeInEnabledChanged);
    announce(&SoundOptions::nightModeEnabledChanged);
    announce(&SoundOptions::channelBalanceChanged);
    announce(&SoundOptions::monoOutputEnabledChanged);
    announce(&SoundOptions::swapChannelsEnabledChanged);
}

// The one path by which a user's choice takes effect, and its order matters: the field is
// published first, then stored, then `optionSet` goes out, so a listener to `optionSet` finds both
// the getter and the settings up to date. A listener to the value's own signal runs earlier,
// before the settings are written.
template <typename T, typename Signal, typename Key>
void SoundOptions::setByUser(SoundOption option, T& field, T value, Signal changed, const Key& key) {
    publish(field, std::move(value), changed);
    // Stores `field`, not `value`, which has been moved from; the field is what the getter returns
    // after publishing.
    write(settings_, key, field);
    Q_EMIT optionSet(option);
}

// Only the boost pair affects the result: boost on with gain 4 gives 1 + 3 / 6 = 1.5, boost off
// gives 1 whatever the gain.
float SoundOptions::maximumVolumeSettingUpperBound() const {
    return MasterVolumePolicy::maximumVolumeSettingUpperBound(
        {maximumVolumeEnabled_, maximumVolume_, volumeBoostEnabled_, volumeBoostGain_});
}

float SoundOptions::maximumAllowedMasterVolume() const {
    // The values are positional and must keep the order of MasterVolumePolicy::Limits; exchanging
    // the limit pair with the boost pair would still compile. Example: limit on at 0.85 and boost
    // on with gain 4 give 0.85 / 1.5, about 0.57.
    return MasterVolumePolicy::maximumAllowedVolume({maximumVolumeEnabled_, maximumVolume_, volumeBoostEnabled_, volumeBoostGain_});
}

// Leaves the gain as it is, so the same gain counts again when the boost is switched back on.
void SoundOptions::setVolumeBoostEnabled(bool enabled) {
    setByUser(SoundOption::volumeBoostEnabled, volumeBoostEnabled_, enabled, &SoundOptions::volumeBoostEnabledChanged,
              keys::volumeBoostEnabled);
}

void SoundOptions::setVolumeBoostGain(float gain) {
    setByUser(SoundOption::volumeBoostGain, volumeBoostGain_, MasterVolumePolicy::clampedBoostGain(gain),
              &SoundOptions::volumeBoostGainChanged, keys::volumeBoostGain);
}

// Leaves `maximumVolume_` alone: while the limit is off the allowed master volume is 1, and the
// kept value counts again once it is on.
void SoundOptions::setMaximumVolumeEnabled(bool enabled) {
    setByUser(SoundOption::maximumVolumeEnabled, maximumVolumeEnabled_, enabled,
              &SoundOptions::maximumVolumeEnabledChanged, keys::maximumVolumeEnabled);
}

// The bound comes from the boost fields as they stand at the call. A request for 1.3 is kept with
// boost on at gain 4 (bound 1.5) but becomes 1 with boost off, so a caller that sets both must set
// the boost first.
void SoundOptions::setMaximumVolume(float value) {
    setByUser(SoundOption::maximumVolume, maximumVolume_,
              MasterVolumePolicy::clampedMaximumVolume(value, maximumVolumeSettingUpperBound()),
              &SoundOptions::maximumVolumeChanged, keys::maximumVolume);
}

void SoundOptions::setNightModeEnabled(bool enabled) {
    setByUser(SoundOption::nightModeEnabled, nightModeEnabled_, enabled, &SoundOptions::nightModeEnabledChanged,
              keys::nightModeEnabled);
}

void SoundOptions::setChannelBalance(float balance) {
    // NaN is tested first because std::clamp would pass it through, every comparison with it being
    // false. Infinities need no test: they end at -1 or 1.
    const float clamped = std::isnan(balance) ? -1.0f : std::clamp(balance, -1.0f, 1.0f);
    setByUser(SoundOption::channelBalance, channelBalance_, clamped, &SoundOptions::channelBalanceChanged,
              keys::channelBalance);
}

void SoundOptions::setMonoOutputEnabled(bool enabled) {
    setByUser(SoundOption::monoOutputEnabled, monoOutputEnabled_, enabled, &SoundOptions::monoOutputEnabledChanged,
              keys::monoOutputEnabled);
}

void SoundOptions::setSwapChannelsEnabled(bool enabled) {
    setByUser(SoundOption::swapChannelsEnabled, swapChannelsEnabled_, enabled,
              &SoundOptions::swapChannelsEnabledChanged, keys::swapChannelsEnabled);
}

void SoundOptions::setSuddenChangeProtectionEnabled(bool enabled) {
    setByUser(SoundOption::suddenChangeProtectionEnabled, suddenChangeProtectionEnabled_, enabled,
              &SoundOptions::suddenChangeProtectionEnabledChanged, keys::suddenChangeProtectionEnabled);
}

void SoundOptions::setDeviceSwitchProtectionEnabled(bool enabled) {
    setByUser(SoundOption::deviceSwitchProtectionEnabled, deviceSwitchProtectionEnabled_, enabled,
              &SoundOptions::deviceSwitchProtectionEnabledChanged, keys::deviceSwitchProtectionEnabled);
}

void SoundOptions::setLifecycleTransitionEnabled(bool enabled) {
    setByUser(SoundOption::lifecycleTransitionEnabled, lifecycleTransitionEnabled_, enabled,
              &SoundOptions::lifecycleTransitionEnabledChanged, keys::lifecycleTransitionEnabled);
}

void SoundOptions::setStartupFadeInEnabled(bool enabled) {
    setByUser(SoundOption::startupFadeInEnabled, startupFadeInEnabled_, enabled,
              &SoundOptions::startupFadeInEnabledChanged, keys::startupFadeInEnabled);
}

// Applies no bounds of its own, so the stored values must already be valid. The fields are
// replaced one after another: a listener to an early signal still reads the old values of the
// options further down.
void SoundOptions::adopt(const ControllerSettings& stored, bool announce) {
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

// Passes the snapshot's values on as they are, without clamping. `deviceSwitchProtectionEnabled_`
// is not among them and keeps its value when a remembered output is shown.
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
