#include "settings/ControllerSettingsAudio.h"

#include "controller/components/KeyControls.h"
#include "media/nowplaying/MediaPlaybackController.h"

namespace tessaly {

ControllerSettingsAudio::ControllerSettingsAudio(KeyControls& keys, QObject* parent) : SettingsAudio(parent) {
    connect(&keys, &KeyControls::hotKeyFeedbackIDChanged, this, &SettingsAudio::hotKeyFeedbackIDChanged);
    connect(&keys, &KeyControls::launchAtLoginEnabledChanged, this, &SettingsAudio::launchAtLoginEnabledChanged);
}

MediaPlaybackSettings::MediaPlaybackSettings(MediaPlaybackController& controller, QObject* parent)
    : SettingsMediaPlayback(parent), controller_(controller) {
    connect(&controller_, &MediaPlaybackController::feedbackIDChanged, this, &SettingsMediaPlayback::feedbackIDChanged);
    connect(&controller_, &MediaPlaybackController::isEnabledChanged, this, &SettingsMediaPlayback::isEnabledChanged);
}

bool MediaPlaybackSettings::isEnabled() const { return controller_.isEnabled(); }
void MediaPlaybackSettings::setEnabled(bool enabled) { controller_.setEnabled(enabled); }

void MediaPlaybackSettings::start() { controller_.start(); }

std::optional<std::string> MediaPlaybackSettings::errorMessage() const { return controller_.errorMessage(); }

}  // namespace tessaly
