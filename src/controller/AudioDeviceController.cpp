// Construction, the published state (the error message, the sound system notice, the volume
// control's description) and the global equaliser's change handler.

#include "controller/AudioDeviceController.h"

#include "controller/ControllerRestartPort.h"
#include "controller/ControllerSettings.h"
#include "controller/InertControllerDesktop.h"
#include "controller/bluetooth/BluetoothAudioController.h"
#include "platform/desktop/workspace/Workspace.h"
#include "controller/SettingsKeys.h"
#include "foundation/Identity.h"
#include "foundation/l10n/L10n.h"
#include "foundation/settings/SettingsStore.h"
#include "model/health/AppHealthMonitor.h"
#include "model/routing/BluetoothAudioPolicy.h"
#include "model/devicememory/LegacyDeviceMemoryMigration.h"

#include <functional>
#include <type_traits>

namespace tessaly {
// Hands the components references to one another, so their order matters. C++ initialises members
// in the order the class declares them, whatever the order of this list. A reference to a later
// member may be stored, but a member whose functions are called here must already exist:
// `outputLoss_` for its silencer, `equalizers_` for the global tone, `bluetoothAudio_` for its
// devices, and `inertDesktop_` before `desktop_` may refer into it. The closures capture `this`
// and read other members when called, so none may be called before the members it reads are built.
AudioDeviceController::AudioDeviceController(AudioControllerServices services, QObject* parent)
    : QObject(parent),
      services_(services),
      hardware_(services_.engine.hardware),
      settings_(services_.settings),
      logger_(identity::logSubsystem, "AudioController"),
      outputLoss_({.settings = settings_, .hardware = hardware_, .diagnostics = services_.engine.diagnostics,
                   .silencerCalls = services_.levelWrites, .mainThread = services_.mainThread, .logger = logger_}),
      equalizerAnalysis_({.backend = processTapBackend_, .controlEnabled = [this] { return outputState_.isControlEnabled(); }}),
      masterVolume_({.settings = settings_, .hardware = hardware_, .levelWrites = levelWrites_, .scheduler = services_.scheduler,
                     .mainThread = services_.mainThread, .outputs = outputState_, .soundOptions = soundOptions_,
                     .softwareLevel = processTapBackend_, .disconnectSilencer = outputLoss_.disconnectSilencer(),
                     .playbackHeld = [this] { return restartPlaybackHeld(); }}),
      independentOutputs_({.settings = settings_, .hardware = hardware_, .levelWrites = levelWrites_, .scheduler = services_.scheduler,
                           .mainThread = services_.mainThread, .outputs = outputState_, .memory = deviceMemory_,
                           .soundOptions = soundOptions_, .globalTone = equalizers_.toneEqualizer(),
                           .playbackHeld = [this] { return restartPlaybackHeld(); }}),
      routes_({.settings = settings_, .outputs = outputState_, .independentOutputs = independentOutputs_, .equalizers = equalizers_}),
      applications_({.settings = settings_, .hardware = hardware_, .processes = services_.processes, .workspace = services_.workspace,
                     .scheduler = services_.scheduler, .mainThread = services_.mainThread, .background = services_.background,
                     .locale = services_.locale, .outputs = outputState_,
                     .discovered = std::bind_front(&AudioDeviceController::finishApplicationDiscovery, this),
                     .memory = deviceMemory_, .routes = routes_, .analytics = services_.analytics}),
      inertDesktop_(services_.desktop ? nullptr : std::make_unique<InertControllerDesktop>()),
      desktop_(services_.desktop ? *services_.desktop : inertDesktop_->desktop),
      keys_({.settings = settings_, .scheduler = services_.scheduler, .desktop = desktop_,
             .controlEnabled = [this] { return outputState_.isControlEnabled(); }}),
      diagnosticsReport_({.desktop = desktop_, .health = services_.health, .outputs = outputState_, .mediaKeys = keys_}),
      outputSwitch_({.hardware = hardware_, .routeLog = services_.routeLog, .writeQueue = services_.levelWrites,
                     .mainThread = services_.mainThread, .scheduler = services_.scheduler, .outputs = outputState_,
                     .analytics = services_.analytics}),
      bluetoothAudio_(std::make_unique<BluetoothAudioController>(
          desktop_.bluetooth, services_.scheduler, desktop_.urls,
          BluetoothAudioController::AudioSide{
              .outputs = outputState_, .outputSwitch = outputSwitch_,
              .outputSelectionRevision = [this] { return outputSwitch_.outputSelectionRevision(); },
              .setSwitchPending = [this](bool pending) { outputSwitch_.setPendingBluetoothOutputSwitch(pending); },
              .reloadOutputs = [this] { reloadOutputDevices(); }})),
      deviceMemoryActions_({.settings = settings_, .memory = deviceMemory_, .outputs = outputState_, .preferences = outputPreferences_,
                            .visibility = outputDeviceVisibility_, .bluetoothDevices = bluetoothAudio_->devices(),
                            .globalTone = equalizers_.toneEqualizer(),
                            .heldSilent = [this] { return outputLoss_.disconnectSilencer().isActive(); },
                            .locale = services_.locale}),
      liveDeviceSettings_({.settings = settings_, .memory = deviceMemory_, .memoryActions = deviceMemoryActions_,
                           .outputs = outputState_, .preferences = outputPreferences_, .soundOptions = soundOptions_,
                           .applications = applications_, .routes = routes_, .independentOutputs = independentOutputs_,
                           .equalizers = equalizers_, .masterVolume = masterVolume_}),
      bridge_({.hardware = hardware_, .settings = settings_, .scheduler = services_.scheduler, .health = services_.health,
               .restartSessions = services_.restartSessions, .logger = logger_, .backend = processTapBackend_,
               .outputs = outputState_, .applications = applications_, .routes = routes_, .introduction = permissionIntroduction_,
               .masterVolume = masterVolume_, .outputLoss = outputLoss_, .soundOptions = soundOptions_,
               .independentOutputs = independentOutputs_, .equalizers = equalizers_, .liveDeviceSettings = liveDeviceSettings_,
               .deviceMemory = deviceMemoryActions_, .preferences = outputPreferences_, .diagnostics = diagnosticsReport_,
               .outputSwitch = outputSwitch_, .soundSystem = [this] { return soundSystemNotice(); }}),
      systemListeners_({.hardware = hardware_, .diagnostics = services_.engine.diagnostics,
                        .notifications = services_.hardwareNotifications, .mainThread = services_.mainThread, .logger = logger_,
                        .outputsChanged = [this] { scheduleDeviceRefresh(); }, .monitorStopped = [this] { lastDefaultOutput_.reset(); }}),
      reviews_({.settings = settings_, .scheduler = services_.scheduler, .desktop = desktop_,
                .manager = services_.reviewPromptManager, .calm = [this] { return isCalm(); }, .analytics = services_.analytics}),
      maintenance_({.settings = settings_, .scheduler = services_.scheduler, .desktop = desktop_, .keys = keys_,
                    .applyImported = [this](const AppConfiguration& configuration) { applyConfiguration(configuration); },
                    .importReported = [this] { retry(); }}),
      outputControls_(hardware_, services_.hardwareNotifications, services_.mainThread,
                      [this](AudioObjectID device) { outputControlsChanged(device); }),
      chosenOutputs_(hardware_, services_.hardwareNotifications, services_.mainThread,
                     [this](AudioObjectID) { followChosenOutputs(); },
                     {PropertyAddress{selector::processChosenOutputDevice, scope::global, element::main}}),
      outputRoads_({.hardware = hardware_, .settings = settings_, .scheduler = services_.scheduler, .routeLog = services_.routeLog,
                    .backend = processTapBackend_, .outputs = outputState_, .outputLoss = outputLoss_, .bridge = bridge_,
                    .outputSwitch = outputSwitch_, .masterVolume = masterVolume_, .liveDeviceSettings = liveDeviceSettings_,
                    .soundOptions = soundOptions_, .preferences = outputPreferences_, .bluetooth = *bluetoothAudio_,
                    .hasConfiguredDevice = [this] { return hasConfiguredDevice_; }}),
      keyActions_({.outputs = outputState_, .masterVolume = masterVolume_, .applications = applications_,
                   .outputSwitch = outputSwitch_, .cycle = hotKeyCycle_, .keys = keys_, .volumeHUD = desktop_.volumeHUD,
                   .analytics = services_.analytics}) {
    // Errors and refresh requests are connected before the start, general change signals after it.
    // What startUp() changes directly while it adopts the stored settings is therefore not
    // announced, and does not reach handleEqualizerChange(), which would save it back as if it
    // were an edit.
    followComponents();
    startUp();
    followChanges();
}

void AudioDeviceController::followComponents() {
    // The components have no common base here, only a signal of the same name. decay_t strips the
    // const reference from the parameter's type, which leaves the class whose signal is to be
    // connected. All of them feed one message, so the latest report replaces the one before.
    const auto showsErrors = [this](const auto& component) {
        connect(&component, &std::decay_t<decltype(component)>::errorReported, this, &AudioDeviceController::setErrorMessage);
    };
    showsErrors(masterVolume_);
    showsErrors(independentOutputs_);
    showsErrors(outputSwitch_);
    showsErrors(*bluetoothAudio_);
    showsErrors(bridge_);
    showsErrors(outputRoads_);
    // Same pattern as above for components that ask for a refresh; a component passed here needs a
    // `refreshWanted` signal, or the call does not compile.
    const auto refreshes = [this](const auto& component) {
        connect(&component, &std::decay_t<decltype(component)>::refreshWanted, this, [this] { refresh(false); });
    };
    refreshes(outputSwitch_);
    refreshes(*bluetoothAudio_);
    refreshes(bridge_);
    connect(&permissionIntroduction_, &PermissionIntroductionFlow::audioSetupRequested, this,
            &AudioDeviceController::followAudioPermissionSetup);
    connect(&permissionIntroduction_, &PermissionIntroductionFlow::introductionCompleted, this,
            &AudioDeviceController::followCompletedIntroduction);
    // Before a change of routes the rows' settings are saved under the outputs that hold them now.
    connect(&routes_, &ApplicationRoutes::rerouting, &applications_, [this] { applications_.saveApplicationSettings(); });
    connect(&routes_, &ApplicationRoutes::rerouted, this, &AudioDeviceController::followRoutes);
    // The remembered default output is dropped after the switch component has written a new one,
    // just as it is when the system listeners report that their monitor stopped.
    connect(&outputSwitch_, &OutputSwitch::defaultOutputWritten, this, [this] { lastDefaultOutput_.reset(); });
    // A refresh that was already scheduled is cancelled once a switch is made. The flag keeps the
    // need for a new device list on record, so that cancelling does not lose it.
    connect(&outputSwitch_, &OutputSwitch::switchMade, this, [this] {
        deviceRefreshTask_.cancel();
        needsDeviceListRefresh_ = true;
    });
}

// Reads the settings twice, with the migration in between, and the order of these steps must stay:
// the routes and the muted independent outputs come from the first reading, what follows the
// migration from the second. Audio itself starts later, from a posted task, while the hot keys
// start here in either case.
void AudioDeviceController::startUp() {
    // Read with the services, before the migration below may rewrite the memory keys.
    const ControllerSettings early = ControllerSettings::load(settings_);
    // These two take the values as they were before the migration; moving them below it could hand
    // them rewritten ones.
    routes_.adopt(early);
    independentOutputs_.adoptMuted(early.independentOutputMuted);

    services_.health.start();
    LegacyDeviceMemoryMigration::run(settings_);
    permissionIntroduction_.loadStoredState();
    // Stored as false at every launch, and before the second load, so a true left by an earlier
    // run is gone by the time the settings are read again.
    write(settings_, keys::highFidelityBypassEnabled, false);

    // A fresh reading, because `early` does not contain what the migration and the write above
    // have stored since.
    const ControllerSettings stored = ControllerSettings::load(settings_);
    adoptStoredSettings(stored, false);
    hotKeyCycle_.adopt(stored.excludedHotKeyOutputDeviceUIDs);

    // Audio starts at launch once the user has been through the permission introduction, or
    // when a restarted instance holds the audio of its predecessor; otherwise the introduction
    // starts it.
    if (permissionIntroduction_.hasCompletedPermissionIntroduction() || restartPlaybackHeld()) {
        // Posted instead of called: followChanges() makes its connections only after startUp()
        // returns, so changes made by an audio start running right here would find no listeners.
        services_.mainThread.post(lifetime_.guard([this] {
            prepareAudioServices();
            keys_.startMediaKeyMonitor(false);
        }));
    } else {
        // Nothing is posted on this path. The start is then left to the signals of the
        // introduction, which followComponents() has already connected to
        // followAudioPermissionSetup() and followCompletedIntroduction().
        logger_.notice("Audio waits for the permission introduction");
    }
    // The key controls get a first value here instead of waiting for the next activation. No
    // application in front and one without a bundle ID both arrive as nullopt.
    const std::optional<RunningApplication> frontmost = services_.workspace.frontmostApplication();
    keys_.noteActivatedApplication(frontmost ? frontmost->bundleID : std::nullopt);
    // Hot keys do not wait for the permission introduction, so an action can arrive before the
    // audio services are prepared.
    desktop_.globalHotKeys.start(
        lifetime_.guard([this](GlobalHotKeyAction action) { keyActions_.performGlobalHotKeyAction(action); }));
}

// Connects what happens after the start. Some signals need work of their own, such as saving a
// profile or updating the bridge; the others are only passed on as this object's own change
// signal.
void AudioDeviceController::followChanges() {
    // A key's write lands after the overlay showed it: the overlay follows what the output took.
    connect(&masterVolume_, &MasterVolume::requestedLevelChanged, this,
            [this](float volume, bool muted) { desktop_.volumeHUD.followLevel(volume, muted); });
    // The report only says that it was copied; the notice to the user goes out through the
    // maintenance component, which thereby also announces a change if it publishes one.
    connect(&diagnosticsReport_, &DiagnosticsReport::copied, this,
            [this] { maintenance_.publish(L10n::text("诊断信息已复制")); });
    connect(&soundOptions_, &SoundOptions::optionSet, this, [this](SoundOption option) { followSoundOption(option); });
    // Only the global equaliser leads to handleEqualizerChange(). The equalisers of independent
    // outputs have their own signal, connected at the end of this method.
    connect(&equalizers_.toneEqualizer(), &ToneEqualizerStore::configurationChanged, this, [this] { handleEqualizerChange(); });
    // Signal to signal: an observer of this object hears of changes in all the components listed
    // below without knowing them. A component with state that views show needs a line here, or
    // views that watch only the controller miss its changes.
    connect(&outputState_, &OutputState::objectWillChange, this, &AudioDeviceController::objectWillChange);
    connect(&permissionIntroduction_, &PermissionIntroductionFlow::objectWillChange, this, &AudioDeviceController::objectWillChange);
    connect(&soundOptions_, &SoundOptions::objectWillChange, this, &AudioDeviceController::objectWillChange);
    connect(&deviceMemoryActions_, &DeviceMemoryActions::objectWillChange, this, &AudioDeviceController::objectWillChange);
    connect(&diagnosticsReport_, &DiagnosticsReport::objectWillChange, this, &AudioDeviceController::objectWillChange);
    connect(&maintenance_, &MaintenanceReports::objectWillChange, this, &AudioDeviceController::objectWillChange);
    connect(&liveDeviceSettings_, &LiveDeviceSettings::objectWillChange, this, &AudioDeviceController::objectWillChange);
    connect(&outputPreferences_, &OutputPreferences::objectWillChange, this, &AudioDeviceController::objectWillChange);
    connect(&applications_, &ApplicationList::objectWillChange, this, &AudioDeviceController::objectWillChange);
    connect(&independentOutputs_, &IndependentOutputs::objectWillChange, this, &AudioDeviceController::objectWillChange);
    connect(&routes_, &ApplicationRoutes::objectWillChange, this, &AudioDeviceController::objectWillChange);
    connect(&masterVolume_, &MasterVolume::objectWillChange, this, &AudioDeviceController::objectWillChange);
    connect(&keys_, &KeyControls::objectWillChange, this, &AudioDeviceController::objectWillChange);
    connect(&hotKeyCycle_, &HotKeyCycleExclusions::objectWillChange, this, &AudioDeviceController::objectWillChange);
    // Besides being announced, a change to an independent output's equaliser has to reach the
    // running audio, so the bridge is updated too. The global equaliser takes the other way,
    // through handleEqualizerChange(), because it also belongs to the current device's profile.
    connect(&equalizers_, &EqualizerStores::independentEqualizerChanged, this, [this] {
        Q_EMIT objectWillChange();
        bridge_.updateForApplicationSettings();
    });
}

// Defined in this source file, where InertControllerDesktop and BluetoothAudioController are
// complete types, as deleting them through their smart pointers requires. Members are destroyed in
// the reverse of their declaration order, so a component goes before the ones declared ahead of it
// that it refers to.
AudioDeviceController::~AudioDeviceController() = default;

// The flag is kept in `outputState_`, and the `controlEnabled` closures given to the components
// ask for it at each call, so they see the new state without being told.
void AudioDeviceController::setControlEnabled(bool enabled) {
    outputState_.setControlEnabled(enabled);
}

void AudioDeviceController::setQuickPanelVisible(bool visible) {
    publish(isQuickPanelVisible_, visible, &AudioDeviceController::isQuickPanelVisibleChanged);
}

// Runs after each change of the global equaliser: the current output gives up any equaliser of its
// own, then its profile is saved, then the running audio takes the change.
void AudioDeviceController::handleEqualizerChange() {
    // While stored device settings are being applied, changes of the equaliser are part of that
    // work. Saving at that point would write a profile that is still being put in place, so they
    // are passed over, as are changes made while control is off.
    if (!outputState_.isControlEnabled() || liveDeviceSettings_.isApplying()) return;
    // The current output follows the global equaliser again.
    if (const std::optional<std::string> current = outputState_.currentOutputUID()) {
        // Its own store is made afresh should it become independent again.
        equalizers_.retireEqualizer(*current);
    }
    // Comes after the retirement above, so the profile is saved with the output already following
    // the global equaliser.
    liveDeviceSettings_.saveCurrentDeviceProfile();
    bridge_.updateOutputProcessing();
}

// The one place where the components' reports end up. A nullopt clears the message, and isCalm()
// can be true again only after that.
void AudioDeviceController::setErrorMessage(std::optional<std::string> message) {
    publish(errorMessage_, std::move(message), &AudioDeviceController::errorMessageChanged);
}

std::optional<SoundSystemNotice> AudioDeviceController::soundSystemNotice() const {
    // Without a chosen sound system there is no notice, and the server's version is not asked for.
    if (!services_.soundSystem) return std::nullopt;
    // The qualification is needed: inside the class the plain name finds this member, which hides
    // the free function of the same name. The version is asked for at each call, and a missing
    // function counts as an empty version.
    return tessaly::soundSystemNotice(*services_.soundSystem,
                                      services_.soundServerVersion ? services_.soundServerVersion() : std::string());
}

// What the volume control offers on the current output; the master volume itself is MasterVolume's.
std::string AudioDeviceController::controlDescription() const {
    // One kind of volume is enough: an output without native volume but with software volume gets
    // the first text, and only one with neither gets the second. The || binds tighter than the ?:,
    // so the condition covers both calls.
    return L10n::text(outputState_.supportsNativeVolume() || outputState_.supportsSoftwareVolume() ? "系统音频软件音量控制" : "该输出暂不支持音量控制");
}

// Called when the property listener on the processes' chosen output reports a change. It ignores
// which object changed and starts a whole discovery, whose result comes back through
// finishApplicationDiscovery(). With control off, or with the refresh timer not running, the
// change is passed over.
void AudioDeviceController::followChosenOutputs() {
    if (outputState_.isControlEnabled() && refreshTimer_.isActive()) applications_.discover();
}

// The review component asks this through its `calm` closure. All three conditions must hold: a
// finished introduction is not enough while the audio permission is being set up again or an error
// message is still showing.
bool AudioDeviceController::isCalm() const {
    return permissionIntroduction_.hasCompletedPermissionIntroduction() &&
           !permissionIntroduction_.isAudioPermissionSetupInProgress() && !errorMessage_;
}

// Asked anew each time and not stored, so the master volume and the independent outputs, which
// call it through their `playbackHeld` closures, notice the end of the held session at their next
// question.
bool AudioDeviceController::restartPlaybackHeld() const { return services_.restartSessions.current() != nullptr; }

}  // namespace tessaly
