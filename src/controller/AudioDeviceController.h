#pragma once

#include "controller/AudioControllerServices.h"
#include "controller/outputs/OutputControlListeners.h"
#include "controller/outputs/OutputDeviceCatalogue.h"
#include "controller/outputs/OutputLoss.h"
#include "controller/outputs/OutputRoads.h"
#include "controller/outputs/PollSafetyNet.h"
#include "controller/outputs/SystemOutputListeners.h"
#include "controller/bridge/EngineBridge.h"
#include "controller/components/applications/ApplicationList.h"
#include "controller/components/applications/ApplicationRoutes.h"
#include "controller/components/memory/DeviceMemory.h"
#include "controller/components/memory/DeviceMemoryActions.h"
#include "controller/components/maintenance/DiagnosticsReport.h"
#include "controller/components/sound/EqualizerAnalysisFeed.h"
#include "controller/components/sound/EqualizerStores.h"
#include "controller/components/keys/HotKeyCycleExclusions.h"
#include "controller/components/keys/KeyActions.h"
#include "controller/components/keys/KeyControls.h"
#include "controller/components/memory/LiveDeviceSettings.h"
#include "controller/components/maintenance/MaintenanceReports.h"
#include "controller/components/outputs/MasterVolume.h"
#include "controller/components/outputs/NativeLevelWrites.h"
#include "controller/components/outputs/OutputPreferences.h"
#include "controller/components/outputs/OutputState.h"
#include "controller/components/outputs/OutputSwitch.h"
#include "controller/components/keys/PermissionIntroductionFlow.h"
#include "controller/components/maintenance/ReviewRequests.h"
#include "controller/components/outputs/IndependentOutputs.h"
#include "controller/components/sound/SoundOptions.h"
#include "model/routing/OutputDeviceVisibilityStore.h"
#include "model/backend/SoundSystemNotice.h"
#include "foundation/Log.h"
#include "model/routing/AudioOutputDeviceInfo.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaly {

struct AppConfiguration;
class AppHealthMonitor;
class BluetoothAudioController;
struct ControllerDesktop;
class ControllerRestartPort;
struct ControllerSettings;
struct InertControllerDesktop;
class SettingsStore;
class SoftwareUpdateController;

// The app's one audio controller: owns the audio services, holds every piece of audio state the
// views show, starts audio at launch, follows the default output and the device list, decides
// when the master volume and mute are written or read (masterVolume()), and puts the engine on the
// current output at the points of those roads (bridge(): its start, recovery and updates).
//
// Published state: each value has a getter and a `...Changed` signal sent when it really changed;
// `objectWillChange` is sent just before every assignment to a published value, equal values
// included, so that an observer re-reads the controller; one row's volume or mute changed where it
// stands is the application list's `applicationUpdated` alone.
//
// Threads: everything here, every signal and every callback it hands out, runs on the main thread.
// Work that leaves it (the first read of the default output, the property listener) only posts
// back to it; every callback it hands out is guarded by its lifetime and does nothing once the
// controller is gone. Destruction removes nothing: stop() is the teardown.
class AudioDeviceController final : public QObject {
    Q_OBJECT

public:
    explicit AudioDeviceController(AudioControllerServices services, QObject* parent = nullptr);
    ~AudioDeviceController() override;
    AudioDeviceController(const AudioDeviceController&) = delete;
    AudioDeviceController& operator=(const AudioDeviceController&) = delete;

    // --- Published state (the outputs, the current output and the control flags: outputState();
    // the master volume and mute: masterVolume())
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    // What the user is told about the sound system (simulated or PipeWire); none when the app
    // gave no choice.
    std::optional<SoundSystemNotice> soundSystemNotice() const;
    bool isQuickPanelVisible() const { return isQuickPanelVisible_; }

    // The master switch of every control action; the app never turns it off, tests may.
    void setControlEnabled(bool enabled);
    // Maintained by the app shell and the panel.
    void setQuickPanelVisible(bool visible);

