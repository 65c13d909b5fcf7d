// The application list's discovery: gathering the applications that play sound away from the main
// thread, and merging a pass into the rows, the catalogue and the activity on it; and the volume a
// row takes from the output that holds it.

#include "controller/components/applications/ApplicationList.h"

#include "controller/components/applications/ApplicationRouteReadings.h"
#include "controller/components/outputs/OutputState.h"

#include "controller/applications/ApplicationOrdering.h"
#include "controller/applications/DiscoveryHosts.h"
#include "controller/applications/StoredApplicationSettings.h"
#include "foundation/settings/SettingsStore.h"
#include "model/SettingsKeys.h"
#include "model/applications/ActiveApplicationRows.h"
#include "model/applications/ApplicationRowsAcrossPasses.h"
#include "model/applications/BrowserKind.h"
#include "model/configuration/GroupedSettingsMigration.h"
#include "model/discovery/AudioApplicationDiscovery.h"
#include "platform/desktop/workspace/Workspace.h"
#include "platform/processes/ProcessInformation.h"

#include <algorithm>

namespace tessaly {
namespace {

// Within this long after the last audible buffer an application counts as active.
constexpr double activeSignalSeconds = 1.5;
// The start-up window in which a remembered silence is trusted over a process's running flag.
constexpr double activityObservationGraceSeconds = 3.0;

double uptimeSeconds(MonotonicTime time) { return toSeconds(time.time_since_epoch()); }

bool isBrowser(const std::string& bundleID) { return BrowserKind::application(bundleID).has_value(); }

// Gives a row another volume and leaves its mute as it is: true when the volume changed.
bool assignVolume(AudioApplication& row, float volume) {
    const bool muted = row.isMuted();
    const bool changed = row.adjustVolume(volume);
    row.setMuted(muted);
    return changed;
}

}  // namespace

// ---- Gathering

void ApplicationList::discover() {
    if (discoveryTask_.isActive()) {
        discoveryPending_ = true;
        return;
    }
    const std::uint32_t output = services_.outputs.deviceID();

    std::set<std::string> known;
    if (const auto names = services_.settings.dictionaryValue(keys::knownAudioApplicationNames.name)) {
        for (const auto& entry : *names) known.insert(entry.first);
    }
    std::vector<std::int32_t> pids;
    for (const AudioApplication& row : audioApplications_) {
        known.insert(row.bundleID());
        pids.insert(pids.end(), row.pids().begin(), row.pids().end());
    }
    for (BrowserKind kind : BrowserKind::allCases) known.insert(std::string(kind.bundleIdentifier()));

    DiscoveryHosts::Hosts hosts = hostIconCache_.confirmedHosts(pids);
    DiscoveryHosts::StartTokens startTokens = DiscoveryHosts::startTokens(hosts, services_.processes);

    const std::uint64_t task = discoveryTask_.begin();
    auto answer = lifetime_.guard([this](std::uint64_t task, std::uint32_t output, DiscoveryResult& result) {
        finishDiscovery(task, output, std::move(result));
    });
    // The gathering reads only the values captured here and the audio layer; its answer comes back
    // to the main thread, where a released list drops it.
    services_.background.post([answer, task, output, known = std::move(known), hosts = std::move(hosts),
                               startTokens = std::move(startTokens), &hardware = services_.hardware,
                               &processes = services_.processes, &workspace = services_.workspace,
                               &mainThread = services_.mainThread]() mutable {
        auto hostOf = [&](std::int32_t pid) {
            return DiscoveryHosts::confirmedHost(pid, hosts, startTokens, processes);
        };
        DiscoveryResult result;
        result.groups = AudioApplicationDiscovery::processGroups(hardware, processes, workspace, known, hostOf);
        result.bypassProcessObjectIDs = AudioApplicationDiscovery::softwareVolumeBypassProcessObjectIDs(hardware, processes);
        result.hasRunningOutput = AudioApplicationDiscovery::hasRunningOutput(hardware, processes, output);
        mainThread.post([answer, task, output, result = std::move(result)]() mutable { answer(task, output, result); });
    });
}

void ApplicationList::finishDiscovery(std::uint64_t task, std::uint32_t output, DiscoveryResult result) {
    // Cancelled or overtaken: the result is dropped and the pending flag left alone.
    if (discoveryTask_.number() != task) return;
    discoveryTask_.finish();
    result.groups = includingRunningBrowsers(std::move(result.groups));
    // What a slider moved meanwhile is stored before the pass reads what is stored.
    savePendingApplicationSettings();
    if (services_.discovered) services_.discovered(output, std::move(result));
    if (discoveryPending_) {
        discoveryPending_ = false;
        discover();
    }
}

void ApplicationList::cancelDiscovery() {
    discoveryTask_.cancel();
    discoveryPending_ = false;
}

std::vector<AudioApplicationProcessGroup> ApplicationList::includingRunningBrowsers(
    std::vector<AudioApplicationProcessGroup> groups) const {
    std::vector<AudioApplicationProcessGroup> browsers;
    for (const RunningApplication& application : services_.workspace.runningApplications()) {
        if (!application.bundleID || !isBrowser(*application.bundleID)) continue;
        AudioApplicationProcessGroup group;
        group.bundleID = *application.bundleID;
        group.pids = {application.pid};
        group.applicationURL = application.bundleURL;
        browsers.push_back(std::move(group));
    }
    return AudioApplicationDiscovery::includingRunningBrowsers(std::move(groups), browsers);
}

// ---- Merging

bool ApplicationList::mergeDiscovery(const std::vector<AudioApplicationProcessGroup>& groups,
                                     const std::map<std::string, std::string>& aliases,
                                     const std::map<std::string, std::uint64_t>& signals,
                                     std::map<std::string, std::string>& volumeOwners) {
    SettingsStore& settings = services_.settings;
    if (AudioApplicationDiscovery::migrateGroupedApplicationSettings(settings, aliases)) reloadVisibility();
    auto alias = [&](const std::string& bundleID) -> const std::string& {
        const auto found = aliases.find(bundleID);
        return found == aliases.end() ? bundleID : found->second;
    };
    std::set<std::string> seen;
    for (const std::string& bundleID : applicationsSeenThisSession_) seen.insert(alias(bundleID));

    // Volumes: the owning output's remembered profile while device memory is on, else (or when the
    // profile has no entry for the application yet) the row's current volume, else the stored one.
    // A profile is written as soon as the output's volume is, before any application is listed:
    // an application it does not know yet keeps its volume rather than jumping to full.
    const bool memoryEnabled = services_.memory.deviceMemoryMasterEnabled();
    const DeviceAudioProfiles profiles =
        memoryEnabled ? services_.memory.loadDeviceProfiles(keys::deviceAudioProfiles) : DeviceAudioProfiles{};
    const std::map<std::string, float> saved = StoredApplicationSettings::volumes(settings);
    const std::vector<AudioApplication>& shown = audioApplications_;
    std::map<std::string, float> current;
    for (const AudioApplication& row : shown) current.emplace(row.bundleID(), row.volume());
    std::map<std::string, float> volumes = saved;
    for (const AudioApplicationProcessGroup& group : groups) {
        const std::optional<std::string> owner = services_.routes.applicationVolumeOwner(group.bundleID);
        const DeviceAudioProfile* profile =
            owner && memoryEnabled ? StoredApplicationSettings::deviceProfile(profiles, *owner) : nullptr;
        std::vector<std::string> identifiers = group.reportedBundleIDs;
        identifiers.push_back(group.bundleID);
        for (const std::string& id : identifiers) {
            std::optional<float> volume = StoredApplicationSettings::profileVolume(profile, id);
            if (volume) {
                // remembered on the owning output
            } else if (const auto live = current.find(id); live != current.end()) {
                volume = live->second;
            } else if (const auto stored = saved.find(id); stored != saved.end()) {
                volume = stored->second;
            }
            if (volume) volumes[id] = *volume;
            else volumes.erase(id);
        }
        if (owner) volumeOwners[group.bundleID] = *owner;
        else volumeOwners.erase(group.bundleID);
    }
    const std::map<std::string, bool> muted = StoredApplicationSettings::muted(settings);

    // An application that has quit is forgotten, so it counts as new when it comes back.
    std::erase_if(seen, [&](const std::string& id) {
        return std::none_of(shown.begin(), shown.end(), [&](const AudioApplication& row) {
            return alias(row.bundleID()) == id &&
                   std::any_of(row.pids().begin(), row.pids().end(), [&](std::int32_t pid) { return isProcessAlive(pid); });
        });
    });

    std::vector<AudioApplication> rows = AudioApplicationDiscovery::activeApplications(
        groups, volumes, muted, shown, {services_.processes, services_.workspace, &hostIconCache_, services_.locale});

    std::map<std::string, std::string> names = StoredApplicationSettings::knownNames(settings);
    std::erase_if(names, [](const auto& entry) { return AudioApplicationDiscovery::isOwnBundleIdentifier(entry.first); });
    std::set<std::string> knowledge;
    for (const auto& entry : names) knowledge.insert(entry.first);
    for (const auto& entry : volumes) knowledge.insert(entry.first);
    for (const auto& entry : muted) knowledge.insert(entry.first);
    std::set<std::string> reportsKnown;
    std::set<std::string> playing;
    for (const AudioApplicationProcessGroup& group : groups) {
        if (std::any_of(group.reportedBundleIDs.begin(), group.reportedBundleIDs.end(),
                        [&](const std::string& id) { return knowledge.contains(id); })) {
            reportsKnown.insert(group.bundleID);
        }
        if (group.isRunningOutput) playing.insert(group.bundleID);
    }

    bool changedSettings = false;
    for (AudioApplication& row : rows) {
        const bool known = names.contains(row.bundleID()) || reportsKnown.contains(row.bundleID());
        // A browser that runs without playing is not "met" yet, so it is not muted as new.
        bool inserted = false;
        if (!isBrowser(row.classifyingBundleID()) || playing.contains(row.bundleID())) {
            inserted = seen.insert(row.bundleID()).second;
        }
        names[row.bundleID()] = row.name();
        if (!known) {
            assignVolume(row, defaultApplicationVolume_);
            changedSettings = true;
        }
        if (muteNewApplications_ && inserted) {
            row.setMuted(true);
            changedSettings = true;
        }
    }
    applicationsSeenThisSession_ = std::move(seen);
    write(settings, keys::knownAudioApplicationNames, names);

    std::vector<AudioApplication> list = rows;
    for (AudioApplication& paused : AudioApplicationDiscovery::retainedPausedApplications(
             shown, rows, [this](std::int32_t pid) { return isProcessAlive(pid); })) {
        list.push_back(std::move(paused));
    }
    for (AudioApplication& inactive : AudioApplicationDiscovery::retainedInactiveApplications(shown, list)) {
        list.push_back(std::move(inactive));
    }

    // A row whose volume now belongs to another output takes that output's remembered volume once.
    takeOwnersVolumes(list, volumeOwners, profiles, 1.0f);

    // Activity: recent engine signals, else (after the start-up window) the running-output flag.
    observeSignals(signals);
    const double uptime = uptimeSeconds(services_.scheduler.now());
    const bool withinGrace = uptime - uptimeSeconds(activityObservationStartedAt_) < activityObservationGraceSeconds;
    std::set<std::string> active;
    for (const AudioApplicationProcessGroup& group : groups) {
        bool isActive = group.isRunningOutput;
        if (const auto signal = signals.find(group.bundleID); signal != signals.end()) {
            isActive = signal->second != 0 && uptime - static_cast<double>(signal->second) / 1e9 < activeSignalSeconds;
        } else if (withinGrace && !activity_.inactiveSince().empty() &&
                   activity_.inactiveSince().contains(group.bundleID)) {
            isActive = false;
        }
        if (isActive) active.insert(group.bundleID);
    }
    std::set<std::string> present;
    for (const AudioApplication& row : list) present.insert(row.bundleID());
    activity_.update(present, active, secondsSince1970(services_.scheduler.wallNow()));
    recomputeAutomaticallyHidden();

    // Only a list that shows something different is published and saved.
    if (ApplicationOrdering::presentationSignature(shown) == ApplicationOrdering::presentationSignature(list)) return false;
    publishApplications(sorted(std::move(list)));
    rebuildCatalogue(names);
    if (changedSettings) saveApplicationSettings();
    return true;
}

// ---- The volume a row takes from the output that holds it

bool ApplicationList::takeOwnersVolumes(std::vector<AudioApplication>& rows, std::map<std::string, std::string>& volumeOwners,
                                        const DeviceAudioProfiles& profiles, float unrememberedVolume) const {
    const bool memoryEnabled = services_.memory.deviceMemoryMasterEnabled();
    bool changed = false;
    for (AudioApplication& row : rows) {
        const std::optional<std::string> owner = services_.routes.applicationVolumeOwner(row.bundleID());
        if (!owner) {
            volumeOwners.erase(row.bundleID());
            continue;
        }
        const auto previous = volumeOwners.find(row.bundleID());
        if (memoryEnabled && (previous == volumeOwners.end() || previous->second != *owner)) {
            // The volume remembered on the new output, kept within 0...1.
            const float remembered = StoredApplicationSettings::profileVolume(
                                         StoredApplicationSettings::deviceProfile(profiles, *owner), row.bundleID())
                                         .value_or(unrememberedVolume);
            changed = assignVolume(row, remembered) || changed;
        }
        volumeOwners[row.bundleID()] = *owner;
    }
    return changed;
}

void ApplicationList::followVolumeOwners(std::map<std::string, std::string>& volumeOwners, float unrememberedVolume) {
    const DeviceAudioProfiles profiles = services_.memory.deviceMemoryMasterEnabled()
                                             ? services_.memory.loadDeviceProfiles(keys::deviceAudioProfiles)
                                             : DeviceAudioProfiles{};
    std::vector<AudioApplication> rows = audioApplications_;
    if (takeOwnersVolumes(rows, volumeOwners, profiles, unrememberedVolume)) publishApplications(std::move(rows));
}

}  // namespace tessaly
