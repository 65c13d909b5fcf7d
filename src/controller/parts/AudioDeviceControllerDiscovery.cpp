// The discovery cycle: gathering the applications that play sound away from the main thread,
// merging the result into the list on it, and the capture rebuild a changed list may need.

#include "controller/AudioDeviceController.h"

#include "model/applications/BrowserKind.h"
#include "controller/applications/ApplicationOrdering.h"
#include "controller/applications/StoredApplicationSettings.h"
#include "foundation/settings/SettingsStore.h"
#include "model/SettingsKeys.h"
#include "model/applications/ActiveApplicationRows.h"
#include "model/applications/ApplicationRowsAcrossPasses.h"
#include "model/configuration/GroupedSettingsMigration.h"
#include "model/discovery/AudioApplicationDiscovery.h"

#include <algorithm>

namespace tessaly {
namespace {

// Within this long after the last audible buffer an application counts as active.
constexpr double activeSignalSeconds = 1.5;
// The start-up window in which a remembered silence is trusted over a process's running flag.
constexpr double activityObservationGraceSeconds = 3.0;

double uptimeSeconds(MonotonicTime time) { return toSeconds(time.time_since_epoch()); }

bool isBrowser(const std::string& bundleID) { return BrowserKind::application(bundleID).has_value(); }

// Gives a row another volume and leaves its mute as it is.
void assignVolume(AudioApplication& row, float volume) {
    const bool muted = row.isMuted();
    row.adjustVolume(volume);
    row.setMuted(muted);
}

}  // namespace

// ---- Gathering

void AudioDeviceController::finishApplicationDiscovery(std::uint32_t device, ApplicationList::DiscoveryResult result) {
    if (outputState_.deviceID() == device) processTapBackend_.notePlaybackActivity(result.hasRunningOutput);
    applyAudioApplicationDiscovery(std::move(result.groups), std::move(result.bypassProcessObjectIDs));
}

// ---- Merging

void AudioDeviceController::applyAudioApplicationDiscovery(std::vector<AudioApplicationProcessGroup> groups,
                                                           std::vector<std::uint32_t> bypassProcessObjectIDs) {
    // Running browsers always have a row, playing or not.
    std::vector<AudioApplicationProcessGroup> browsers;
    for (const RunningApplication& application : services_.workspace.runningApplications()) {
        if (!application.bundleID || !isBrowser(*application.bundleID)) continue;
        AudioApplicationProcessGroup group;
        group.bundleID = *application.bundleID;
        group.pids = {application.pid};
        group.applicationURL = application.bundleURL;
        browsers.push_back(std::move(group));
    }
    groups = AudioApplicationDiscovery::includingRunningBrowsers(std::move(groups), browsers);

    // What a slider moved meanwhile is stored before the stored values are read.
    if (applicationSettingsSaveTask_.isActive()) saveApplicationSettings();

    const bool bypassChanged = capturePlan_.noteBypassed(std::move(bypassProcessObjectIDs));

    // Where the desktop sends each application (the user's routing in another mixer, saved by the
    // session manager, or the application's own choice) is its route while none is chosen here.
    std::map<std::string, std::string> desktopRoutes;
    std::set<AudioObjectID> processObjects;
    for (const AudioApplicationProcessGroup& group : groups) {
        processObjects.insert(group.processObjectIDs.begin(), group.processObjectIDs.end());
        if (group.chosenOutputDevice == 0) continue;
        if (const AudioOutputDeviceInfo* output = outputState_.listedOutput(group.chosenOutputDevice)) desktopRoutes[group.bundleID] = output->uid;
    }
    chosenOutputs_.follow(refreshTimer_.isActive() ? processObjects : std::set<AudioObjectID>{});
    const bool desktopRoutesChanged = desktopRoutes != routes_.desktopOutputDeviceUIDs();
    if (desktopRoutesChanged) {
        std::string shown;
        for (const auto& [bundleID, uid] : desktopRoutes) shown += " " + bundleID + "->" + uid;
        logger_.info("Outputs the desktop chose:" + (shown.empty() ? std::string(" none") : shown));
        routes_.setDesktopOutputDeviceUIDs(std::move(desktopRoutes));
    }

    // Settings kept under a helper's identifier move to the application that owns it.
    const std::map<std::string, std::string> aliases = AudioApplicationDiscovery::ownershipAliases(groups);
    std::map<std::string, std::string>& volumeOwners = routes_.applicationVolumeOwners();
    for (const auto& [helper, owner] : aliases) {
        const auto recorded = volumeOwners.find(helper);
        if (recorded != volumeOwners.end() && owner != helper) {
            volumeOwners.try_emplace(owner, recorded->second);
        }
    }
    equalizers_.toneEqualizer().migrateAssignments(aliases);
    if (AudioApplicationDiscovery::migrateGroupedApplicationSettings(settings_, aliases)) {
        applications_.reloadVisibility();
    }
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
    const bool memoryEnabled = deviceMemory_.deviceMemoryMasterEnabled();
    const DeviceAudioProfiles profiles =
        memoryEnabled ? deviceMemory_.loadDeviceProfiles(keys::deviceAudioProfiles) : DeviceAudioProfiles{};
    const std::map<std::string, float> saved = StoredApplicationSettings::volumes(settings_);
    const std::vector<AudioApplication>& shown = applications_.audioApplications();
    std::map<std::string, float> current;
    for (const AudioApplication& row : shown) current.emplace(row.bundleID(), row.volume());
    std::map<std::string, float> volumes = saved;
    for (const AudioApplicationProcessGroup& group : groups) {
        const std::optional<std::string> owner = routes_.applicationVolumeOwner(group.bundleID);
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
    const std::map<std::string, bool> muted = StoredApplicationSettings::muted(settings_);

    // An application that has quit is forgotten, so it counts as new when it comes back.
    std::erase_if(seen, [&](const std::string& id) {
        return std::none_of(shown.begin(), shown.end(), [&](const AudioApplication& row) {
            return alias(row.bundleID()) == id &&
                   std::any_of(row.pids().begin(), row.pids().end(), [&](std::int32_t pid) { return applications_.isProcessAlive(pid); });
        });
    });

    std::vector<AudioApplication> rows = AudioApplicationDiscovery::activeApplications(
        groups, volumes, muted, shown,
        {services_.processes, services_.workspace, &applications_.hostIcons(), services_.locale});

    std::map<std::string, std::string> names = StoredApplicationSettings::knownNames(settings_);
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
            assignVolume(row, applications_.defaultApplicationVolume());
            changedSettings = true;
        }
        if (applications_.muteNewApplications() && inserted) {
            row.setMuted(true);
            changedSettings = true;
        }
    }
    applicationsSeenThisSession_ = std::move(seen);
    write(settings_, keys::knownAudioApplicationNames, names);

