// The configuration file: export of the portable settings, import with its re-read of the
// published settings and the rebuild of the audio route.

#include "controller/AudioDeviceController.h"

#include "controller/ControllerDesktop.h"
#include "controller/ControllerSettings.h"
#include "controller/SettingsKeys.h"
#include "foundation/Files.h"
#include "foundation/l10n/L10n.h"
#include "foundation/settings/SettingsStore.h"
#include "model/configuration/ConfigurationTransfer.h"

namespace tessaly {
namespace {

// Shared by the save and the open panel, so that export and import offer the same kind of file.
constexpr const char* jsonFilter = "JSON (*.json)";

}  // namespace

// Built from the settings store, not from the controller's published fields: a value that has not
// reached the store is not exported. The time comes from the scheduler's wall clock, the same
// source the rest of this code reads.
AppConfiguration AudioDeviceController::configurationSnapshot() const {
    return ConfigurationTransfer::snapshot(settings_, services_.scheduler.wallNow());
}

// Both ways of failing, an exception while encoding and an error code from the write, leave their
// text in `failure`, so a single message at the end reports either outcome. An empty `failure`
// means the file was written.
void AudioDeviceController::exportConfiguration() {
    const std::optional<std::filesystem::path> path =
        desktop_.filePanels.chooseSaveFile(L10n::text("Vornix-配置.json"), jsonFilter);
    // A cancelled panel is not a failure: nothing is published, and the maintenance message shown
    // before stays.
    if (!path) return;
    std::string failure;
    try {
        const std::string text = ConfigurationTransfer::encode(configurationSnapshot());
        std::error_code error;
        if (!files::atomicWrite(*path, text, error)) failure = error.message();
    } catch (const JsonWriteError& error) {
        failure = error.what();
    }
    const std::string message = failure.empty() ? L10n::text("配置已导出") : L10n::formatted("导出失败：%@", {failure});
    publish(maintenanceMessage_, std::optional<std::string>(message), &AudioDeviceController::maintenanceMessageChanged);
}

// The file is decoded into a local value and its version checked before anything is applied, so
// each early return leaves the settings and the live state as they were.
void AudioDeviceController::importConfiguration() {
    const std::optional<std::filesystem::path> path = desktop_.filePanels.chooseOpenFile(jsonFilter);
    if (!path) return;
    AppConfiguration configuration;
    try {
        // Reading and decoding share one try block, so an unreadable file and malformed content
        // are reported the same way, with the exception's own text.
        configuration = ConfigurationTransfer::decode(ConfigurationTransfer::readFile(*path));
    } catch (const std::exception& error) {
        publish(maintenanceMessage_, std::optional<std::string>(L10n::formatted("导入失败：%@", {std::string(error.what())})),
                &AudioDeviceController::maintenanceMessageChanged);
        return;
    }
    // Only a strictly higher version is refused: a file at the current version or below it goes
    // on, one at current + 1 stops here.
    if (configuration.schemaVersion > AppConfiguration::currentSchemaVersion) {
        publish(maintenanceMessage_, std::optional<std::string>(L10n::text("该配置由更高版本创建，暂时无法导入")),
                &AudioDeviceController::maintenanceMessageChanged);
        return;
    }
    applyConfiguration(configuration);
    publish(maintenanceMessage_, std::optional<std::string>(L10n::text("配置已导入并生效")),
            &AudioDeviceController::maintenanceMessageChanged);
    // Comes after the new values are in the store and in the fields, because the refresh it
    // triggers sets the output up again from them.
    retry();
}

// The flag stays raised while the store and the published fields are replaced, so code that checks
// it can tell this from a change by the user. The earlier value is put back rather than false, so
// a call made while the flag is already up does not lower it for its caller.
void AudioDeviceController::applyConfiguration(const AppConfiguration& configuration) {
    const bool wasApplying = isApplyingDeviceProfile_;
    isApplyingDeviceProfile_ = true;
    // The store must be written first: reloadPortableSettings() takes its values from there.
    ConfigurationTransfer::apply(settings_, configuration);
    clearActiveSettingsDevice();
    reloadPortableSettings();
    isApplyingDeviceProfile_ = wasApplying;
}

void AudioDeviceController::reloadPortableSettings() {
    // publish() announces its own assignments, but the equaliser reload below does not go through
    // it, so observers are told here first.
    Q_EMIT objectWillChange();
    toneEqualizer_.reload();
    // Written before the load below, so a true brought in by the configuration does not last.
    write(settings_, keys::highFidelityBypassEnabled, false);
    // Loaded once into a constant copy: a slot that writes a setting during the signals below does
    // not alter the values still to be published.
    const ControllerSettings stored = ControllerSettings::load(settings_);
    // Fields change one at a time, so a slot run by an early signal still finds the later fields
    // at their old values. An unchanged value sends `objectWillChange` but not its own signal.
    publish(maximumVolumeEnabled_, stored.maximumVolumeEnabled, &AudioDeviceController::maximumVolumeEnabledChanged);
    publish(volumeBoostEnabled_, stored.volumeBoostEnabled, &AudioDeviceController::volumeBoostEnabledChanged);
    publish(volumeBoostGain_, stored.volumeBoostGain, &AudioDeviceController::volumeBoostGainChanged);
    publish(maximumVolume_, stored.maximumVolume, &AudioDeviceController::maximumVolumeChanged);
    publish(deviceSwitchProtectionEnabled_, stored.deviceSwitchProtectionEnabled,
            &AudioDeviceController::deviceSwitchProtectionEnabledChanged);
    publish(suddenChangeProtectionEnabled_, stored.suddenChangeProtectionEnabled,
            &AudioDeviceController::suddenChangeProtectionEnabledChanged);
    publish(lifecycleTransitionEnabled_, stored.lifecycleTransitionEnabled,
            &AudioDeviceController::lifecycleTransitionEnabledChanged);
    publish(startupFadeInEnabled_, stored.startupFadeInEnabled, &AudioDeviceController::startupFadeInEnabledChanged);
    publish(nightModeEnabled_, stored.nightModeEnabled, &AudioDeviceController::nightModeEnabledChanged);
    publish(channelBalance_, stored.channelBalance, &AudioDeviceController::channelBalanceChanged);
    publish(monoOutputEnabled_, stored.monoOutputEnabled, &AudioDeviceController::monoOutputEnabledChanged);
    publish(swapChannelsEnabled_, stored.swapChannelsEnabled, &AudioDeviceController::swapChannelsEnabledChanged);
    publish(outputArrivalBehavior_, stored.outputArrivalBehavior, &AudioDeviceController::outputArrivalBehaviorChanged);
    publish(preferredOutputDeviceUID_, stored.preferredOutputDeviceUID,
            &AudioDeviceController::preferredOutputDeviceUIDChanged);
    // Not part of ControllerSettings: a temporary tracker reads the store as it now stands, with
    // the current time in seconds since 1970.
    publish(signalObservedApplicationBundleIDs_,
            ApplicationActivityTracker(&settings_, secondsSince1970(services_.scheduler.wallNow())).signalObservedBundleIDs(),
            &AudioDeviceController::signalObservedApplicationBundleIDsChanged);
    publish(inactiveApplicationTimeout_, stored.inactiveApplicationTimeout,
            &AudioDeviceController::inactiveApplicationTimeoutChanged);
    publish(hideInactiveOnlyAfterExit_, stored.hideInactiveOnlyAfterExit,
            &AudioDeviceController::hideInactiveOnlyAfterExitChanged);
    publish(pinnedApplicationBundleIDs_, stored.pinnedApplicationBundleIDs,
            &AudioDeviceController::pinnedApplicationBundleIDsChanged);
    publish(hiddenApplicationBundleIDs_, stored.hiddenApplicationBundleIDs,
            &AudioDeviceController::hiddenApplicationBundleIDsChanged);
    publish(defaultDeviceVolume_, stored.defaultDeviceVolume, &AudioDeviceController::defaultDeviceVolumeChanged);
    publish(defaultApplicationVolume_, stored.defaultApplicationVolume,
            &AudioDeviceController::defaultApplicationVolumeChanged);
    publish(muteNewApplications_, stored.muteNewApplications, &AudioDeviceController::muteNewApplicationsChanged);
    // Published before the sort mode, so a slot that sorts again when the mode changes already
    // finds the imported order.
    publish(applicationCustomOrder_, stored.applicationCustomOrder, &AudioDeviceController::applicationCustomOrderChanged);
    publish(applicationSortMode_, stored.applicationSortMode, &AudioDeviceController::applicationSortModeChanged);
}

}  // namespace tessaly
