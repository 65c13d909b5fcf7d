#include "settings/ControllerSettingsTabsAudio.h"

#include "controller/AudioDeviceController.h"

namespace tessaly {

namespace {

// Every listed announcement of `sender` (the controller or one of its components) becomes one
// `changed()` of `adapter`.
template <typename Sender, typename Adapter, typename... Signals>
void announceOn(const Sender& sender, Adapter* adapter, Signals... signals) {
    (QObject::connect(&sender, signals, adapter, [adapter] { Q_EMIT adapter->changed(); }), ...);
}

}  // namespace

// ---- Sound

ControllerSoundSettingsAudio::ControllerSoundSettingsAudio(AudioDeviceController& controller, QObject* parent)
    : SoundSettingsAudio(parent), controller_(controller) {
    using C = AudioDeviceController;
    announceOn(controller, this, &C::supportsNativeVolumeChanged, &C::supportsSoftwareVolumeChanged);
    using O = SoundOptions;
    announceOn(controller.soundOptions(), this, &O::volumeBoostEnabledChanged, &O::volumeBoostGainChanged,
               &O::maximumVolumeEnabledChanged, &O::maximumVolumeChanged, &O::deviceSwitchProtectionEnabledChanged,
               &O::suddenChangeProtectionEnabledChanged, &O::lifecycleTransitionEnabledChanged,
               &O::startupFadeInEnabledChanged, &O::nightModeEnabledChanged, &O::channelBalanceChanged,
               &O::monoOutputEnabledChanged, &O::swapChannelsEnabledChanged);
}

bool ControllerSoundSettingsAudio::supportsSoftwareVolume() const { return controller_.supportsSoftwareVolume(); }
bool ControllerSoundSettingsAudio::supportsNativeVolume() const { return controller_.supportsNativeVolume(); }
bool ControllerSoundSettingsAudio::volumeBoostEnabled() const { return controller_.soundOptions().volumeBoostEnabled(); }
void ControllerSoundSettingsAudio::setVolumeBoostEnabled(bool enabled) { controller_.setVolumeBoostEnabled(enabled); }
float ControllerSoundSettingsAudio::volumeBoostGain() const { return controller_.soundOptions().volumeBoostGain(); }
void ControllerSoundSettingsAudio::setVolumeBoostGain(float gain) { controller_.setVolumeBoostGain(gain); }
bool ControllerSoundSettingsAudio::maximumVolumeEnabled() const { return controller_.soundOptions().maximumVolumeEnabled(); }
void ControllerSoundSettingsAudio::setMaximumVolumeEnabled(bool enabled) { controller_.setMaximumVolumeEnabled(enabled); }
float ControllerSoundSettingsAudio::maximumVolume() const { return controller_.soundOptions().maximumVolume(); }
void ControllerSoundSettingsAudio::setMaximumVolume(float limit) { controller_.setMaximumVolume(limit); }
float ControllerSoundSettingsAudio::maximumVolumeSettingUpperBound() const {
    return controller_.maximumVolumeSettingUpperBound();
}
bool ControllerSoundSettingsAudio::deviceSwitchProtectionEnabled() const {
    return controller_.soundOptions().deviceSwitchProtectionEnabled();
}
void ControllerSoundSettingsAudio::setDeviceSwitchProtectionEnabled(bool enabled) {
    controller_.setDeviceSwitchProtectionEnabled(enabled);
}
bool ControllerSoundSettingsAudio::startupFadeInEnabled() const { return controller_.soundOptions().startupFadeInEnabled(); }
void ControllerSoundSettingsAudio::setStartupFadeInEnabled(bool enabled) { controller_.setStartupFadeInEnabled(enabled); }
bool ControllerSoundSettingsAudio::suddenChangeProtectionEnabled() const {
    return controller_.soundOptions().suddenChangeProtectionEnabled();
}
void ControllerSoundSettingsAudio::setSuddenChangeProtectionEnabled(bool enabled) {
    controller_.setSuddenChangeProtectionEnabled(enabled);
}
bool ControllerSoundSettingsAudio::lifecycleTransitionEnabled() const { return controller_.soundOptions().lifecycleTransitionEnabled(); }
void ControllerSoundSettingsAudio::setLifecycleTransitionEnabled(bool enabled) {
    controller_.setLifecycleTransitionEnabled(enabled);
}
bool ControllerSoundSettingsAudio::nightModeEnabled() const { return controller_.soundOptions().nightModeEnabled(); }
void ControllerSoundSettingsAudio::setNightModeEnabled(bool enabled) { controller_.setNightModeEnabled(enabled); }
float ControllerSoundSettingsAudio::channelBalance() const { return controller_.soundOptions().channelBalance(); }
void ControllerSoundSettingsAudio::setChannelBalance(float balance) { controller_.setChannelBalance(balance); }
bool ControllerSoundSettingsAudio::monoOutputEnabled() const { return controller_.soundOptions().monoOutputEnabled(); }
void ControllerSoundSettingsAudio::setMonoOutputEnabled(bool enabled) { controller_.setMonoOutputEnabled(enabled); }
bool ControllerSoundSettingsAudio::swapChannelsEnabled() const { return controller_.soundOptions().swapChannelsEnabled(); }
void ControllerSoundSettingsAudio::setSwapChannelsEnabled(bool enabled) { controller_.setSwapChannelsEnabled(enabled); }

// ---- Applications

ControllerApplicationsSettingsAudio::ControllerApplicationsSettingsAudio(AudioDeviceController& controller, QObject* parent)
    : ApplicationsSettingsAudio(parent), controller_(controller) {
    using C = AudioDeviceController;
    announceOn(controller, this, &C::applicationOutputEnabledChanged, &C::isControlEnabledChanged);
    using L = ApplicationList;
    announceOn(controller.applications(), this, &L::defaultApplicationVolumeChanged, &L::muteNewApplicationsChanged,
               &L::inactiveApplicationTimeoutChanged, &L::hideInactiveOnlyAfterExitChanged,
               &L::knownAudioApplicationsChanged, &L::audioApplicationsChanged, &L::audioApplicationsUpdated,
               &L::pinnedApplicationBundleIDsChanged, &L::hiddenApplicationBundleIDsChanged);
}

bool ControllerApplicationsSettingsAudio::applicationOutputEnabled() const { return controller_.applicationOutputEnabled(); }
void ControllerApplicationsSettingsAudio::setApplicationOutputEnabled(bool enabled) {
    controller_.setApplicationOutputEnabled(enabled);
}
float ControllerApplicationsSettingsAudio::defaultApplicationVolume() const { return controller_.applications().defaultApplicationVolume(); }
void ControllerApplicationsSettingsAudio::setDefaultApplicationVolume(float volume) {
    controller_.setDefaultApplicationVolume(volume);
}
bool ControllerApplicationsSettingsAudio::muteNewApplications() const { return controller_.applications().muteNewApplications(); }
void ControllerApplicationsSettingsAudio::setMuteNewApplications(bool mute) { controller_.setMuteNewApplications(mute); }
InactiveApplicationTimeout ControllerApplicationsSettingsAudio::inactiveApplicationTimeout() const {
    return controller_.applications().inactiveApplicationTimeout();
}
void ControllerApplicationsSettingsAudio::setInactiveApplicationTimeout(InactiveApplicationTimeout timeout) {
    controller_.setInactiveApplicationTimeout(timeout);
}
bool ControllerApplicationsSettingsAudio::hideInactiveOnlyAfterExit() const { return controller_.applications().hideInactiveOnlyAfterExit(); }
void ControllerApplicationsSettingsAudio::setHideInactiveOnlyAfterExit(bool onlyAfterExit) {
    controller_.setHideInactiveOnlyAfterExit(onlyAfterExit);
}
std::vector<KnownAudioApplication> ControllerApplicationsSettingsAudio::knownAudioApplications() const {
    return controller_.applications().knownAudioApplications();
}
std::vector<AudioApplication> ControllerApplicationsSettingsAudio::audioApplications() const {
    return controller_.applications().audioApplications();
}
std::set<std::string> ControllerApplicationsSettingsAudio::pinnedApplicationBundleIDs() const {
    return controller_.applications().pinnedApplicationBundleIDs();
}
std::set<std::string> ControllerApplicationsSettingsAudio::hiddenApplicationBundleIDs() const {
    return controller_.applications().hiddenApplicationBundleIDs();
}
bool ControllerApplicationsSettingsAudio::isControlEnabled() const { return controller_.isControlEnabled(); }
ToneEqualizerStore& ControllerApplicationsSettingsAudio::toneEqualizer() { return controller_.toneEqualizer(); }
void ControllerApplicationsSettingsAudio::toggleApplicationMute(const std::string& bundleID) {
    controller_.toggleApplicationMute(bundleID);
}
void ControllerApplicationsSettingsAudio::toggleApplicationPinned(const std::string& bundleID) {
    controller_.toggleApplicationPinned(bundleID);
}
void ControllerApplicationsSettingsAudio::setApplicationHidden(const std::string& bundleID, bool hidden) {
    controller_.setApplicationHidden(bundleID, hidden);
}

}  // namespace tessaly
