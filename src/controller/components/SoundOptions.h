#pragma once

#include "controller/components/PublishedValue.h"

#include <QObject>

namespace tessaly {

struct ControllerSettings;
struct DeviceSettingsSnapshot;
class SettingsStore;

// The user's global sound options: limit, boost, night mode, balance, mono, swapped channels and
// the protections. Owns their published values and stores each one the user sets; what depends on
// them (the master limit, the engine's processing, the device profile) is the controller's to
// re-apply after a setter.
//
// Published state: a getter and a `...Changed` signal per value, sent when it really changed;
// `objectWillChange` before every assignment, equal values included. Main thread only.
class SoundOptions final : public QObject {
    Q_OBJECT

public:
    explicit SoundOptions(SettingsStore& settings, QObject* parent = nullptr);

    bool maximumVolumeEnabled() const { return maximumVolumeEnabled_; }
    bool volumeBoostEnabled() const { return volumeBoostEnabled_; }
    float volumeBoostGain() const { return volumeBoostGain_; }
    float maximumVolume() const { return maximumVolume_; }
    bool deviceSwitchProtectionEnabled() const { return deviceSwitchProtectionEnabled_; }
    bool suddenChangeProtectionEnabled() const { return suddenChangeProtectionEnabled_; }
    bool lifecycleTransitionEnabled() const { return lifecycleTransitionEnabled_; }
    bool startupFadeInEnabled() const { return startupFadeInEnabled_; }
    bool nightModeEnabled() const { return nightModeEnabled_; }
    float channelBalance() const { return channelBalance_; }
    bool monoOutputEnabled() const { return monoOutputEnabled_; }
    bool swapChannelsEnabled() const { return swapChannelsEnabled_; }

    // Each setter publishes the value, clamped where it has bounds, and stores it.
    void setVolumeBoostEnabled(bool enabled);
    void setVolumeBoostGain(float gain);
    void setMaximumVolumeEnabled(bool enabled);
    // `upperBound` is the highest limit the current boost allows.
    void setMaximumVolume(float value, float upperBound);
    void setNightModeEnabled(bool enabled);
    // A NaN takes the lower bound: a stored NaN would make every later export fail.
    void setChannelBalance(float balance);
    void setMonoOutputEnabled(bool enabled);
    void setSwapChannelsEnabled(bool enabled);
    void setSuddenChangeProtectionEnabled(bool enabled);
    void setDeviceSwitchProtectionEnabled(bool enabled);
    void setLifecycleTransitionEnabled(bool enabled);
    void setStartupFadeInEnabled(bool enabled);

    // The stored values taken without storing them again: silently at construction, announced when
    // an import reloads them.
    void adopt(const ControllerSettings& stored, bool announce);
    // A remembered output's values, published; the snapshot has written them to the settings.
    void show(const DeviceSettingsSnapshot& snapshot);

Q_SIGNALS:
    void objectWillChange();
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
