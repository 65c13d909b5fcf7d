#include "panel/ControllerPanelAudioSource.h"

#include "controller/AudioDeviceController.h"
#include "controller/bluetooth/BluetoothAudioController.h"

#include <algorithm>

namespace tessaly {

ControllerPanelAudioSource::ControllerPanelAudioSource(AudioDeviceController& controller, Scheduler& scheduler,
                                                       QObject* parent)
    : PanelAudioSource(parent), controller_(controller), announceChange_(scheduler, [this] { Q_EMIT changed(); }) {
    auto announce = [this] { announceChange_.request(); };
    connect(&controller_, &AudioDeviceController::objectWillChange, this, announce);
}

ControllerPanelAudioSource::~ControllerPanelAudioSource() = default;

std::string ControllerPanelAudioSource::controlDescription() const { return controller_.controlDescription(); }
std::optional<std::string> ControllerPanelAudioSource::errorMessage() const { return controller_.errorMessage(); }
std::optional<SoundSystemNotice> ControllerPanelAudioSource::simulatedSoundSystem() const {
    std::optional<SoundSystemNotice> notice = controller_.soundSystemNotice();
    if (notice && !notice->simulated) return std::nullopt;
    return notice;
}
bool ControllerPanelAudioSource::isQuickPanelVisible() const { return controller_.isQuickPanelVisible(); }
void ControllerPanelAudioSource::retry() { controller_.retry(); }

void ControllerPanelAudioSource::setOutputApplicationSortMode(ApplicationSortMode mode,
                                                              const std::optional<std::string>& uid) {
    controller_.setOutputApplicationSortMode(mode, uid);
}
bool ControllerPanelAudioSource::reorderApplication(const std::string& bundleID, const std::string& anchor, bool after,
                                                    const std::vector<std::string>& visibleOrder) {
    return controller_.reorderApplication(bundleID, anchor, after, visibleOrder);
}

bool ControllerPanelAudioSource::applicationOutputEnabled() const { return controller_.applicationOutputEnabled(); }
std::map<std::string, std::string> ControllerPanelAudioSource::applicationOutputDeviceUIDs() const {
    // Where each application plays: also the output the desktop chose for it.
    return controller_.applicationOutputRoutes();
}
void ControllerPanelAudioSource::setApplicationOutputDevice(const std::string& bundleID, const std::optional<std::string>& uid) {
    controller_.setApplicationOutputDevice(bundleID, uid);
}
void ControllerPanelAudioSource::closeIndependentOutput(const std::string& uid) { controller_.closeIndependentOutput(uid); }

void ControllerPanelAudioSource::connectAndSelect(BluetoothAudioController& bluetooth, const BluetoothAudioDevice& device) {
    bluetooth.connectAndSelect(device, controller_);
}
void ControllerPanelAudioSource::disconnect(BluetoothAudioController& bluetooth, const BluetoothAudioDevice& device) {
    bluetooth.disconnect(device, controller_);
}

}  // namespace tessaly
