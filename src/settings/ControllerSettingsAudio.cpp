#include "settings/ControllerSettingsAudio.h"

#include "controller/AudioDeviceController.h"
#include "media/nowplaying/MediaPlaybackController.h"

namespace tessaly {

ControllerSettingsAudio::ControllerSettingsAudio(AudioDeviceController& controller, QObject* parent)
    : SettingsAudio(parent), controller_(controller) {
    connect(&controller_, &AudioDeviceController::maintenanceMessageIDChanged, this,
            &SettingsAudio::maintenanceMessageIDChanged);
    connect(&controller_, &AudioDeviceController::hotKeyFeedbackIDChanged, this, &SettingsAudio::hotKeyFeedbackIDChanged);
}

std::optional<std::string> ControllerSettingsAudio::maintenanceMessage() const { return controller_.maintenanceMessage(); }
std::string ControllerSettingsAudio::maintenanceMessageID() const { return controller_.maintenanceMessageID(); }
std::optional<std::string> ControllerSettingsAudio::hotKeyFeedback() const { return controller_.hotKeyFeedback(); }
std::string ControllerSettingsAudio::hotKeyFeedbackID() const { return controller_.hotKeyFeedbackID(); }

void ControllerSettingsAudio::setAudioSettingsMemoryEnabled(bool enabled) {
    controller_.setAudioSettingsMemoryEnabled(enabled);
}

void ControllerSettingsAudio::beginMediaKeyPermissionSetup() { controller_.beginMediaKeyPermissionSetup(); }

std::vector<TonePreset> ControllerSettingsAudio::presetsExceedingStandardRange() const {
    return controller_.toneEqualizer().presetsExceedingStandardRange();
}

ToneEqualizerConfiguration ControllerSettingsAudio::equalizerSnapshot() const {
    return controller_.toneEqualizer().snapshot();
}

void ControllerSettingsAudio::setExtendedRangeEnabled(bool enabled, bool confirmed) {
    controller_.toneEqualizer().setExtendedRangeEnabled(enabled, confirmed);
}

MediaPlaybackSettingsFeedback::MediaPlaybackSettingsFeedback(MediaPlaybackController& controller, QObject* parent)
    : SettingsMediaFeedback(parent), controller_(controller) {
    connect(&controller_, &MediaPlaybackController::feedbackIDChanged, this, &SettingsMediaFeedback::feedbackIDChanged);
}

void MediaPlaybackSettingsFeedback::start() { controller_.start(); }

std::optional<std::string> MediaPlaybackSettingsFeedback::errorMessage() const { return controller_.errorMessage(); }

}  // namespace tessaly
