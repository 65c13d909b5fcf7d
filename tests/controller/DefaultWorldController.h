#pragma once

// The audio controller brought up as the app brings it up, on the shipped audio world, with
// manual time and manual executors for every thread. Shared by the controller's tests and the
// process-tap benchmark, so it includes no test framework.

#include "controller/AudioDeviceController.h"
#include "controller/SettingsKeys.h"
#include "engine/diagnostics/AudioLifecycleDiagnostics.h"
#include "foundation/settings/SettingsStore.h"
#include "model/health/AppHealthMonitor.h"
#include "platform/AppMetricsSource.h"
#include "platform/processes/OverlaidProcessInformation.h"
#include "platform/processes/ProcfsProcessInformation.h"
#include "platform/desktop/ScriptedWorkspace.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "platform/audio/WorldFile.h"

#include <memory>

namespace tessaly::test {

struct DefaultWorldController {
    explicit DefaultWorldController(const WorldDefinition& world = worldFile::defaultWorld())
        : hardware(world, scheduler.manualClock()) {
        write(*settings, keys::hasCompletedPermissionIntroduction, true);
    }
    ~DefaultWorldController() {
        controller.reset();
        settle();
    }

    ManualScheduler scheduler;
    SimulatedAudioHardware hardware;
    std::shared_ptr<SettingsStore> settings = std::make_shared<SettingsStore>();
    ProcfsProcessInformation system;
    OverlaidProcessInformation processes{hardware, system};
    ScriptedWorkspace workspace;
    AudioLifecycleDiagnostics diagnostics{scheduler.clock()};
    ManualExecutor mainThread;
    ManualExecutor background;
    ManualExecutor notifications;
    ManualExecutor lifecycleQueue;
    RestartPlaybackSession::State sessions;
    NoAppMetricsSource metrics;
    AppHealthMonitor health{*settings, metrics};
    SerialExecutor retirementQueue{identity::processTapRetirementQueue};
    SerialExecutor files{identity::fileWritingQueue};
    const OutputRouteDiagnostics::Writer routeWriter{files, scheduler.clock()};
    // The desktop services the controller gets; inert ones when none.
    const ControllerDesktop* desktop = nullptr;
    std::unique_ptr<AudioDeviceController> controller;

    AudioDeviceController& make() {
        AudioControllerServices services{
            *settings, ProcessTapEnvironment{hardware, scheduler.clock(), processes, diagnostics, retirementQueue},
            processes, workspace, scheduler, mainThread, background, notifications, lifecycleQueue, sessions, health,
            routeWriter, nullptr, nullptr, desktop};
        // Names are ordered the same way whatever the machine's locale.
        services.locale = QLocale(QLocale::English);
        controller = std::make_unique<AudioDeviceController>(services);
        return *controller;
    }
    // Creates the controller and lets its start at launch run to the end.
    AudioDeviceController& started() {
        make();
        settle();
        return *controller;
    }
    // started(), then 0.4 s on: the first bridge starts before the first discovery has listed the
    // applications, and the rebuild 0.35 s later gives every playing application its own tap.
    AudioDeviceController& capturing() {
        started();
        scheduler.advance(std::chrono::milliseconds(400));
        settle();
        return *controller;
    }
    // Runs every thread's queued work until none is left (time does not move).
    void settle() {
        while (mainThread.runAll() + background.runAll() + notifications.runAll() + lifecycleQueue.runAll() > 0) {
        }
    }
};

}  // namespace tessaly::test
