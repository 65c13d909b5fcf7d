// Per-application volume and mute with the debounced save, the visibility settings, the catalogue
// of applications seen before, and the order of the list (global and per output).

#include "controller/AudioDeviceController.h"

#include "controller/SettingsKeys.h"
#include "controller/applications/ApplicationOrdering.h"
#include "controller/applications/StoredApplicationSettings.h"
#include "foundation/l10n/L10n.h"
#include "foundation/settings/SettingsStore.h"
#include "model/applications/ActiveApplicationRows.h"
#include "model/applications/AudioApplicationExitPolicy.h"
#include "model/applications/AudioApplicationSortPolicy.h"
#include "model/applications/OutputApplicationOrderStore.h"
#include "model/devicememory/DeviceSettingsMemoryStore.h"
#include "model/routing/BluetoothAudioPolicy.h"
#include "telemetry/core/AppAnalytics.h"

#include <algorithm>
#include <cmath>

namespace tessaly {
namespace {

constexpr Duration applicationSettingsSaveDelay = std::chrono::milliseconds(150);

std::vector<std::string> sortedList(const std::set<std::string>& values) { return {values.begin(), values.end()}; }

bool sameOrder(const std::vector<AudioApplication>& a, const std::vector<AudioApplication>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const AudioApplication& x, const AudioApplication& y) { return x.bundleID() == y.bundleID(); });
}

bool sameCatalogue(const std::vector<KnownAudioApplication>& a, const std::vector<KnownAudioApplication>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.bundleID == y.bundleID && x.name == y.name && x.isActive == y.isActive && x.icon == y.icon;
    });
}

}  // namespace

// ---- Rows

AudioApplication* AudioDeviceController::findApplication(const std::string& bundleID) {
    const auto row = std::find_if(audioApplications_.begin(), audioApplications_.end(),
                                  [&](const AudioApplication& application) { return application.bundleID() == bundleID; });
    return row != audioApplications_.end() ? &*row : nullptr;
}

void AudioDeviceController::publishApplications(std::vector<AudioApplication> rows) {
    Q_EMIT objectWillChange();
    audioApplications_ = std::move(rows);
    Q_EMIT audioApplicationsChanged(audioApplications_);
}

void AudioDeviceController::sortAudioApplications() {
    std::vector<AudioApplication> rows = audioApplications_;
    ApplicationOrdering::sort(rows, {applicationSortMode_, applicationCustomOrder_, pinnedApplicationBundleIDs_,
                                     services_.locale});
    if (!sameOrder(rows, audioApplications_)) publishApplications(std::move(rows));
}

// ---- Volume and mute

void AudioDeviceController::setApplicationVolume(const std::string& bundleID, float volume) {
    if (!isControlEnabled_) return;
    AudioApplication* row = findApplication(bundleID);
    if (!row) return;
    AudioApplication changed = *row;
    if (!changed.adjustVolume(volume)) return;
    *row = std::move(changed);
    AppAnalytics::shared().record(AnalyticsEvent::feature, AnalyticsFeature::applicationVolume);
    std::vector<AudioApplication> rows = audioApplications_;
    ApplicationOrdering::sort(rows, {applicationSortMode_, applicationCustomOrder_, pinnedApplicationBundleIDs_,
                                     services_.locale});
    publishApplications(std::move(rows));
    scheduleApplicationSettingsSave();
    updateBridgeForApplicationSettings();
}

void AudioDeviceController::toggleApplicationMute(const std::string& bundleID) {
    if (!isControlEnabled_) return;
    AudioApplication* row = findApplication(bundleID);
    if (!row) return;
    AppAnalytics::shared().record(AnalyticsEvent::feature, AnalyticsFeature::applicationMute);
    if (row->isMuted()) {
        row->setMuted(false);
    } else if (row->volume() == 0) {
        // A silent row is given full volume instead of a mute nobody would hear.
        row->adjustVolume(1);
    } else {
        row->setMuted(true);
    }
    std::vector<AudioApplication> rows = audioApplications_;
    ApplicationOrdering::sort(rows, {applicationSortMode_, applicationCustomOrder_, pinnedApplicationBundleIDs_,
                                     services_.locale});
    publishApplications(std::move(rows));
    saveApplicationSettings();
    updateBridgeForApplicationSettings();
}

void AudioDeviceController::muteAndHideApplication(const std::string& bundleID) {
    if (!isControlEnabled_) return;
    AudioApplication* row = findApplication(bundleID);
    if (!row) return;
    if (!row->isMuted()) {
        AppAnalytics::shared().record(AnalyticsEvent::feature, AnalyticsFeature::applicationMute);
        row->setMuted(true);
        publishApplications(audioApplications_);
        saveApplicationSettings();
        updateBridgeForApplicationSettings();
    }
    setApplicationHidden(bundleID, true);
}

