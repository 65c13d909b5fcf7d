#include "AppAudio.h"

#include "foundation/Identity.h"
#include "foundation/Log.h"

namespace tessaly {

AppAudio::AppAudio()
    : hardware_(SimulatedAudioHardware::running(worldFile::loadForApplication(Logger("AudioWorld")))),
      processes_(*hardware_, system_),
      workspace_(XdgWorkspace::standardDataDirectories(), processes_),
      lifecycleQueue_(identity::processTapLifecycleQueue) {
    startup_.emplace(ProcessTapEnvironment{*hardware_, SystemClock::instance(), processes_,
                                           AudioLifecycleDiagnostics::shared()},
                     processes_, workspace_, mainThread_, lifecycleQueue_);
}

AppAudio::~AppAudio() {
    startup_.reset();
    // Switch work still queued finishes (and releases its bridges) before the sound system goes;
    // what it hands back to the main thread dies with mainThreadContext_, also before it.
    lifecycleQueue_.drain();
}

}  // namespace tessaly
