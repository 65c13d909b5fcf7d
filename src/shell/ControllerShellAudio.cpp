/*
 * Adapts the audio controller to the interface the shell works with. Several controller signals
 * are merged into a few shell signals, and reads and commands are forwarded. Nothing is cached, so
 * a listener that reads after a signal gets the controller's current values; the controller is
 * held by reference and must outlive this object.
 */
#include "controller/AudioDeviceController.h"
#include "shell/ShellAudio.h"

namespace tessaly {

ControllerShellAudio::ControllerShellAudio(AudioDeviceController& controller, QObject* parent)
    : ShellAudio(parent), controller_(controller) {
    connect(&controller_.masterVolume(), &MasterVolume::volumeChanged, this, &ShellAudio::iconStateChanged);
    connect(&controller_.masterVolume(), &MasterVolume::isMutedChanged, this, &ShellAudio::iconStateChanged);
    // The list works only because these signals share one member pointer type; one with a
    // different signature needs its own connect.
    for (auto changed : {&OutputState::isControlEnabledChanged, &OutputState::supportsNativeVolumeChanged,
                         &OutputState::supportsSoftwareVolumeChanged}) {
        connect(&controller_.outputState(), changed, this, &ShellAudio::permissionStateChanged);
    }
    // A new error message also counts as a change of the permission state, which is announced
    // first.
    connect(&controller_, &AudioDeviceController::errorMessageChanged, this, [this] {
        Q_EMIT permissionStateChanged();
        Q_EMIT errorMessageChanged();
    });
}

// Passes on only a notice marked as simulated; any other is treated as none.
std::optional<SoundSystemNotice> ControllerShellAudio::simulatedSoundSystem() const {
    std::optional<SoundSystemNotice> notice = controller_.soundSystemNotice();
    if (!notice || !notice->simulated) return std::nullopt;
    return notice;
}

void ControllerShellAudio::setQuickPanelVisible(bool visible) { controller_.setQuickPanelVisible(visible); }

// Collects the values a quit decision needs at the moment of the call. For independent outputs
// only the UIDs are kept, in the controller's order.
QuitAudioState ControllerShellAudio::quitState() const {
    QuitAudioState state;
    state.isControlEnabled = controller_.outputState().isControlEnabled();
    state.supportsNativeVolume = controller_.outputState().supportsNativeVolume();
    state.supportsSoftwareVolume = controller_.outputState().supportsSoftwareVolume();
    state.isMuted = controller_.masterVolume().isMuted();
    state.volume = controller_.masterVolume().volume();
    for (const auto& output : controller_.outputState().independentOutputDevices()) state.routedOutputUIDs.push_back(output.uid);
    state.independentOutputMuted = controller_.independentOutputs().muted();
    state.applications = controller_.applications().audioApplications();
    return state;
}

void ControllerShellAudio::stop() { controller_.stop(); }

std::optional<std::string> ControllerShellAudio::errorMessage() const { return controller_.errorMessage(); }
void ControllerShellAudio::refresh(bool forRouteTransition) { controller_.refresh(forRouteTransition); }

}  // namespace tessaly