void AudioDeviceController::scheduleApplicationSettingsSave() {
    const std::uint64_t number = beginTask(applicationSettingsSaveTask_).number;
    applicationSettingsSaveTask_.timer =
        services_.scheduler.after(applicationSettingsSaveDelay, lifetime_.guard([this, number] {
            if (applicationSettingsSaveTask_.number != number) return;
            saveApplicationSettings();
        }));
}

void AudioDeviceController::saveApplicationSettings(
    const std::map<std::string, RestartAudioSnapshot::Application>& restoring) {
    cancelTask(applicationSettingsSaveTask_);
    StoredApplicationSettings::save(settings_, audioApplications_, restoring);
    std::map<std::string, float> restoredVolumes;
    for (const auto& [bundleID, state] : restoring) restoredVolumes.emplace(bundleID, state.volume);
    saveCurrentDeviceProfile(restoredVolumes);
}

// ---- Visibility

void AudioDeviceController::toggleApplicationPinned(const std::string& bundleID) {
    std::set<std::string> pinned = pinnedApplicationBundleIDs_;
    if (!pinned.erase(bundleID)) pinned.insert(bundleID);
    publish(pinnedApplicationBundleIDs_, std::move(pinned), &AudioDeviceController::pinnedApplicationBundleIDsChanged);
    write(settings_, keys::pinnedApplications, sortedList(pinnedApplicationBundleIDs_));
    sortAudioApplications();
    rebuildKnownApplicationList(std::nullopt);
    saveAudioSettingsMemory();
}

void AudioDeviceController::setApplicationHidden(const std::string& bundleID, bool hidden) {
    std::set<std::string> hiddenIDs = hiddenApplicationBundleIDs_;
    std::set<std::string> pinned = pinnedApplicationBundleIDs_;
    if (hidden) {
        hiddenIDs.insert(bundleID);
        pinned.erase(bundleID);
    } else {
        hiddenIDs.erase(bundleID);
    }
    publish(hiddenApplicationBundleIDs_, std::move(hiddenIDs), &AudioDeviceController::hiddenApplicationBundleIDsChanged);
    publish(pinnedApplicationBundleIDs_, std::move(pinned), &AudioDeviceController::pinnedApplicationBundleIDsChanged);
    write(settings_, keys::hiddenApplications, sortedList(hiddenApplicationBundleIDs_));
    write(settings_, keys::pinnedApplications, sortedList(pinnedApplicationBundleIDs_));
    refreshAudioApplications();
    rebuildKnownApplicationList(std::nullopt);
    saveAudioSettingsMemory();
}

void AudioDeviceController::recomputeAutomaticallyHidden() {
    const std::set<std::string> running = hideInactiveOnlyAfterExit_ ? runningApplicationIDsRequiringExit()
                                                                     : std::set<std::string>{};
    publish(automaticallyHiddenApplicationBundleIDs_,
            applicationActivity_.hidden(inactiveApplicationTimeout_, secondsSince1970(services_.scheduler.wallNow()), running),
            &AudioDeviceController::automaticallyHiddenApplicationBundleIDsChanged);
}

void AudioDeviceController::setHideInactiveOnlyAfterExit(bool value) {
    publish(hideInactiveOnlyAfterExit_, value, &AudioDeviceController::hideInactiveOnlyAfterExitChanged);
    write(settings_, keys::hideInactiveOnlyAfterExit, value);
    recomputeAutomaticallyHidden();
    refreshAudioApplications();
    saveAudioSettingsMemory();
}

void AudioDeviceController::setInactiveApplicationTimeout(InactiveApplicationTimeout timeout) {
    publish(inactiveApplicationTimeout_, timeout, &AudioDeviceController::inactiveApplicationTimeoutChanged);
    write(settings_, keys::inactiveApplicationTimeout, static_cast<std::int64_t>(timeout));
    recomputeAutomaticallyHidden();
    refreshAudioApplications();
    saveAudioSettingsMemory();
}

void AudioDeviceController::setMuteNewApplications(bool value) {
    publish(muteNewApplications_, value, &AudioDeviceController::muteNewApplicationsChanged);
    write(settings_, keys::muteNewApplications, value);
    saveAudioSettingsMemory();
}

void AudioDeviceController::setDefaultApplicationVolume(float volume) {
    if (!std::isfinite(volume)) return;
    publish(defaultApplicationVolume_, std::clamp(volume, 0.0f, 1.0f), &AudioDeviceController::defaultApplicationVolumeChanged);
    write(settings_, keys::defaultApplicationVolume, defaultApplicationVolume_);
    saveAudioSettingsMemory();
}

bool AudioDeviceController::isProcessAlive(std::int32_t pid) const {
    return pid >= 1 && services_.processes.isAlive(pid);
}

