#pragma once

#include "controller/AudioDeviceController.h"
#include "foundation/Executor.h"
#include "platform/OverlaidProcessInformation.h"
#include "platform/ProcfsProcessInformation.h"
#include "platform/SimulatedAudioHardware.h"
#include "platform/XdgWorkspace.h"

#include <memory>
#include <optional>

namespace tessaly {

class Scheduler;
class SettingsStore;

// The running app's audio: the simulated sound system of the audio world ($TESSALY_WORLD or the
// shipped one) with its render threads, the queues the audio work runs on, and the audio
// controller, which starts audio at launch once the permission introduction is done (or a
// restarted instance holds its predecessor's audio). Main thread.
class AppAudio {
public:
    AppAudio(SettingsStore& settings, Scheduler& scheduler, Executor& mainThread);
    ~AppAudio();
    AppAudio(const AppAudio&) = delete;
    AppAudio& operator=(const AppAudio&) = delete;

    AudioDeviceController& controller() { return *controller_; }

private:
    // Declared in the order they are needed; destroyed the other way round, so the engine's
    // bridges are gone before the sound system.
    std::unique_ptr<SimulatedAudioHardware> hardware_;
    ProcfsProcessInformation system_;
    OverlaidProcessInformation processes_;
    XdgWorkspace workspace_;
    SerialExecutor lifecycleQueue_;
    SerialExecutor hardwareNotifications_;
    SerialExecutor background_;
    std::optional<AudioDeviceController> controller_;
};

}  // namespace tessaly
