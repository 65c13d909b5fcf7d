#include "AppRestartSafety.h"

#include "handoff/roles/RestartPlaybackAdoption.h"

namespace tessaly {

AppRestartSafety::AppRestartSafety(Services services)
    : protection_(TerminalAudioProtection::Services{services.clock, ProcessIdentityProbe::system(), cleanupQueue_,
                                                    TerminalAudioProtection::threadSleep, &services.hardware}),
      audio_(std::make_unique<ControllerRestartAudio>(ControllerRestartAudio::Services{
          services.controller, services.scheduler, services.mainThread, restartQueue_, ProcessIdentityProbe::system(),
          HelperLauncher::system(), &protection_, &services.mainThread})),
      safety_(RestartAudioSafety::Services{services.scheduler, services.mainThread, services.fileQueue, protection_,
                                           ProcessIdentityProbe::system(), services.sessions,
                                           [] { return RestartPlaybackAdoption::outgoingToken(ProcessIdentityProbe::system()); }}) {
    safety_.attach(*audio_);
    quitAudio_ = std::make_unique<ControllerQuitAudio>(ControllerQuitAudio::Services{
        services.controller, *audio_, services.scheduler, services.mainThread, restartQueue_,
        ProcessIdentityProbe::system(), HelperLauncher::system(),
        [this](std::function<void()> done) { safety_.cancelRestart(std::move(done)); }});
}

AppRestartSafety::~AppRestartSafety() {
    quitAudio_.reset();
    safety_.detach();
    // A pass still running uses the protection; its completion finds the safety gone.
    cleanupQueue_.drain();
    restartQueue_.drain();
}

}  // namespace tessaly
