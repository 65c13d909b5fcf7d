#include "AppAudio.h"

#include "AppServices.h"
#include "foundation/Log.h"

namespace tessaly {

AppAudio::AppAudio(AppServices& services)
    : executors_(services.executors),
      hardware_(SimulatedAudioHardware::running(worldFile::loadForApplication(Logger("AudioWorld")), services.clock,
                                                executors_.notifications)),
      processes_(*hardware_, system_),
      workspace_(XdgWorkspace::standardDataDirectories(), processes_) {
    startup_.emplace(ProcessTapEnvironment{*hardware_, services.clock, processes_, services.diagnostics,
                                           executors_.retirement},
                     processes_, workspace_, executors_.main, executors_.lifecycle, services.sessions);
}

AppAudio::~AppAudio() {
    startup_.reset();
    // Switch work still queued finishes (and releases its bridges) before the sound system goes,
    // and so does the cleanup of retired bridges.
    executors_.lifecycle.drain();
    executors_.retirement.drain();
}

}  // namespace tessaly