    // --- Shared services
    // The first-time introduction and its audio step: the shell's onboarding asks them there, and
    // the controller starts the audio services they wait for.
    PermissionIntroductionFlow& permissionIntroduction() { return permissionIntroduction_; }
    const PermissionIntroductionFlow& permissionIntroduction() const { return permissionIntroduction_; }
    // The listed outputs, the current output and whether the controls act on it, as the
    // controller learns them.
    const OutputState& outputState() const { return outputState_; }
    // The master volume and mute of the current output and their controls: the views set them
    // there, and the controller decides when the output's own levels are written or read.
    MasterVolume& masterVolume() { return masterVolume_; }
    const MasterVolume& masterVolume() const { return masterVolume_; }
    // The global sound options: the views set them there, and the controller re-applies what
    // depends on each one set (master limit, routed limits, output processing, device profile).
    SoundOptions& soundOptions() { return soundOptions_; }
    const SoundOptions& soundOptions() const { return soundOptions_; }
    // The user's choices about outputs (default volume, preferred output, arrival and loss): the
    // views set them there, and a new choice of where automatic switching goes drops a switch
    // waiting on the old one.
    OutputPreferences& outputPreferences() { return outputPreferences_; }
    const OutputPreferences& outputPreferences() const { return outputPreferences_; }
    // The routed outputs' shown volumes, mutes and controls (volume, mute, limits, boost, sound
    // settings): the views set them there, and the engine follows through the controller.
    IndependentOutputs& independentOutputs() { return independentOutputs_; }
    const IndependentOutputs& independentOutputs() const { return independentOutputs_; }
    // The rows, the catalogue, visibility, order and activity of the applications, each row's volume
    // and mute and their save: the views set them there, and the controller saves each rule into
    // the live output's remembered audio settings and hands each row's gain to the engine.
    ApplicationList& applications() { return applications_; }
    const ApplicationList& applications() const { return applications_; }
    // Per-application output routing: the views route there, and the rows, the engine and device
    // memory follow through the controller.
    ApplicationRoutes& routes() { return routes_; }
    const ApplicationRoutes& routes() const { return routes_; }
    // The media-key monitor and permission, the hot-key cycle, the application in front.
    KeyControls& keys() { return keys_; }
    const KeyControls& keys() const { return keys_; }
    // The outputs the hot-key cycle skips.
    HotKeyCycleExclusions& hotKeyCycle() { return hotKeyCycle_; }
    // The global equaliser and each independent output's own, as the views edit them.
    EqualizerStores& equalizers() { return equalizers_; }
    // The live spectrum of the equalisers and the bridge's mixing rate, for the equaliser editor.
    EqualizerAnalysisFeed& equalizerAnalysis() { return equalizerAnalysis_; }
    OutputDeviceVisibilityStore& outputDeviceVisibility() { return outputDeviceVisibility_; }
    SoftwareUpdateController* updates() const { return services_.updates; }
    ProcessTapAudioBackend& processTapBackend() { return processTapBackend_; }
    const Logger& logger() const { return logger_; }

    // --- Start-up, monitoring, stop and resume
    // Starts the audio services unless they run or a start is under way: the default output is
    // read once away from the main thread, then the first refresh, the listener and the poll follow.
    void prepareAudioServices();
    // Ends the audio services, a start under way and everything the controller runs.
    void stop();
    // Stops the engine, forgets the current output and refreshes.
    void retry();
    // Whether the 1.0 s poll runs (the audio services are up).
    bool audioServicesRunning() const { return refreshTimer_.isActive(); }

    // --- Device refresh
    void refresh(bool forRouteTransition);

    // --- What the panel says the master volume controls (the master volume and mute: masterVolume())
    std::string controlDescription() const;


    // --- Output selection: the switch of the system's output, its write and the wait for the system
    OutputSwitch& outputSwitch() { return outputSwitch_; }
    const OutputSwitch& outputSwitch() const { return outputSwitch_; }

    // --- The engine on the current output: its start and stop, its recovery, what it is built
    // with and the hand-over of every setting to it, the capture rebuild and the diagnostics.
    EngineBridge& bridge() { return bridge_; }
    const EngineBridge& bridge() const { return bridge_; }

    // --- The roads a refresh takes before it sets up the default output: a temporary output, an
    // arriving output and its automatic switch, a lost output; the output the default choice means.
    const OutputRoads& outputRoads() const { return outputRoads_; }

