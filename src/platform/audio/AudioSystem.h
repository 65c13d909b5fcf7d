#pragma once

#include "platform/audio/AudioHardware.h"
#include "platform/processes/ProcessInformation.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tessaly {

class BluetoothAudioTransport;
class Clock;
class Executor;
class Scheduler;

// Why no sound system could be opened; what() names the reason.
class AudioSystemUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The sound system one process speaks to, as a whole: its audio hardware, what it knows of
// processes (the sound system's own applications included), and the Bluetooth stack that fits it.
// The app and every helper process get theirs from openAudioSystem(), so they always speak to the
// same kind of system. Everything above the platform layer sees only this interface.
// Thread contract: hardware() and processes() as their own interfaces say; the rest main thread.
class AudioSystem {
public:
    virtual ~AudioSystem() = default;

    virtual AudioHardware& hardware() = 0;
    // Also the liveness of processes: the sound system's applications count as running.
    virtual const ProcessInformation& processes() const = 0;
    const ProcessLiveness& processLiveness() const { return processes(); }
    // A Bluetooth transport for the app's Bluetooth controller, answering on `scheduler`'s thread.
    // $TESSALY_BLUETOOTH=bluez chooses BlueZ on the system bus whatever the sound system.
    virtual std::unique_ptr<BluetoothAudioTransport> makeBluetoothTransport(Scheduler& scheduler) = 0;
    // What a helper process started from this one needs in its environment to reach the same
    // sound system (name and value of each variable).
    virtual std::vector<std::pair<std::string, std::string>> helperEnvironment() const = 0;
    // Whether what this process changes in the sound system to hold applications' sound outlives
    // it (PipeWire keeps the routing keys written), so that someone must give it back if it ends
    // abruptly.
    virtual bool keepsChangesAfterExit() const { return false; }
    // The sound server's version as it says it ("1.4.2"); empty for the simulated world and until
    // the server has said it. Main thread; never waits on the server.
    virtual std::string serverVersion() const { return {}; }
};

// Which sound system $TESSALY_AUDIO names.
enum class AudioSystemKind {
    // The simulated sound system of src/platform/audio (the default, and what most tests use).
    simulated,
    // The desktop's PipeWire server.
    pipewire,
};

struct AudioSystemOptions {
    // Time, and where listeners given no queue fire; both outlive the system.
    const Clock& clock;
    Executor& notifications;
    // Names this process to the sound system ("app", "quit-transition", ...).
    std::string role;
    // The app carries on over a world of its own when the session's shared simulated world refuses
    // it; a helper process, whose work only makes sense on the app's world, fails instead.
    bool privateWorldWhenRefused = false;
    // Whether opening may wait (a moment, at most 2 s) for a sound server's first picture, as a
    // helper process does before its first read; the app's main thread never waits, and hears the
    // picture come as a change of the system object's devices and default output instead.
    bool waitsForServer = true;
};

inline constexpr const char* audioSystemVariable = "TESSALY_AUDIO";

// Which sound system a process speaks to, and why (for the log).
struct AudioSystemChoice {
    AudioSystemKind kind = AudioSystemKind::simulated;
    std::string reason;
    // $TESSALY_AUDIO named it; otherwise the app found (or missed) PipeWire by itself.
    bool requested = false;
};

// The user's PipeWire socket as libpipewire finds it: $PIPEWIRE_REMOTE when it is a path, else
// that name (or "pipewire-0") in $PIPEWIRE_RUNTIME_DIR, else in $XDG_RUNTIME_DIR. Nothing without
// a runtime folder.
std::optional<std::filesystem::path> pipeWireSocketPath();
// Whether a server listens on the Unix socket at `socket`: a socket file left by a daemon that
// ended, or any other file, does not. Never waits.
bool socketAnswers(const std::filesystem::path& socket);

// $TESSALY_AUDIO names the kind: "simulated" or "pipewire". Unset or empty: PipeWire when a PipeWire
// daemon answers on the user's socket, else the simulated world. Throws AudioSystemUnavailable
// naming any other value.
AudioSystemChoice chooseAudioSystem();
inline AudioSystemKind chosenAudioSystemKind() { return chooseAudioSystem().kind; }

// The sound system chooseAudioSystem() names, its choice and reason logged. Throws
// AudioSystemUnavailable (or the simulation's SharedWorldRefused and WorldFileError) naming why
// none can be opened. Defined in the library that holds both sound systems
// (tessaly_platform_audio_system).
std::unique_ptr<AudioSystem> openAudioSystem(const AudioSystemOptions& options);
// The same for a choice already made, so that a caller can tell the user what it chose.
std::unique_ptr<AudioSystem> openAudioSystem(const AudioSystemOptions& options, const AudioSystemChoice& choice);

}  // namespace tessaly
