// The configuration file: export of the portable settings, import with its re-read of the
// published settings and the rebuild of the audio route.

#include "controller/AudioDeviceController.h"
#include "foundation/Identity.h"

#include "controller/ControllerDesktop.h"
#include "controller/ControllerSettings.h"
#include "controller/SettingsKeys.h"
#include "foundation/Files.h"
#include "foundation/l10n/L10n.h"
#include "foundation/settings/SettingsStore.h"
#include "model/configuration/ConfigurationTransfer.h"

namespace tessaly {
namespace {

constexpr const char* jsonFilter = "JSON (*.json)";

}  // namespace

AppConfiguration AudioDeviceController::configurationSnapshot() const {
    return ConfigurationTransfer::snapshot(settings_, services_.scheduler.wallNow());
}

void AudioDeviceController::exportConfiguration() {
    const std::optional<std::filesystem::path> path =
        desktop_.filePanels.chooseSaveFile(L10n::text(identity::configurationExportFileName), jsonFilter);
    if (!path) return;
    std::string failure;
    try {
        const std::string text = ConfigurationTransfer::encode(configurationSnapshot());
        std::error_code error;
        // The export holds the user's device names and settings: the user's alone.
        if (!files::atomicWrite(*path, text, error, 0600)) failure = error.message();
    } catch (const JsonWriteError& error) {
        failure = error.what();
    }
    const std::string message = failure.empty() ? L10n::text("配置已导出") : L10n::formatted("导出失败：%@", {failure});
    publishMaintenanceMessage(message);
}

void AudioDeviceController::importConfiguration() {
    const std::optional<std::filesystem::path> path = desktop_.filePanels.chooseOpenFile(jsonFilter);
    if (!path) return;
    AppConfiguration configuration;
    try {
        configuration = ConfigurationTransfer::decode(ConfigurationTransfer::readFile(*path));
    } catch (const std::exception& error) {
        publishMaintenanceMessage(L10n::formatted("导入失败：%@", {std::string(error.what())}));
        return;
    }
    if (configuration.schemaVersion > AppConfiguration::currentSchemaVersion) {
        publishMaintenanceMessage(L10n::text("该配置由更高版本创建，暂时无法导入"));
        return;
    }
    applyConfiguration(configuration);
    publishMaintenanceMessage(L10n::text("配置已导入并生效"));
    retry();
}

void AudioDeviceController::applyConfiguration(const AppConfiguration& configuration) {
    const bool wasApplying = isApplyingDeviceProfile_;
    isApplyingDeviceProfile_ = true;
    ConfigurationTransfer::apply(settings_, configuration);
    deviceMemory_.clearActiveSettingsDevice();
    reloadPortableSettings();
    isApplyingDeviceProfile_ = wasApplying;
}

void AudioDeviceController::reloadPortableSettings() {
    Q_EMIT objectWillChange();
    toneEqualizer_.reload();
    write(settings_, keys::highFidelityBypassEnabled, false);
    adoptStoredSettings(ControllerSettings::load(settings_), true);
}

// The one list of stored settings the controller mirrors: taken silently at construction, announced
// when an import or a profile reloads them.
void AudioDeviceController::adoptStoredSettings(const ControllerSettings& stored, bool announce) {
    soundOptions_.adopt(stored, announce);
    applications_.adopt(stored, announce);
    outputPreferences_.adopt(stored, announce);
}

}  // namespace tessaly
