#pragma once

#include "platform/audio/AudioSystem.h"
#include "engine/backend/ProcessTapAudioBackend.h"
#include "engine/diagnostics/OutputRouteDiagnostics.h"
#include "foundation/concurrency/Executor.h"
#include "foundation/concurrency/Scheduler.h"
#include "handoff/core/restart/RestartPlaybackSession.h"
#include "model/applications/InactiveApplicationTimeout.h"

#include <QDataStream>
#include <QLocale>

#include <functional>

namespace tessaly {

class AppAnalytics;
class AppHealthMonitor;
struct ControllerDesktop;
class ProcessInformation;
class ReviewPromptManager;
class SettingsStore;
class SoftwareUpdateController;
class Workspace;

// Qt's generic stream operators for enumerations cannot take a 64-bit underlying type; these let
// the inactivity timeout travel in a signal.
inline QDataStream& operator<<(QDataStream& stream, InactiveApplicationTimeout timeout) {
    return stream << static_cast<qint64>(timeout);
}
inline QDataStream& operator>>(QDataStream& stream, InactiveApplicationTimeout& timeout) {
    qint64 seconds = 0;
    stream >> seconds;
    timeout = static_cast<InactiveApplicationTimeout>(seconds);
    return stream;
}

// What the audio controller works with, built by the app (tests build their own): the settings,
// the audio layer and the processes behind it, time, and the threads its work runs on.
struct AudioControllerServices {
    SettingsStore& settings;
    // The engine's environment: the audio layer, the clock of its render cycles, process liveness
    // and the resource diagnostics.
    ProcessTapEnvironment engine;
    const ProcessInformation& processes;
    const Workspace& workspace;
    // Timers, sleeps and delays; its callbacks run on the main thread.
    Scheduler& scheduler;
    Executor& mainThread;
    // Work away from the main thread: the first read of the default output, the gathering half of
    // each application discovery, the host lookups of helper processes.
    Executor& background;
    // Where the audio layer calls the property listener ("local.tessaly.hardware-notifications").
    Executor& hardwareNotifications;
    // Where the engine switches its bridges.
    Executor& lifecycleQueue;
    RestartPlaybackSession::State& restartSessions;
    AppHealthMonitor& health;
    // Where the controller's components count what the user does (the app's usage statistics).
    AppAnalytics& analytics;
    // The log of default-output changes.
    const OutputRouteDiagnostics::Writer& routeLog;
    // Services owned elsewhere that the views reach through the controller; may be absent.
    SoftwareUpdateController* updates = nullptr;
    // Absent: the controller makes its own over `settings`.
    ReviewPromptManager* reviewPromptManager = nullptr;
    // The desktop and key services (launch at login, trust, keys, clipboard, files, Bluetooth);
    // inert ones when absent.
    const ControllerDesktop* desktop = nullptr;
    // The locale whose collation orders application names.
    QLocale locale = QLocale();
    // Where native volume and mute writes and output switches run (a queue of their own in the
    // app); absent, they run at once on the main thread.
    Executor* levelWrites = nullptr;
    // The sound system the app chose, which the views tell the user about; absent, they say
    // nothing of it.
    std::optional<AudioSystemChoice> soundSystem{};
    // The sound server's version as it says it (AudioSystem::serverVersion()); absent or empty,
    // the server is named without it.
    std::function<std::string()> soundServerVersion{};
};

}  // namespace tessaly