    std::vector<AudioApplication> list = rows;
    for (AudioApplication& paused : AudioApplicationDiscovery::retainedPausedApplications(
             shown, rows, [this](std::int32_t pid) { return applications_.isProcessAlive(pid); })) {
        list.push_back(std::move(paused));
    }
    for (AudioApplication& inactive : AudioApplicationDiscovery::retainedInactiveApplications(shown, list)) {
        list.push_back(std::move(inactive));
    }

    // A row whose volume now belongs to another output takes that output's remembered volume once.
    for (AudioApplication& row : list) {
        const std::optional<std::string> owner = routes_.applicationVolumeOwner(row.bundleID());
        const auto previous = volumeOwners.find(row.bundleID());
        const bool ownerChanged = owner && (previous == volumeOwners.end() || previous->second != *owner);
        if (ownerChanged && memoryEnabled) {
            const std::optional<float> remembered = StoredApplicationSettings::profileVolume(
                StoredApplicationSettings::deviceProfile(profiles, *owner), row.bundleID());
            assignVolume(row, remembered.value_or(1.0f));
        }
        if (owner) volumeOwners[row.bundleID()] = *owner;
        else volumeOwners.erase(row.bundleID());
    }

    // Activity: recent engine signals, else (after the start-up window) the running-output flag.
    const std::map<std::string, std::uint64_t> signals = processTapBackend_.lastApplicationSignal();
    applications_.observeSignals(signals);
    ApplicationActivityTracker& activity = applications_.activity();
    const double uptime = uptimeSeconds(services_.scheduler.now());
    const bool withinGrace = uptime - uptimeSeconds(activityObservationStartedAt_) < activityObservationGraceSeconds;
    std::set<std::string> active;
    for (const AudioApplicationProcessGroup& group : groups) {
        bool isActive = group.isRunningOutput;
        if (const auto signal = signals.find(group.bundleID); signal != signals.end()) {
            isActive = signal->second != 0 && uptime - static_cast<double>(signal->second) / 1e9 < activeSignalSeconds;
        } else if (withinGrace && !activity.inactiveSince().empty() &&
                   activity.inactiveSince().contains(group.bundleID)) {
            isActive = false;
        }
        if (isActive) active.insert(group.bundleID);
    }
    std::set<std::string> present;
    for (const AudioApplication& row : list) present.insert(row.bundleID());
    activity.update(present, active, secondsSince1970(services_.scheduler.wallNow()));
    applications_.recomputeAutomaticallyHidden();

