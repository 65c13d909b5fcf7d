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

namespace tessaly {
AudioDeviceController::AudioDeviceController(AudioControllerServices services, QObject* parent)
    : QObject(parent),
      services_(services),
      hardware_(services_.engine.hardware),
      settings_(services_.settings),
      logger_(identity::logSubsystem, "AudioController"),
      outputState_([this]() -> std::optional<std::map<std::string, std::string>> {
          if (!routes_.applicationOutputEnabled()) return std::nullopt;
          return routes_.applicationOutputRoutes();
      }),
      levelWrites_(hardware_, services_.levelWrites, services_.mainThread),
      permissionIntroduction_({.settings = settings_,
                               .setupRequested = [this] { followAudioPermissionSetup(); },
                               .completed = [this] { followCompletedIntroduction(); }}),
      soundOptions_(settings_),
      outputPreferences_(settings_),
      deviceMemory_(settings_),
      applications_({.settings = settings_,
                     .hardware = hardware_,
                     .processes = services_.processes,
                     .workspace = services_.workspace,
                     .scheduler = services_.scheduler,
                     .mainThread = services_.mainThread,
                     .background = services_.background,
                     .locale = services_.locale,
                     .outputs = outputState_,
                     .discovered =
                         [this](std::uint32_t output, ApplicationList::DiscoveryResult result) {
                             finishApplicationDiscovery(output, std::move(result));
                         },
                     .memory = deviceMemory_,
                     .routedOutput = [this](const std::string& bundleID) { return routes_.applicationOutputID(bundleID); },
                     .owningOutput = [this](const std::string& bundleID) { return routes_.applicationVolumeOwner(bundleID); },
                     .analytics = services_.analytics}),
      independentOutputs_({.settings = settings_,
                           .hardware = hardware_,
                           .levelWrites = levelWrites_,
                           .scheduler = services_.scheduler,
                           .mainThread = services_.mainThread,
                           .outputs = outputState_,
                           .memory = deviceMemory_,
                           .soundOptions = soundOptions_,
                           .liveTone = [this] { return equalizers_.toneEqualizer().snapshot(); },
                           .masterMaximum = [this] { return masterVolume_.maximumAllowedVolume(); },
                           .playbackHeld = [this] { return restartPlaybackHeld(); },
                           .protectsRise =
                               [this](std::uint32_t output) {
                                   return bridge_.outputProcessingConfiguration().forRoutedOutput(output).transitionProtectionEnabled;
                               },
                           .volumeWritten =
                               [this](bool written) {
                                   publish(errorMessage_,
                                           written ? std::optional<std::string>()
                                                   : std::optional<std::string>(L10n::text("音量写入失败")),
                                           &AudioDeviceController::errorMessageChanged);
                               }}),
      equalizers_(settings_, deviceMemory_, outputState_),
      routes_({.settings = settings_,
               .outputs = outputState_,
               .independentOutputs = independentOutputs_,
               .equalizers = equalizers_,
               .reroute =
                   [this](ApplicationRoutes::Reroute reroute, const std::function<void()>& change) {
                       applications_.saveApplicationSettings();
                       change();
                       followRoutes(reroute);
                   }}),
      outputDeviceVisibility_(&settings_),
      deviceMemoryActions_({.settings = settings_,
                            .memory = deviceMemory_,
                            .outputs = outputState_,
                            .preferences = outputPreferences_,
                            .visibility = outputDeviceVisibility_,
                            .bluetoothDevices = [this]() -> const std::vector<BluetoothAudioDevice>& {
                                return bluetoothAudio_->devices();
                            },
                            .liveTone = [this] { return equalizers_.toneEqualizer().snapshot(); },
                            .outputSilenced = [this] { return outputLoss_.disconnectSilencer().isActive(); },
                            .locale = services_.locale}),
      processTapBackend_(services_.engine, services_.mainThread, services_.lifecycleQueue, services_.restartSessions),
      equalizerAnalysis_({.backend = processTapBackend_, .controlEnabled = [this] { return outputState_.isControlEnabled(); }}),
      masterVolume_({.settings = settings_,
                     .hardware = hardware_,
                     .levelWrites = levelWrites_,
                     .scheduler = services_.scheduler,
                     .mainThread = services_.mainThread,
                     .outputs = outputState_,
                     .soundOptions = soundOptions_,
                     .softwareLevel = processTapBackend_,
                     .outputSilenced = [this] { return outputLoss_.disconnectSilencer().isActive(); },
                     .playbackHeld = [this] { return restartPlaybackHeld(); },
                     .showError = [this](std::optional<std::string> message) { setErrorMessage(std::move(message)); }}),
      liveDeviceSettings_({.settings = settings_,
                           .memory = deviceMemory_,
                           .memoryActions = deviceMemoryActions_,
                           .outputs = outputState_,
                           .preferences = outputPreferences_,
                           .soundOptions = soundOptions_,
                           .applications = applications_,
                           .routes = routes_,
                           .independentOutputs = independentOutputs_,
                           .equalizers = equalizers_,
                           .masterVolume = masterVolume_}),
      outputLoss_({.settings = settings_,
                   .hardware = hardware_,
                   .diagnostics = services_.engine.diagnostics,
                   .silencerCalls = services_.levelWrites,
                   .mainThread = services_.mainThread,
                   .logger = logger_,
                   .bridgePlaysOn = [this](std::uint32_t output) { return bridge_.playsOn(output); }}),
      inertDesktop_(services_.desktop ? nullptr : std::make_unique<InertControllerDesktop>()),
      desktop_(services_.desktop ? *services_.desktop : inertDesktop_->desktop),
      diagnosticsReport_({.desktop = desktop_,
                          .health = services_.health,
                          .outputs = outputState_,
                          .mediaKeysAvailable = [this] { return keys_.mediaKeyPermissionGranted(); }}),
      bridge_({.hardware = hardware_,
               .settings = settings_,
               .scheduler = services_.scheduler,
               .health = services_.health,
               .restartSessions = services_.restartSessions,
               .logger = logger_,
               .backend = processTapBackend_,
               .outputs = outputState_,
               .applications = applications_,
               .routes = routes_,
               .introduction = permissionIntroduction_,
               .masterVolume = masterVolume_,
               .outputLoss = outputLoss_,
               .soundOptions = soundOptions_,
               .independentOutputs = independentOutputs_,
               .equalizers = equalizers_,
               .liveDeviceSettings = liveDeviceSettings_,
               .deviceMemory = deviceMemoryActions_,
               .preferences = outputPreferences_,
               .diagnostics = diagnosticsReport_,
               .systemDefaultOutput = [this] { return systemDefaultOutput(); },
               .refresh = [this] { refresh(false); },
               .showError = [this](std::optional<std::string> message) { setErrorMessage(std::move(message)); },
               .soundSystem = [this] { return soundSystemNotice(); }}),
      systemListeners_({.hardware = hardware_,
                        .diagnostics = services_.engine.diagnostics,
                        .notifications = services_.hardwareNotifications,
                        .mainThread = services_.mainThread,
                        .logger = logger_,
                        .outputsChanged = [this] { scheduleDeviceRefresh(); },
                        .monitorStopped = [this] { lastDefaultOutput_.reset(); }}),
      outputSwitch_({.hardware = hardware_,
                     .routeLog = services_.routeLog,
                     .writeQueue = services_.levelWrites,
                     .mainThread = services_.mainThread,
                     .scheduler = services_.scheduler,
                     .outputs = outputState_,
                     .analytics = services_.analytics,
                     .stopEngine =
                         [this] {
                             bridge_.cancelRecovery(true);
                             masterVolume_.cancelRamp();
                             bridge_.stop();
                         },
                     .defaultOutputWritten = [this] { lastDefaultOutput_.reset(); },
                     .switchMade =
                         [this] {
                             deviceRefreshTask_.cancel();
                             needsDeviceListRefresh_ = true;
                         },
                     .showError = [this](std::optional<std::string> message) { setErrorMessage(std::move(message)); },
                     .refresh = [this] { refresh(false); }}),
      keys_({.settings = settings_,
             .scheduler = services_.scheduler,
             .desktop = desktop_,
             .controlEnabled = [this] { return outputState_.isControlEnabled(); }}),
      hotKeyCycle_(settings_),
      bluetoothAudio_(std::make_unique<BluetoothAudioController>(
          desktop_.bluetooth, services_.scheduler, desktop_.urls,
          BluetoothAudioController::AudioSide{
              .outputs = outputState_,
              .outputSwitch = outputSwitch_,
              .outputSelectionRevision = [this] { return outputSwitch_.outputSelectionRevision(); },
              .setSwitchPending = [this](bool pending) { outputSwitch_.setPendingBluetoothOutputSwitch(pending); },
              .suppressAutomaticReconnect = [this](const std::string& address) { outputRoads_.suppressAutomaticReconnect(address); },
              .showError = [this](std::optional<std::string> message) { setErrorMessage(std::move(message)); },
              .reloadOutputs = [this] { reloadOutputDevices(); },
              .refresh = [this] { refresh(false); }})),
      reviews_({.settings = settings_,
                .scheduler = services_.scheduler,
                .desktop = desktop_,
                .manager = services_.reviewPromptManager,
                .calm = [this] { return permissionIntroduction_.hasCompletedPermissionIntroduction() && !permissionIntroduction_.isAudioPermissionSetupInProgress() && !errorMessage_; },
                .analytics = services_.analytics}),
      maintenance_({.settings = settings_,
                    .scheduler = services_.scheduler,
                    .desktop = desktop_,
                    .keys = keys_,
                    .applyImported = [this](const AppConfiguration& configuration) { applyConfiguration(configuration); },
                    .importReported = [this] { retry(); }}),
      outputControls_(hardware_, services_.hardwareNotifications, services_.mainThread,
                      [this](AudioObjectID device) { outputControlsChanged(device); }),
      chosenOutputs_(hardware_, services_.hardwareNotifications, services_.mainThread,
                     [this](AudioObjectID) {
                         if (outputState_.isControlEnabled() && refreshTimer_.isActive()) applications_.discover();
                     },
                     {PropertyAddress{selector::processChosenOutputDevice, scope::global, element::main}}),
      outputRoads_({.hardware = hardware_,
                    .settings = settings_,
                    .scheduler = services_.scheduler,
                    .routeLog = services_.routeLog,
                    .backend = processTapBackend_,
                    .outputs = outputState_,
                    .outputLoss = outputLoss_,
                    .bridge = bridge_,
                    .outputSwitch = outputSwitch_,
                    .masterVolume = masterVolume_,
                    .liveDeviceSettings = liveDeviceSettings_,
                    .soundOptions = soundOptions_,
                    .preferences = outputPreferences_,
                    .hasConfiguredDevice = [this] { return hasConfiguredDevice_; },
                    .showError = [this](std::optional<std::string> message) { setErrorMessage(std::move(message)); }}),
      keyActions_({.outputs = outputState_,
                   .masterVolume = masterVolume_,
                   .applications = applications_,
                   .outputSwitch = outputSwitch_,
                   .cycle = hotKeyCycle_,
                   .keys = keys_,
                   .volumeHUD = desktop_.volumeHUD,
                   .analytics = services_.analytics}) {
    // Read with the services, before the migration below may rewrite the memory keys.
    const ControllerSettings early = ControllerSettings::load(settings_);
    routes_.adopt(early);
    independentOutputs_.adoptMuted(early.independentOutputMuted);

    services_.health.start();
    LegacyDeviceMemoryMigration::run(settings_);
    permissionIntroduction_.loadStoredState();
    write(settings_, keys::highFidelityBypassEnabled, false);

    const ControllerSettings stored = ControllerSettings::load(settings_);
    adoptStoredSettings(stored, false);
    hotKeyCycle_.adopt(stored.excludedHotKeyOutputDeviceUIDs);

    // Audio starts at launch once the user has been through the permission introduction, or
    // when a restarted instance holds the audio of its predecessor; otherwise the introduction
    // starts it.
    if (permissionIntroduction_.hasCompletedPermissionIntroduction() || restartPlaybackHeld()) {
        services_.mainThread.post(lifetime_.guard([this] {
            prepareAudioServices();
            keys_.startMediaKeyMonitor(false);
        }));
    } else {
        logger_.notice("Audio waits for the permission introduction");
    }
    const std::optional<RunningApplication> frontmost = services_.workspace.frontmostApplication();
    keys_.noteActivatedApplication(frontmost ? frontmost->bundleID : std::nullopt);
    desktop_.globalHotKeys.start(
        lifetime_.guard([this](GlobalHotKeyAction action) { keyActions_.performGlobalHotKeyAction(action); }));
    // A key's write lands after the overlay showed it: the overlay follows what the output took.
    connect(&masterVolume_, &MasterVolume::requestedLevelChanged, this,
            [this](float volume, bool muted) { desktop_.volumeHUD.followLevel(volume, muted); });
    connect(&diagnosticsReport_, &DiagnosticsReport::copied, this,
            [this] { maintenance_.publish(L10n::text("诊断信息已复制")); });
    connect(&soundOptions_, &SoundOptions::optionSet, this, [this](SoundOption option) { followSoundOption(option); });
    connect(&equalizers_.toneEqualizer(), &ToneEqualizerStore::configurationChanged, this, [this] { handleEqualizerChange(); });
    forwardChangeNotices();
}

void AudioDeviceController::forwardChangeNotices() {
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
    connect(&equalizers_, &EqualizerStores::independentEqualizerChanged, this, [this] {
        Q_EMIT objectWillChange();
        bridge_.updateForApplicationSettings();
    });
}

AudioDeviceController::~AudioDeviceController() = default;

void AudioDeviceController::setControlEnabled(bool enabled) {
    outputState_.setControlEnabled(enabled);
}

void AudioDeviceController::setQuickPanelVisible(bool visible) {
    publish(isQuickPanelVisible_, visible, &AudioDeviceController::isQuickPanelVisibleChanged);
}

void AudioDeviceController::handleEqualizerChange() {
    if (!outputState_.isControlEnabled() || liveDeviceSettings_.isApplying()) return;
    // The current output follows the global equaliser again.
    if (const std::optional<std::string> current = outputState_.currentOutputUID()) {
        // Its own store is made afresh should it become independent again.
        equalizers_.retireEqualizer(*current);
    }
    liveDeviceSettings_.saveCurrentDeviceProfile();
    bridge_.updateOutputProcessing();
}

void AudioDeviceController::setErrorMessage(std::optional<std::string> message) {
    publish(errorMessage_, std::move(message), &AudioDeviceController::errorMessageChanged);
}

std::optional<SoundSystemNotice> AudioDeviceController::soundSystemNotice() const {
    if (!services_.soundSystem) return std::nullopt;
    return tessaly::soundSystemNotice(*services_.soundSystem,
                                      services_.soundServerVersion ? services_.soundServerVersion() : std::string());
}

// What the volume control offers on the current output; the master volume itself is MasterVolume's.
std::string AudioDeviceController::controlDescription() const {
    return L10n::text(outputState_.supportsNativeVolume() || outputState_.supportsSoftwareVolume() ? "系统音频软件音量控制" : "该输出暂不支持音量控制");
}

bool AudioDeviceController::restartPlaybackHeld() const { return services_.restartSessions.current() != nullptr; }

}  // namespace tessaly
