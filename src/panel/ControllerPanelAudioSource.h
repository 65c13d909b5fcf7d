#pragma once

#include "foundation/concurrency/Scheduler.h"
#include "panel/PanelAudioSource.h"

#include <map>
#include <memory>
#include <string>

namespace tessaly {

class AudioDeviceController;

// The panel's controller interface served by the app's AudioDeviceController: every member reads
// or calls the controller's public member of the same name. The controller announces a change
// (its own or one of its components', the master volume's included) before it stores the value,
// so `changed()` follows on the scheduler's next turn, once for all the controller's changes of a
// turn. Main thread only.
class ControllerPanelAudioSource final : public PanelAudioSource {
    Q_OBJECT

public:
    ControllerPanelAudioSource(AudioDeviceController& controller, Scheduler& scheduler, QObject* parent = nullptr);
    ~ControllerPanelAudioSource() override;

    std::string controlDescription() const override;
    std::optional<std::string> errorMessage() const override;
    std::optional<SoundSystemNotice> simulatedSoundSystem() const override;
    bool isQuickPanelVisible() const override;
    void retry() override;

private:
    AudioDeviceController& controller_;
    CoalescedAction announceChange_;
};

}  // namespace tessaly
