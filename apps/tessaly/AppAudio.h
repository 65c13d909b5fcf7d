#pragma once

#include "AppDesktop.h"
#include "controller/AudioDeviceController.h"
#include "foundation/concurrency/Executor.h"
#include "foundation/Executors.h"
#include "handoff/core/terminal/TerminalAudioProtection.h"
#include "handoff/roles/StreamReleaseWatcher.h"
#include "platform/audio/AudioSystem.h"
#include "platform/desktop/workspace/XdgWorkspace.h"

#include <QObject>

#include <memory>
#include <optional>

namespace tessaly {

class Scheduler;
class SettingsStore;
class SoftwareUpdateController;

// The running app's audio: the sound system $TESSALY_AUDIO chooses (openAudioSystem; the simulated
// one falls back to a private world when the session's shared world refuses the app); the queues the audio work runs on, and the audio
// controller, which starts audio at launch once the permission introduction is done (or a
// restarted instance holds its predecessor's audio). Before the controller exists, a previous
// instance's quit transition is adopted (a restart) or waited for (at most about 2 s). With
// `startReleaseWatcher`, a sound system that keeps what the app changed after its end gets the
// watcher that gives it back (StreamReleaseWatcher), kept running while the app runs, before
// anything is changed. Main thread; needs a running Qt application
// object for the work handed back to the main thread.
// Everything else comes from the app's composition root and outlives it.
class AppAudio {
public:
    AppAudio(SettingsStore& settings, Scheduler& scheduler, const Executors& executors,
             AudioLifecycleDiagnostics& diagnostics, RestartPlaybackSession::State& sessions, AppHealthMonitor& health,
             AppAnalytics& analytics,
             const OutputRouteDiagnostics::Writer& routeLog, SoftwareUpdateController* updates,
             bool startReleaseWatcher = false);
    ~AppAudio();
    AppAudio(const AppAudio&) = delete;
    AppAudio& operator=(const AppAudio&) = delete;

    AudioDeviceController& controller() { return *controller_; }
    // This process's one protection of the outputs across a quit or a relaunch: at launch it
    // cleans up after a previous instance's quit transition, later the restart safety and the
    // quit use it. Its passes run on a queue of their own and write restored native volumes
    // through the sound system.
    TerminalAudioProtection& protection() { return protection_; }
    // Waits for a protection pass still running (before what it reports to goes).
    void finishProtectionCleanup() { protectionCleanup_.drain(); }
    // Which processes are alive, the sound system's applications included.
    const ProcessLiveness& processLiveness() const { return system_->processLiveness(); }
    const Workspace& workspace() const { return workspace_; }
    // The desktop services the controller uses (settings pages, web pages through the fixed table).
    const ControllerDesktop& desktop() const { return desktop_->desktop(); }
    // What helper processes started from the app need in their environment to reach its sound system.
    std::vector<std::pair<std::string, std::string>> helperEnvironment() const { return system_->helperEnvironment(); }
    // A Bluetooth stack of the same kind as the controller's (the simulated world's, or BlueZ).
    std::unique_ptr<BluetoothAudioTransport> makeBluetoothTransport() const { return desktop_->makeBluetoothTransport(); }

    // Starts the daily automatic update check of the controller's update checker (once; later
    // calls do nothing): the first check 30 s from now, then one a day while the user allows it.
    void startAutomaticUpdateChecks();

    // For tests that step start-up: finishes the work queued on the audio queues (the first read
    // of the default output, the listener's reports, the engine's switches); what they hand back
    // to the main thread arrives through the event loop.
    void drainQueues();

private:
    const Executors& executors_;
    AudioSystemChoice soundSystem_;
    // Declared in the order they are needed; destroyed the other way round, so the engine's
    // bridges are gone before the sound system.
    std::unique_ptr<AudioSystem> system_;
    // The protection's passes; they may outlast a bounded wait at launch.
    SerialExecutor protectionCleanup_{"local.tessaly.protection-cleanup"};
    // The controller's native volume and mute writes.
    SerialExecutor levelWrites_{"local.tessaly.level-writes"};
    TerminalAudioProtection protection_;
    XdgWorkspace workspace_;
    std::optional<StreamReleaseWatcher::Keeper> releaseWatcher_;
    // The receiver of the audio work handed back to the main thread. When the event loop has
    // already ended (a quit during start-up), that work is never delivered, and it may hold the
    // last reference to a bridge: destroying the receiver drops it here, after the queues have
    // finished and while the sound system still exists, instead of in the application object's
    // destructor.
    std::unique_ptr<QObject> mainThreadContext_ = std::make_unique<QObject>();
    QtContextExecutor mainThread_{mainThreadContext_.get()};
    std::optional<AppDesktop> desktop_;
    std::optional<AudioDeviceController> controller_;
};

}  // namespace tessaly