std::set<std::string> AudioDeviceController::runningAudioApplicationIDs() const {
    std::set<std::string> running;
    for (const RunningApplication& application : services_.workspace.runningApplications()) {
        if (application.bundleID) running.insert(*application.bundleID);
    }
    for (const AudioApplication& row : audioApplications_) {
        if (std::any_of(row.pids().begin(), row.pids().end(), [&](std::int32_t pid) { return isProcessAlive(pid); })) {
            running.insert(row.bundleID());
        }
    }
    return running;
}

std::set<std::string> AudioDeviceController::runningApplicationIDsRequiringExit() const {
    std::vector<AudioApplicationExitPolicy::RunningProcess> processes;
    for (const RunningApplication& application : services_.workspace.runningApplications()) {
        processes.push_back({application.pid, application.bundleID, application.activationPolicy});
    }
    return AudioApplicationExitPolicy::runningIDsRequiringExit(audioApplications_, processes,
                                                               [this](std::int32_t pid) { return isProcessAlive(pid); });
}

// ---- Catalogue of applications seen before

void AudioDeviceController::rebuildKnownApplicationList(const std::optional<std::map<std::string, std::string>>& catalog) {
    const std::map<std::string, std::string> names = catalog ? *catalog : StoredApplicationSettings::knownNames(settings_);
    std::set<std::string> active;
    const std::set<std::string> running = runningAudioApplicationIDs();
    for (const AudioApplication& row : audioApplications_) {
        if (running.contains(row.bundleID())) active.insert(row.bundleID());
    }
    std::vector<KnownAudioApplication> entries;
    for (const auto& [bundleID, name] : names) {
        if (AudioApplicationDiscovery::isOwnBundleIdentifier(bundleID)) continue;
        KnownAudioApplication entry;
        entry.bundleID = bundleID;
        entry.name = AudioApplicationDiscovery::systemServiceName(bundleID).value_or(name);
        entry.isActive = active.contains(bundleID);
        if (const AudioApplication* row = findApplication(bundleID); row && row->icon()) {
            entry.icon = row->icon();
        } else if (ApplicationIconPtr service = AudioApplicationDiscovery::systemServiceIcon(bundleID)) {
            entry.icon = std::move(service);
        } else if (auto url = AudioApplicationDiscovery::applicationURLForAudioProcess(services_.workspace, bundleID, name,
                                                                                      std::nullopt)) {
            entry.icon = services_.workspace.iconForFile(*url);
        } else {
            entry.icon = ApplicationIcon::symbol("application", L10n::text("应用程序"));
        }
        entries.push_back(std::move(entry));
    }
    ApplicationOrdering::sortCatalogue(entries, pinnedApplicationBundleIDs_, services_.locale);
    Q_EMIT objectWillChange();
    if (sameCatalogue(entries, knownAudioApplications_)) return;
    knownAudioApplications_ = std::move(entries);
    Q_EMIT knownAudioApplicationsChanged(knownAudioApplications_);
}

// ---- Order

ApplicationSortMode AudioDeviceController::outputApplicationSortMode(const std::optional<std::string>& uid) const {
    if (!uid) return applicationSortMode_;
    if (read(settings_, keys::audioSettingsMemoryEnabled)) {
        const std::optional<DeviceSettingsMemoryState> state = DeviceSettingsMemoryStore::load(settings_);
        if (!state) return ApplicationSortMode::name;
        const CodableSetting value = state->snapshot(*uid).value(DeviceAudioSetting::applicationSortMode);
        const std::string* text = value.ifString();
        return text ? ApplicationSortModes::fromRawValue(*text).value_or(ApplicationSortMode::name)
                    : ApplicationSortMode::name;
    }
    const ApplicationSortMode fallback = uid == currentOutputUID() ? applicationSortMode_ : ApplicationSortMode::name;
    return OutputApplicationOrderStore::mode(*uid, fallback, settings_);
}

std::vector<std::string> AudioDeviceController::outputApplicationOrder(const std::optional<std::string>& uid) const {
    if (!uid) return applicationCustomOrder_;
    if (read(settings_, keys::audioSettingsMemoryEnabled)) {
        const std::optional<DeviceSettingsMemoryState> state = DeviceSettingsMemoryStore::load(settings_);
        if (!state) return {};
        const CodableSetting value = state->snapshot(*uid).value(DeviceAudioSetting::applicationCustomOrder);
        const std::vector<std::string>* order = value.ifStrings();
        return order ? *order : std::vector<std::string>{};
    }
    const std::vector<std::string> fallback = uid == currentOutputUID() ? applicationCustomOrder_ : std::vector<std::string>{};
    return OutputApplicationOrderStore::order(*uid, fallback, settings_);
}

