#include "AppAudio.h"

#include "foundation/Log.h"

namespace tessaly {

AppAudio::AppAudio(const Executors& executors, const Clock& clock, AudioLifecycleDiagnostics& diagnostics,
                   RestartPlaybackSession::State& sessions)
    : executors_(executors),
      hardware_(SimulatedAudioHardware::running(worldFile::loadForApplication(Logger("AudioWorld")), clock,
                                                executors.notifications)),
      processes_(*hardware_, system_),
      workspace_(XdgWorkspace::standardDataDirectories(), processes_) {
    startup_.emplace(ProcessTapEnvironment{*hardware_, clock, processes_, diagnostics, executors.retirement},
                     processes_, workspace_, mainThread_, executors.lifecycle, sessions);
}

AppAudio::~AppAudio() {
    startup_.reset();
    // Switch work still queued finishes (and releases its bridges) before the sound system goes;
    // what it handed back to the main thread dies with the receiver, then whatever that released
    // on the lifecycle and the retirement queue runs, all while the sound system still exists.
    executors_.lifecycle.drain();
    mainThreadContext_.reset();
    executors_.lifecycle.drain();
    executors_.retirement.drain();
}

}  // namespace tessaly
