// An imported configuration: the re-read of the published settings (the file itself and the
// rebuild of the audio route after it: MaintenanceReports).

#include "controller/AudioDeviceController.h"

#include "controller/ControllerSettings.h"
#include "controller/SettingsKeys.h"
#include "foundation/settings/SettingsStore.h"
#include "model/configuration/ConfigurationTransfer.h"

namespace tessaly {

void AudioDeviceController::applyConfiguration(const AppConfiguration& configuration) {
    liveDeviceSettings_.applyWithoutSaving([&] {
        ConfigurationTransfer::apply(settings_, configuration);
        deviceMemory_.clearActiveSettingsDevice();
        reloadPortableSettings();
    });
}

void AudioDeviceController::reloadPortableSettings() {
    Q_EMIT objectWillChange();
    equalizers_.toneEqualizer().reload();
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