    // --- Lost and temporary outputs: the output waited for, the silencer and the fallback status.
    const OutputLoss& outputLoss() const { return outputLoss_; }

    // --- Device memory: per-output volumes and profiles while "deviceMemoryMasterEnabled" is on,
    // per-output audio settings while "audioSettingsMemoryEnabled" is on; what is stored is read
    // from deviceMemory(), what the user asks of it is asked of deviceMemoryActions(), and the live
    // state follows its signals and the current output through liveDeviceSettings().
    const DeviceMemory& deviceMemory() const { return deviceMemory_; }
    DeviceMemoryActions& deviceMemoryActions() { return deviceMemoryActions_; }
    LiveDeviceSettings& liveDeviceSettings() { return liveDeviceSettings_; }

    // --- What the media keys and the global hot keys do to the audio.
    KeyActions& keyActions() { return keyActions_; }

    // --- Diagnostics (the engine's state as last found and the report the user copies); the
    // maintenance actions (launch at login, configuration export and import) and their reports:
    // the controller applies an imported configuration to the live state.
    DiagnosticsReport& diagnosticsReport() { return diagnosticsReport_; }
    const DiagnosticsReport& diagnosticsReport() const { return diagnosticsReport_; }
    MaintenanceReports& maintenance() { return maintenance_; }
    const MaintenanceReports& maintenance() const { return maintenance_; }

    // --- The review request after the panel was shown, and the rating page; the restart road's
    // way in (src/handoff): the levels it writes and the state it reads; Bluetooth.
    ReviewRequests& reviews() { return reviews_; }
    ControllerRestartPort& restartPort();
    BluetoothAudioController& bluetoothAudio() { return *bluetoothAudio_; }
    void setErrorMessage(std::optional<std::string> message);

Q_SIGNALS:
    void objectWillChange();
    void errorMessageChanged(const std::optional<std::string>& value);
    void isQuickPanelVisibleChanged(bool value);

private:
    // Announces the assignment, stores the value and signals it when it changed.
    template <typename T, typename Signal>
    void publish(T& field, T value, Signal changed) {
        publishValue(*this, field, std::move(value), changed);
    }

    void adoptStoredSettings(const ControllerSettings& stored, bool announce);
    // What depends on a sound option the user just set follows it.
    void followSoundOption(SoundOption option);
    void handleEqualizerChange();
    // What the controller's own roads take from its components: the errors they report, the
    // refreshes they ask for, the introduction's requests, a change of routes, an output switch.
    void followComponents();
    // The stored state taken, the audio started when the introduction is behind, the hot keys on.
    void startUp();
    // Once the stored state is taken: the overlay, the reports, the sound options and the global
    // equaliser follow their components, and every component's change notice is re-sent as the
    // controller's own `objectWillChange`.
    void followChanges();
    // The desktop moved a listed application's stream: a discovery pass follows at once.
    void followChosenOutputs();
    // Nothing asks for the user's attention: a review may be asked for.
    bool isCalm() const;
    void scheduleDeviceRefresh();
    void readFirstDefaultOutput(std::uint64_t task);
    void finishFirstRead(std::uint64_t task, bool hasDefaultOutput, bool serverStarting);
    void configureNewOutput(std::uint32_t defaultOutput);
    void upkeepMasterVolume(bool& endsPass);
    // Listens on the volume and mute of the current output and of the routed outputs.
    void followOutputControls();
    void outputControlsChanged(AudioObjectID device);
    // One device refresh; `tick`: the poll's own, which rereads what listeners report only when
    // the safety net says so.
    void runRefresh(bool tick);
    void refreshPass();
    // The default output this pass goes by: read again unless this is a tick and its listeners
    // (default output and device list) are installed.
    OutputDeviceCatalogue::DefaultOutputReading readDefaultOutput();
    std::vector<AudioOutputDeviceInfo> availableOutputDevices() const;
    // What Bluetooth's connect and disconnect ask of the outputs.
    void reloadOutputDevices();
    bool restartPlaybackHeld() const;

    // Applications (AudioDeviceControllerDiscovery.cpp).
    void finishApplicationDiscovery(std::uint32_t device, ApplicationList::DiscoveryResult result);
    // What follows a change of routes: the rows' volumes, the output processing and the engine.
    void followRoutes(ApplicationRoutes::Reroute reroute);

