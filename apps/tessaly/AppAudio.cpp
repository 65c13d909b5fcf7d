#include "AppAudio.h"

#include "engine/diagnostics/AudioLifecycleDiagnostics.h"
#include "foundation/Identity.h"
#include "foundation/Log.h"
#include "handoff/core/RestartPlaybackSession.h"
#include "model/health/AppHealthMonitor.h"

namespace tessaly {

AppAudio::AppAudio(SettingsStore& settings, Scheduler& scheduler)
    : hardware_(SimulatedAudioHardware::running(worldFile::loadForApplication(Logger("AudioWorld")))),
      processes_(*hardware_, system_),
      workspace_(XdgWorkspace::standardDataDirectories(), processes_),
      lifecycleQueue_(identity::processTapLifecycleQueue),
      hardwareNotifications_(identity::hardwareNotificationsQueue),
      background_(identity::audioBackgroundQueue) {
    controller_.emplace(AudioControllerServices{
        settings,
        ProcessTapEnvironment{*hardware_, SystemClock::instance(), processes_, AudioLifecycleDiagnostics::shared()},
        processes_, workspace_, scheduler, mainThread_, background_, hardwareNotifications_, lifecycleQueue_,
        RestartPlaybackSession::state(), AppHealthMonitor::shared()});
}

AppAudio::~AppAudio() {
    controller_->stop();
    controller_.reset();
    // Work still queued finishes (and releases its bridges) before the sound system goes; what it
    // hands back to the main thread dies with mainThreadContext_, also before it.
    drainQueues();
}

void AppAudio::drainQueues() {
    background_.drain();
    hardwareNotifications_.drain();
    lifecycleQueue_.drain();
}

}  // namespace tessaly
