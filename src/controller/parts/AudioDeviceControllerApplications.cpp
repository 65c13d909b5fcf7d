// Per-application volume and mute with the debounced save, the visibility settings and the catalogue
// of applications seen before.

#include "controller/AudioDeviceController.h"

#include "controller/applications/StoredApplicationSettings.h"
#include "foundation/settings/SettingsStore.h"
#include "telemetry/core/AppAnalytics.h"

namespace tessaly {
namespace {

constexpr Duration applicationSettingsSaveDelay = std::chrono::milliseconds(150);

}  // namespace

// ---- Volume and mute

void AudioDeviceController::setApplicationVolume(const std::string& bundleID, float volume) {
    if (!outputState_.isControlEnabled()) return;
    if (!applications_.changeApplication(bundleID, [&](AudioApplication& row) { return row.adjustVolume(volume); })) return;
    AppAnalytics::shared().record(AnalyticsEvent::feature, AnalyticsFeature::applicationVolume);
    scheduleApplicationSettingsSave();
    updateBridgeForApplicationGain(bundleID);
}

void AudioDeviceController::toggleApplicationMute(const std::string& bundleID) {
    if (!outputState_.isControlEnabled()) return;
    if (!applications_.find(bundleID)) return;
    AppAnalytics::shared().record(AnalyticsEvent::feature, AnalyticsFeature::applicationMute);
    applications_.changeApplication(bundleID, [](AudioApplication& row) {
        row.toggleMute();
        return true;
    });
    saveApplicationSettings();
    updateBridgeForApplicationGain(bundleID);
}

void AudioDeviceController::muteAndHideApplication(const std::string& bundleID) {
    if (!outputState_.isControlEnabled()) return;
    const AudioApplication* row = applications_.find(bundleID);
    if (!row) return;
    if (!row->isMuted()) {
        AppAnalytics::shared().record(AnalyticsEvent::feature, AnalyticsFeature::applicationMute);
        applications_.changeApplication(
            bundleID, [](AudioApplication& shown) { shown.setMuted(true); return true; }, false);
        saveApplicationSettings();
        updateBridgeForApplicationGain(bundleID);
    }
    applications_.setApplicationHidden(bundleID, true);
}

void AudioDeviceController::scheduleApplicationSettingsSave() {
    const std::uint64_t number = applicationSettingsSaveTask_.begin();
    applicationSettingsSaveTask_.timer =
        services_.scheduler.after(applicationSettingsSaveDelay, lifetime_.guard([this, number] {
            if (applicationSettingsSaveTask_.number() != number) return;
            saveApplicationSettings();
        }));
}

void AudioDeviceController::saveApplicationSettings(
    const std::map<std::string, RestartAudioSnapshot::Application>& restoring) {
    applicationSettingsSaveTask_.cancel();
    StoredApplicationSettings::save(settings_, applications_.audioApplications(), restoring);
    std::map<std::string, float> restoredVolumes;
    for (const auto& [bundleID, state] : restoring) restoredVolumes.emplace(bundleID, state.volume);
    saveCurrentDeviceProfile(restoredVolumes);
}

}  // namespace tessaly
