/*
 * Forwards the panel's reads and its retry to the AudioDeviceController, and turns the
 * controller's announcements into a deferred `changed()`. No value is cached here, so a listener
 * that reads after the signal gets what the controller holds then.
 */
#include "panel/ControllerPanelAudioSource.h"

#include "controller/AudioDeviceController.h"

#include <algorithm>

namespace tessaly {

ControllerPanelAudioSource::ControllerPanelAudioSource(AudioDeviceController& controller, Scheduler& scheduler,
                                                       QObject* parent)
    : PanelAudioSource(parent), controller_(controller), announceChange_(scheduler, [this] { Q_EMIT changed(); }) {
    auto announce = [this] { announceChange_.request(); };
    // With `this` as context the connection ends with this object, so the lambda cannot run on a
    // destroyed source.
    connect(&controller_, &AudioDeviceController::objectWillChange, this, announce);
}

ControllerPanelAudioSource::~ControllerPanelAudioSource() = default;

std::string ControllerPanelAudioSource::controlDescription() const { return controller_.controlDescription(); }
std::optional<std::string> ControllerPanelAudioSource::errorMessage() const { return controller_.errorMessage(); }
std::optional<SoundSystemNotice> ControllerPanelAudioSource::simulatedSoundSystem() const {
    std::optional<SoundSystemNotice> notice = controller_.soundSystemNotice();
    // A notice whose `simulated` is false is dropped, so a returned notice means simulation.
    if (notice && !notice->simulated) return std::nullopt;
    return notice;
}
bool ControllerPanelAudioSource::isQuickPanelVisible() const { return controller_.isQuickPanelVisible(); }
void ControllerPanelAudioSource::retry() { controller_.retry(); }

}  // namespace tessaly
