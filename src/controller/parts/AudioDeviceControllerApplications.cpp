// The debounced save of the applications' volumes and mutes (set on the application list), and the
// order of the list (global and per output).

#include "controller/AudioDeviceController.h"

#include "controller/applications/StoredApplicationSettings.h"
#include "foundation/settings/SettingsStore.h"
#include "model/applications/AudioApplicationSortPolicy.h"

namespace tessaly {
namespace {

constexpr Duration applicationSettingsSaveDelay = std::chrono::milliseconds(150);

}  // namespace

// ---- Volume and mute: the save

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

// ---- Order

void AudioDeviceController::setApplicationSortMode(ApplicationSortMode mode) {
    if (!applications_.setSortMode(mode)) return;
    if (const std::optional<std::string> current = outputState_.currentOutputUID()) {
        applications_.saveOutputApplicationOrder(*current, mode, applications_.applicationCustomOrder());
    }
    applications_.sortApplications();
    saveAudioSettingsMemory();
}

void AudioDeviceController::setOutputApplicationSortMode(ApplicationSortMode mode, const std::optional<std::string>& uid) {
    if (!uid) return setApplicationSortMode(mode);
    std::vector<std::string> order;
    if (mode == ApplicationSortMode::custom) {
        if (applications_.outputApplicationSortMode(uid) != ApplicationSortMode::custom) return;
        order = applications_.outputApplicationOrder(uid);
    }
    applications_.saveOutputApplicationOrder(*uid, mode, order);
}

bool AudioDeviceController::reorderApplication(const std::string& bundleID, const std::string& anchor, bool after,
                                               const std::vector<std::string>& visibleOrder) {
    if (!outputState_.isControlEnabled()) return false;
    if (!applications_.find(bundleID) || !applications_.find(anchor)) return false;
    const std::optional<std::uint32_t> output = applicationOutputID(bundleID);
    if (output != applicationOutputID(anchor)) return false;
    const std::optional<std::string> owner = applicationVolumeOwner(bundleID);
    std::vector<std::string> candidates =
        applications_.outputApplicationSortMode(owner) == ApplicationSortMode::custom ? applications_.outputApplicationOrder(owner) : visibleOrder;
    for (const AudioApplication& row : applications_.audioApplications()) {
        if (applicationOutputID(row.bundleID()) == output) candidates.push_back(row.bundleID());
    }
    std::vector<std::string> unique;
    std::set<std::string> seen;
    for (std::string& candidate : candidates) {
        if (seen.insert(candidate).second) unique.push_back(std::move(candidate));
    }
    const std::optional<std::vector<std::string>> reordered =
        AudioApplicationSortPolicy::reordered(unique, bundleID, anchor, after);
    if (!reordered) return false;
    if (!owner) {
        applications_.adoptOrder(ApplicationSortMode::custom, *reordered);
        saveAudioSettingsMemory();
    } else {
        applications_.saveOutputApplicationOrder(*owner, ApplicationSortMode::custom, *reordered);
    }
    applications_.sortApplications();
    return true;
}

}  // namespace tessaly