    // After the first read: the first refresh, the default-output listener and the poll.
    void startAudioServices(bool forRouteTransition);
    // The introduction's audio step (a failed probe is made again first) and its finish.
    void followAudioPermissionSetup();
    void followCompletedIntroduction();
    // Forgets the current output, so that the next refresh configures it as newly found.
    void resetDeviceProbeForResume();
    // Output upkeep the refresh and the key services call.
    void refreshIndependentOutputVolumes();
    void applyConfiguration(const AppConfiguration& configuration);
    void reloadPortableSettings();

    AudioControllerServices services_;
    AudioHardware& hardware_;
    SettingsStore& settings_;
    Logger logger_;

    // Published values, in the order the views know them (the master volume and mute: masterVolume_).
    std::optional<std::string> errorMessage_;
    bool isQuickPanelVisible_ = false;

    // The components, in dependency order: each is handed references only to those declared above
    // it, and hears what a later one does through that one's signals.
    OutputState outputState_;
    // Native volume and mute writes, off the main thread.
    NativeLevelWrites levelWrites_{hardware_, services_.levelWrites, services_.mainThread};
    PermissionIntroductionFlow permissionIntroduction_{settings_};
    SoundOptions soundOptions_{settings_};
    OutputPreferences outputPreferences_{settings_};
    DeviceMemory deviceMemory_{settings_};
    EqualizerStores equalizers_{settings_, deviceMemory_, outputState_};
    OutputLoss outputLoss_;
    ProcessTapAudioBackend processTapBackend_{services_.engine, services_.mainThread, services_.lifecycleQueue,
                                              services_.restartSessions};
    EqualizerAnalysisFeed equalizerAnalysis_;
    MasterVolume masterVolume_;
    IndependentOutputs independentOutputs_;
    ApplicationRoutes routes_;
    ApplicationList applications_;
    OutputDeviceVisibilityStore outputDeviceVisibility_{&settings_};
    // The desktop and key services: the app's, or inert ones.
    std::unique_ptr<InertControllerDesktop> inertDesktop_;
    const ControllerDesktop& desktop_;
    KeyControls keys_;
    DiagnosticsReport diagnosticsReport_;
    // The switch of the system's output.
    OutputSwitch outputSwitch_;
    std::unique_ptr<BluetoothAudioController> bluetoothAudio_;
    DeviceMemoryActions deviceMemoryActions_;
    LiveDeviceSettings liveDeviceSettings_;

    // The engine on the current output.
    EngineBridge bridge_;

    bool hasConfiguredDevice_ = false;
    bool needsDeviceListRefresh_ = true;
    OutputRouteDiagnostics::Observation routeObservation_;

    // Timers and tasks.
    OwnedTimer refreshTimer_;
    PollSafetyNet pollSafetyNet_{services_.scheduler.clock()};
    // The default output as a pass last read it; dropped by a report and by our own switch.
    std::optional<OutputDeviceCatalogue::DefaultOutputReading> lastDefaultOutput_;
    TaskSlot deviceRefreshTask_;

    // Listeners on the system's default output and device list, and on a starting server's first
    // picture.
    SystemOutputListeners systemListeners_;

    // Hot keys, review and maintenance.
    HotKeyCycleExclusions hotKeyCycle_{settings_};
    ReviewRequests reviews_;
    MaintenanceReports maintenance_;

    // Listeners on the volume and mute of the current and routed outputs.
    OutputControlListeners outputControls_;
    // Listeners on the output the desktop chose for each process of the listed applications: a
    // move in another mixer starts a discovery pass at once rather than at the next poll.
    OutputControlListeners chosenOutputs_;
    // Temporary, arriving and lost outputs, before a refresh sets up the default output.
    OutputRoads outputRoads_;
    // What the keys do, on the components above.
    KeyActions keyActions_;

    // Made on first use by the restart road.
    class RestartPort;
    std::unique_ptr<ControllerRestartPort> restartPort_;

    // Last: destroyed first, so no guarded callback reaches a half-destroyed controller.
    Lifetime lifetime_;
};

}  // namespace tessaly
