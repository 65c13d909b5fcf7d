#pragma once

#include "controller/components/PublishedValue.h"
#include "controller/components/sound/SoundOptionControls.h"

namespace tessaly {

struct ControllerSettings;
struct DeviceSettingsSnapshot;
class SettingsStore;

// Which option a setter was called for.
enum class SoundOption {
    volumeBoostEnabled,
    volumeBoostGain,
    maximumVolumeEnabled,
    maximumVolume,
    nightModeEnabled,
    channelBalance,
    monoOutputEnabled,
    swapChannelsEnabled,
    suddenChangeProtectionEnabled,
    deviceSwitchProtectionEnabled,
    lifecycleTransitionEnabled,
    startupFadeInEnabled,
};

// The user's global sound options: limit, boost, night mode, balance, mono, swapped channels and
// the protections. Owns their published values and stores each one the user sets; what depends on
// them (the master limit, the engine's processing, the device profile) is re-applied by whoever
// listens to `optionSet` (the controller), before the setter returns.
//
// Published state: a getter and a `...Changed` signal per value, sent when it really changed, and
// `changed()` with each of them; `objectWillChange` before every assignment, equal values
// included. Main thread only.
class SoundOptions final : public SoundOptionControls {
    Q_OBJECT

public:
    explicit SoundOptions(SettingsStore& settings, QObject* parent = nullptr);

    bool maximumVolumeEnabled() const override { return maximumVolumeEnabled_; }
    bool volumeBoostEnabled() const override { return volumeBoostEnabled_; }
    float volumeBoostGain() const override { return volumeBoostGain_; }
    float maximumVolume() const override { return maximumVolume_; }
    bool deviceSwitchProtectionEnabled() const override { return deviceSwitchProtectionEnabled_; }
    bool suddenChangeProtectionEnabled() const override { return suddenChangeProtectionEnabled_; }
    bool lifecycleTransitionEnabled() const override { return lifecycleTransitionEnabled_; }
    bool startupFadeInEnabled() const override { return startupFadeInEnabled_; }
    bool nightModeEnabled() const override { return nightModeEnabled_; }
    float channelBalance() const override { return channelBalance_; }
    bool monoOutputEnabled() const override { return monoOutputEnabled_; }
    bool swapChannelsEnabled() const override { return swapChannelsEnabled_; }

    float maximumVolumeSettingUpperBound() const override;
    // The master volume's limit (boosted units) the limit and boost options make.
    float maximumAllowedMasterVolume() const;

    // Each setter publishes the value, clamped where it has bounds, stores it, then sends `optionSet`,
    // also when the value was already held.
    void setVolumeBoostEnabled(bool enabled) override;
    void setVolumeBoostGain(float gain) override;
    void setMaximumVolumeEnabled(bool enabled) override;
    void setMaximumVolume(float value) override;
    void setNightModeEnabled(bool enabled) override;
    // A NaN takes the lower bound: a stored NaN would make every later export fail.
    void setChannelBalance(float balance) override;
    void setMonoOutputEnabled(bool enabled) override;
    void setSwapChannelsEnabled(bool enabled) override;
    void setSuddenChangeProtectionEnabled(bool enabled) override;
    void setDeviceSwitchProtectionEnabled(bool enabled) override;
    void setLifecycleTransitionEnabled(bool enabled) override;
    void setStartupFadeInEnabled(bool enabled) override;

    // The stored values taken without storing them again: silently at construction, announced when
    // an import reloads them.
    void adopt(const ControllerSettings& stored, bool announce);
    // A remembered output's values, published; the snapshot has written them to the settings.
    void show(const DeviceSettingsSnapshot& snapshot);

Q_SIGNALS:
    void objectWillChange();
    // A setter stored `option`; not sent by adopt() or show().
    void optionSet(SoundOption option);
    void maximumVolumeEnabledChanged(bool value);
    void volumeBoostEnabledChanged(bool value);
    void volumeBoostGainChanged(float value);
    void maximumVolumeChanged(float value);
    void deviceSwitchProtectionEnabledChanged(bool value);
    void suddenChangeProtectionEnabledChanged(bool value);
    void lifecycleTransitionEnabledChanged(bool value);
    void startupFadeInEnabledChanged(bool value);
    void nightModeEnabledChanged(bool value);
    void channelBalanceChanged(float value);
    void monoOutputEnabledChanged(bool value);
    void swapChannelsEnabledChanged(bool value);

private:
    template <typename T, typename Signal>
    void publish(T& field, T value, Signal changed) {
        publishValue(*this, field, std::move(value), changed);
    }
    template <typename T, typename Signal, typename Key>
    void setByUser(SoundOption option, T& field, T value, Signal changed, const Key& key);

    SettingsStore& settings_;
    bool maximumVolumeEnabled_ = false;
    bool volumeBoostEnabled_ = false;
    float volumeBoostGain_ = 1;
    float maximumVolume_ = 0.85f;
    bool deviceSwitchProtectionEnabled_ = true;
    bool suddenChangeProtectionEnabled_ = true;
    bool lifecycleTransitionEnabled_ = true;
    bool startupFadeInEnabled_ = true;
    bool nightModeEnabled_ = false;
    float channelBalance_ = 0;
    bool monoOutputEnabled_ = false;
    bool swapChannelsEnabled_ = false;
};

}  // namespace tessaly
