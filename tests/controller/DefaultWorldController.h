#pragma once

// The audio controller brought up as the app brings it up, on the shipped audio world, with
// manual time and manual executors for every thread. Shared by the controller's tests and the
// process-tap benchmark, so it includes no test framework.

#include "controller/AudioDeviceController.h"
#include "controller/SettingsKeys.h"
#include "engine/diagnostics/AudioLifecycleDiagnostics.h"
#include "foundation/settings/SettingsStore.h"
#include "model/health/AppHealthMonitor.h"
#include "telemetry/core/AppAnalytics.h"
#include "platform/AppMetricsSource.h"
#include "platform/processes/OverlaidProcessInformation.h"
#include "platform/processes/ProcfsProcessInformation.h"
#include "platform/desktop/workspace/ScriptedWorkspace.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "platform/audio/WorldFile.h"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace tessaly::test {

// The pieces of test worlds of other shapes than the shipped one.
// An output whose volume and mute have main controls.
inline DeviceDefinition mainControlOutput(std::string uid, std::string name, std::uint32_t transport, float volume,
                                          double sampleRate = 48000) {
    DeviceDefinition device;
    device.uid = std::move(uid);
    device.name = std::move(name);
    device.transport = transport;
    device.sampleRate = sampleRate;
    device.volume = {ControlElements::main, volume};
    device.mute = {ControlElements::main};
    return device;
}
// An output without any volume or mute control, as a display is.
inline DeviceDefinition uncontrolledOutput(std::string uid, std::string name, std::uint32_t transport) {
    DeviceDefinition device = mainControlOutput(std::move(uid), std::move(name), transport, 1.0f);
    device.volume.controls = ControlElements::none;
    device.mute.controls = ControlElements::none;
    return device;
}
// A virtual output of another program's (a loopback, an effects sink).
inline DeviceDefinition virtualOutput(std::string uid, std::string name) {
    DeviceDefinition device = mainControlOutput(std::move(uid), std::move(name), transport::virtualDevice, 1.0f);
    device.manufacturer = "Loopback Works";
    return device;
}
// An application that plays a sine on the default output.
inline ApplicationDefinition sinePlayer(std::string bundleID, std::string name, std::int32_t pid, double frequency,
                                        float level) {
    ApplicationDefinition application;
    application.name = std::move(name);
    application.process.bundleID = std::move(bundleID);
    application.process.pid = pid;
    application.process.signal = SignalDefinition::sine(frequency, level);
    return application;
}
// The world without the devices (by UID) and applications (by bundle ID) named.
inline WorldDefinition without(WorldDefinition world, std::initializer_list<std::string_view> names) {
    const auto named = [&](const std::string& name) { return std::find(names.begin(), names.end(), name) != names.end(); };
    std::erase_if(world.devices, [&](const DeviceDefinition& device) { return named(device.uid); });
    std::erase_if(world.applications, [&](const ApplicationDefinition& application) { return named(application.process.bundleID); });
    return world;
}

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
    // What the controller's components counted.
    RecordingAppAnalytics analytics;
    SerialExecutor retirementQueue{identity::processTapRetirementQueue};
    SerialExecutor files{identity::fileWritingQueue};
    const OutputRouteDiagnostics::Writer routeWriter{files, scheduler.clock()};
    // The desktop services the controller gets; inert ones when none.
    const ControllerDesktop* desktop = nullptr;
    // Where the native level writes run; at once when none.
    Executor* levelWrites = nullptr;
    // The sound system the views are told of, and its server's version; none when absent.
    std::optional<AudioSystemChoice> soundSystem;
    std::function<std::string()> soundServerVersion;
    std::unique_ptr<AudioDeviceController> controller;

    AudioDeviceController& make() {
        // As in the app: players joining and leaving on the same output go into the running bridge.
        hardware.setAggregateTapListSettable(true);
        ProcessTapEnvironment engine{hardware, scheduler.clock(), processes, diagnostics, retirementQueue};
        engine.changesApplicationsInPlace = true;
        AudioControllerServices services{
            *settings, engine,
            processes, workspace, scheduler, mainThread, background, notifications, lifecycleQueue, sessions, health,
            analytics, routeWriter, nullptr, nullptr, desktop};
        // Names are ordered the same way whatever the machine's locale.
        services.locale = QLocale(QLocale::English);
        services.levelWrites = levelWrites;
        services.soundSystem = soundSystem;
        services.soundServerVersion = soundServerVersion;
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
