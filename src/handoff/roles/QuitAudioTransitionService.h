#pragma once

#include <string>

namespace tessaly {

// The quit-transition service: the helper that keeps the captured applications playing through
// its own bridge while the app quits or restarts, takes the output over at the handoff clock's
// commit time and ends in one of a few ways (faded out, returned, protected, abandoned).
class QuitAudioTransitionService {
public:
    // The process of the "--audio-quit-transition <token>" role: answers its exit status, 2 when
    // the snapshot cannot be read or start-up fails, 0 otherwise. Main thread.
    static int runProcess(const std::string& token);
};

}  // namespace tessaly
