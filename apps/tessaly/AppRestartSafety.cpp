/*
 * Joins the restart safety, the controller's restart audio and its quit audio. Both audio roads
 * use the controller's restart port and share restartQueue_ for their work. The quit road can also
 * call a pending restart off through the safety.
 */
#include "AppRestartSafety.h"

#include "controller/AudioDeviceController.h"
#include "handoff/roles/RestartPlaybackAdoption.h"

namespace tessaly {

AppRestartSafety::AppRestartSafety(Services services)
    : finishProtectionCleanup_(std::move(services.finishProtectionCleanup)),
      audio_(std::make_unique<ControllerRestartAudio>(ControllerRestartAudio::Services{
          services.controller.restartPort(), services.scheduler, services.mainThread, restartQueue_, ProcessIdentityProbe::system(),
          HelperLauncher::system(), &services.protection, &services.mainThread})),
      safety_(RestartAudioSafety::Services{services.scheduler, services.mainThread, services.fileQueue, services.protection,
                                           ProcessIdentityProbe::system(), services.sessions,
                                           [] { return RestartPlaybackAdoption::outgoingToken(ProcessIdentityProbe::system()); }}) {
    // The quit audio refers to *audio_ and calls into safety_, so it is made after both.
    safety_.attach(*audio_);
    quitAudio_ = std::make_unique<ControllerQuitAudio>(ControllerQuitAudio::Services{
        services.controller.restartPort(), *audio_, services.scheduler, services.mainThread, restartQueue_,
        ProcessIdentityProbe::system(), HelperLauncher::system(),
        [this](std::function<void()> done) { safety_.cancelRestart(std::move(done)); }});
}

// The quit audio goes first because it uses the other two.
AppRestartSafety::~AppRestartSafety() {
    quitAudio_.reset();
    safety_.detach();
    // A pass still running may report to the safety; its completion finds the safety gone.
    if (finishProtectionCleanup_) finishProtectionCleanup_();
    // Drained while audio_ and safety_ still exist, as members are destroyed after this body.
    restartQueue_.drain();
}

}  // namespace tessaly