    // Only a list that shows something different is published, saved and handed to the engine.
    if (ApplicationOrdering::presentationSignature(shown) != ApplicationOrdering::presentationSignature(list)) {
        applications_.publishApplications(applications_.sorted(std::move(list)));
        applications_.rebuildCatalogue(names);
        if (changedSettings) saveApplicationSettings();
        if (activeProcessingBackend()) processTapBackend_.applyApplicationGains(capturePlan_.gains(), outputState_.deviceID());
    }

    if (desktopRoutesChanged) {
        // As a route chosen in the panel is taken (the rows' volumes followed their owners above):
        // at once, so that a move in another mixer is followed within the moment of this pass.
        updateOutputProcessing();
        updateBridgeForApplicationSettings();
    }
    // Also when the bridge could not take the new routes at once (an operation under way).
    if (bypassChanged || capturePlan_.needsRebuild(false)) scheduleApplicationListRebuild();
}

// ---- Capture rebuild

void AudioDeviceController::scheduleApplicationListRebuild() {
    if (applicationRebuildTask_.isActive()) return;
    const std::uint64_t number = applicationRebuildTask_.begin();
    applicationRebuildTask_.timer = services_.scheduler.after(
        capturePlan_.rebuildDelay(), lifetime_.guard([this, number] {
            if (applicationRebuildTask_.number() != number) return;
            applicationRebuildTask_.finish();
            capturePlan_.noteRebuildStarted();
            rebuildBridgeForApplicationListIfNeeded();
        }));
}

void AudioDeviceController::rebuildBridgeForApplicationListIfNeeded() {
    if (restartPlaybackHeld() || processTapBackend_.hasPendingOperation()) return;
    if (outputLoss_.holdsSilence()) return;
    if (!outputState_.supportsNativeVolume() && !outputState_.supportsSoftwareVolume()) return;
    if (processTapBackend_.hasBridge()) {
        if (!capturePlan_.needsRebuild(true)) return;
        capturePlan_.logRebuild("application-discovery");
    } else if (bridgeRecoveryTask_.isActive() || bridgeRecoveryAttemptCount_ > 0) {
        // Starts that failed are retried by the recovery, with its growing delays and its pause;
        // a rebuild every 2 s would retry past both.
        return;
    }
    startProcessTapBridge(outputState_.deviceID(), masterVolume_.volume(), false, false);
}

}  // namespace tessaly
