#pragma once

#include "settings/applications/ApplicationsSettingsAudio.h"
#include "settings/sound/SoundSettingsAudio.h"

namespace tessaly {

class AudioDeviceController;
class SettingsStore;

// The Sound tab's reads and calls, passed to the audio controller unchanged. Main thread.
class ControllerSoundSettingsAudio final : public SoundSettingsAudio {
    Q_OBJECT
public:
    explicit ControllerSoundSettingsAudio(AudioDeviceController& controller, QObject* parent = nullptr);

    bool supportsSoftwareVolume() const override;
    bool supportsNativeVolume() const override;
    bool volumeBoostEnabled() const override;
    void setVolumeBoostEnabled(bool enabled) override;
    float volumeBoostGain() const override;
    void setVolumeBoostGain(float gain) override;
    bool maximumVolumeEnabled() const override;
    void setMaximumVolumeEnabled(bool enabled) override;
    float maximumVolume() const override;
    void setMaximumVolume(float limit) override;
    float maximumVolumeSettingUpperBound() const override;
    bool deviceSwitchProtectionEnabled() const override;
    void setDeviceSwitchProtectionEnabled(bool enabled) override;
    bool startupFadeInEnabled() const override;
    void setStartupFadeInEnabled(bool enabled) override;
    bool suddenChangeProtectionEnabled() const override;
    void setSuddenChangeProtectionEnabled(bool enabled) override;
    bool lifecycleTransitionEnabled() const override;
    void setLifecycleTransitionEnabled(bool enabled) override;
    bool nightModeEnabled() const override;
    void setNightModeEnabled(bool enabled) override;
    float channelBalance() const override;
    void setChannelBalance(float balance) override;
    bool monoOutputEnabled() const override;
    void setMonoOutputEnabled(bool enabled) override;
    bool swapChannelsEnabled() const override;
    void setSwapChannelsEnabled(bool enabled) override;

private:
    AudioDeviceController& controller_;
};

// The Applications tab's reads and calls, passed to the audio controller unchanged. Main thread.
class ControllerApplicationsSettingsAudio final : public ApplicationsSettingsAudio {
    Q_OBJECT
public:
    explicit ControllerApplicationsSettingsAudio(AudioDeviceController& controller, QObject* parent = nullptr);

    bool applicationOutputEnabled() const override;
    void setApplicationOutputEnabled(bool enabled) override;
    float defaultApplicationVolume() const override;
    void setDefaultApplicationVolume(float volume) override;
    bool muteNewApplications() const override;
    void setMuteNewApplications(bool mute) override;
    InactiveApplicationTimeout inactiveApplicationTimeout() const override;
    void setInactiveApplicationTimeout(InactiveApplicationTimeout timeout) override;
    bool hideInactiveOnlyAfterExit() const override;
    void setHideInactiveOnlyAfterExit(bool onlyAfterExit) override;
    std::vector<KnownAudioApplication> knownAudioApplications() const override;
    std::vector<AudioApplication> audioApplications() const override;
    std::set<std::string> pinnedApplicationBundleIDs() const override;
    std::set<std::string> hiddenApplicationBundleIDs() const override;
    bool isControlEnabled() const override;
    ToneEqualizerStore& toneEqualizer() override;
    void toggleApplicationMute(const std::string& bundleID) override;
    void toggleApplicationPinned(const std::string& bundleID) override;
    void setApplicationHidden(const std::string& bundleID, bool hidden) override;

private:
    AudioDeviceController& controller_;
};

}  // namespace tessaly
