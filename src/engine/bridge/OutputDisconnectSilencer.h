#pragma once

#include "engine/diagnostics/AudioLifecycleDiagnostics.h"
#include "foundation/Lifetime.h"
#include "foundation/concurrency/Executor.h"
#include "platform/audio/AudioHardware.h"

#include <functional>
#include <string>

namespace tessaly {

// Silences the whole system's audio for as long as it holds one muting global tap over every
// process: nothing can be heard on whatever output the system falls back to after the current
// one is lost. No audio path of its own.
//
// The tap is made and destroyed on `calls` when given (a queue of its own: a sound server slow to
// answer never holds the caller), in the order asked, and the outcome comes back on `answers`;
// without, at once on the caller's thread. Threads: every member, and `answers`, on one thread
// (the main thread).
class OutputDisconnectSilencer {
public:
    // A refusal's text, for the user.
    using Refused = std::function<void(const std::string& why)>;

    OutputDisconnectSilencer(AudioHardware& hardware, AudioLifecycleDiagnostics& diagnostics, Executor* calls = nullptr,
                             Executor* answers = nullptr);
    OutputDisconnectSilencer(const OutputDisconnectSilencer&) = delete;
    OutputDisconnectSilencer& operator=(const OutputDisconnectSilencer&) = delete;

    // Asks for the muting tap unless it is held or asked for. At once: throws AudioStatusError when
    // the platform refuses it. On `calls`: a refusal reaches `refused`. Either way no tap is held
    // then, so a later start() tries again.
    void start(Refused refused = {});
    // Lets go of the tap (one still being made goes once it is); a failed destruction is only
    // counted and logged.
    void stop();

    // Held, or asked for and not refused.
    bool isActive() const { return wanted_; }
    // The tap held; 0 while none is (also while it is being made).
    AudioObjectID tapID() const { return tapID_; }

private:
    // The platform calls, on whichever thread runs them.
    static AudioResult<AudioObjectID> makeTap(AudioHardware& hardware, AudioLifecycleDiagnostics& diagnostics);
    static void destroyTap(AudioHardware& hardware, AudioLifecycleDiagnostics& diagnostics, AudioObjectID tap);
    void made(AudioResult<AudioObjectID> created, const Refused& refused);

    AudioHardware& hardware_;
    AudioLifecycleDiagnostics& diagnostics_;
    Executor* calls_;
    Executor* answers_;
    bool wanted_ = false;
    bool making_ = false;
    AudioObjectID tapID_ = 0;
    Lifetime lifetime_;
};

}  // namespace tessaly
