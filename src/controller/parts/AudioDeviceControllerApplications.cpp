// The debounced save of the applications' volumes and mutes (set on the application list).

#include "controller/AudioDeviceController.h"

#include "controller/applications/StoredApplicationSettings.h"
#include "foundation/settings/SettingsStore.h"

namespace tessaly {
namespace {

constexpr Duration applicationSettingsSaveDelay = std::chrono::milliseconds(150);

}  // namespace

// ---- Volume and mute: the save

void AudioDeviceController::scheduleApplicationSettingsSave() {
    // The timer keeps the number of its own round, to tell later whether another has taken its
    // place.
    const std::uint64_t number = applicationSettingsSaveTask_.begin();
    applicationSettingsSaveTask_.timer =
        services_.scheduler.after(applicationSettingsSaveDelay, lifetime_.guard([this, number] {
            // A timer that was overtaken by a newer round or a cancel does nothing.
            if (applicationSettingsSaveTask_.number() != number) return;
            saveApplicationSettings();
        }));
}

void AudioDeviceController::saveApplicationSettings(
    const std::map<std::string, RestartAudioSnapshot::Application>& restoring) {
    // This save covers what a pending one would write, so the pending one is dropped first.
    applicationSettingsSaveTask_.cancel();
    StoredApplicationSettings::save(settings_, applications_.audioApplications(), restoring);
    // Only volumes go to the device profile; the full restored states, keyed by bundle ID, go to
    // the application settings above.
    std::map<std::string, float> restoredVolumes;
    for (const auto& [bundleID, state] : restoring) restoredVolumes.emplace(bundleID, state.volume);
    liveDeviceSettings_.saveCurrentDeviceProfile(restoredVolumes);
}

}  // namespace tessaly
