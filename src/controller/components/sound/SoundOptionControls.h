#pragma once

#include <QObject>

namespace tessaly {

// The global sound options as a view shows and sets them: SoundOptions serves them in the app,
// tests serve a fake. Each setter stores the value, clamped where it has bounds; what depends on
// it follows at once. Main thread only; `changed()` follows every change of a value read here.
class SoundOptionControls : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool volumeBoostEnabled() const = 0;
    virtual void setVolumeBoostEnabled(bool enabled) = 0;
    virtual float volumeBoostGain() const = 0;
    virtual void setVolumeBoostGain(float gain) = 0;

    virtual bool maximumVolumeEnabled() const = 0;
    virtual void setMaximumVolumeEnabled(bool enabled) = 0;
    virtual float maximumVolume() const = 0;
    // Clamped to 0.1 ... maximumVolumeSettingUpperBound(); not a number gives 0.1.
    virtual void setMaximumVolume(float limit) = 0;
    // The highest limit the current boost allows.
    virtual float maximumVolumeSettingUpperBound() const = 0;

    virtual bool deviceSwitchProtectionEnabled() const = 0;
    virtual void setDeviceSwitchProtectionEnabled(bool enabled) = 0;
    virtual bool startupFadeInEnabled() const = 0;
    virtual void setStartupFadeInEnabled(bool enabled) = 0;
    virtual bool suddenChangeProtectionEnabled() const = 0;
    virtual void setSuddenChangeProtectionEnabled(bool enabled) = 0;
    virtual bool lifecycleTransitionEnabled() const = 0;
    virtual void setLifecycleTransitionEnabled(bool enabled) = 0;

    virtual bool nightModeEnabled() const = 0;
    virtual void setNightModeEnabled(bool enabled) = 0;
    virtual float channelBalance() const = 0;
    virtual void setChannelBalance(float balance) = 0;
    virtual bool monoOutputEnabled() const = 0;
    virtual void setMonoOutputEnabled(bool enabled) = 0;
    virtual bool swapChannelsEnabled() const = 0;
    virtual void setSwapChannelsEnabled(bool enabled) = 0;

Q_SIGNALS:
    void changed();
};

}  // namespace tessaly