std::vector<AudioApplication> AudioDeviceController::sortedApplications(std::vector<AudioApplication> applications,
                                                                        const std::optional<std::string>& outputUID) const {
    const ApplicationSortMode mode = outputApplicationSortMode(outputUID);
    const std::vector<std::string> order = outputApplicationOrder(outputUID);
    ApplicationOrdering::sort(applications, {mode, order, pinnedApplicationBundleIDs_, services_.locale});
    return applications;
}

void AudioDeviceController::setApplicationSortMode(ApplicationSortMode mode) {
    // A custom order comes into being only by a reorder.
    if (mode == ApplicationSortMode::custom && applicationSortMode_ != ApplicationSortMode::custom) return;
    if (mode != ApplicationSortMode::custom) {
        publish(applicationCustomOrder_, std::vector<std::string>{}, &AudioDeviceController::applicationCustomOrderChanged);
        remove(settings_, keys::applicationCustomOrder);
    }
    publish(applicationSortMode_, mode, &AudioDeviceController::applicationSortModeChanged);
    if (const std::optional<std::string> current = currentOutputUID()) {
        saveOutputApplicationOrder(*current, mode, applicationCustomOrder_);
    }
    write(settings_, keys::applicationSortMode, std::string(ApplicationSortModes::rawValue(mode)));
    sortAudioApplications();
    saveAudioSettingsMemory();
}

void AudioDeviceController::setOutputApplicationSortMode(ApplicationSortMode mode, const std::optional<std::string>& uid) {
    if (!uid) return setApplicationSortMode(mode);
    std::vector<std::string> order;
    if (mode == ApplicationSortMode::custom) {
        if (outputApplicationSortMode(uid) != ApplicationSortMode::custom) return;
        order = outputApplicationOrder(uid);
    }
    saveOutputApplicationOrder(*uid, mode, order);
}

void AudioDeviceController::saveOutputApplicationOrder(const std::string& uid, ApplicationSortMode mode,
                                                       const std::vector<std::string>& order) {
    const std::string deviceKey = BluetoothAudioPolicy::deviceKey(uid);
    OutputApplicationOrderStore::save(uid, mode, order, settings_);
    auto adoptAsGlobal = [&] {
        publish(applicationSortMode_, mode, &AudioDeviceController::applicationSortModeChanged);
        publish(applicationCustomOrder_, order, &AudioDeviceController::applicationCustomOrderChanged);
        write(settings_, keys::applicationSortMode, std::string(ApplicationSortModes::rawValue(mode)));
        write(settings_, keys::applicationCustomOrder, order);
    };
    if (uid == currentOutputUID()) adoptAsGlobal();
    if (read(settings_, keys::audioSettingsMemoryEnabled)) {
        if (std::optional<DeviceSettingsMemoryState> state = DeviceSettingsMemoryStore::load(settings_)) {
            DeviceSettingsSnapshot snapshot = state->snapshot(uid);
            snapshot.set(DeviceAudioSetting::applicationSortMode,
                         CodableSetting::ofString(std::string(ApplicationSortModes::rawValue(mode))));
            snapshot.set(DeviceAudioSetting::applicationCustomOrder, CodableSetting::ofStrings(order));
            state->devices[deviceKey] = snapshot.normalized();
            DeviceSettingsMemoryStore::save(settings_, *state);
            if (activeSettingsDeviceUID_ == deviceKey) adoptAsGlobal();
        }
    }
    Q_EMIT objectWillChange();
}

bool AudioDeviceController::reorderApplication(const std::string& bundleID, const std::string& anchor, bool after,
                                               const std::vector<std::string>& visibleOrder) {
    if (!isControlEnabled_) return false;
    if (!findApplication(bundleID) || !findApplication(anchor)) return false;
    const std::optional<std::uint32_t> output = applicationOutputID(bundleID);
    if (output != applicationOutputID(anchor)) return false;
    const std::optional<std::string> owner = applicationVolumeOwner(bundleID);
    std::vector<std::string> candidates =
        outputApplicationSortMode(owner) == ApplicationSortMode::custom ? outputApplicationOrder(owner) : visibleOrder;
    for (const AudioApplication& row : audioApplications_) {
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
        publish(applicationCustomOrder_, *reordered, &AudioDeviceController::applicationCustomOrderChanged);
        publish(applicationSortMode_, ApplicationSortMode::custom, &AudioDeviceController::applicationSortModeChanged);
        write(settings_, keys::applicationCustomOrder, *reordered);
        write(settings_, keys::applicationSortMode, std::string("custom"));
        saveAudioSettingsMemory();
    } else {
        saveOutputApplicationOrder(*owner, ApplicationSortMode::custom, *reordered);
    }
    sortAudioApplications();
    return true;
}

}  // namespace tessaly
