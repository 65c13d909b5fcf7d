// What a discovery pass (ApplicationList's) means beyond the list: the bypassed processes, the
// outputs the desktop chose, the engine's gains, and the capture rebuild a changed list may need
// (the bridge's); and what follows a change of per-application routes.

#include "controller/AudioDeviceController.h"

#include "model/applications/ApplicationRowsAcrossPasses.h"

namespace tessaly {

void AudioDeviceController::finishApplicationDiscovery(std::uint32_t device, ApplicationList::DiscoveryResult result) {
    if (outputState_.deviceID() == device) processTapBackend_.notePlaybackActivity(result.hasRunningOutput);
    const std::vector<AudioApplicationProcessGroup>& groups = result.groups;
    const bool bypassChanged = bridge_.capturePlan().noteBypassed(std::move(result.bypassProcessObjectIDs));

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
    routes_.followOwnershipAliases(aliases);
    equalizers_.toneEqualizer().migrateAssignments(aliases);

    // Only a list that shows something different is handed to the engine.
    if (applications_.mergeDiscovery(groups, aliases, processTapBackend_.lastApplicationSignal(),
                                     routes_.applicationVolumeOwners())) {
        bridge_.handOverApplicationGains();
    }

    if (desktopRoutesChanged) {
        // As a route chosen in the panel is taken (the rows' volumes followed their owners above):
        // at once, so that a move in another mixer is followed within the moment of this pass.
        bridge_.updateOutputProcessing();
        bridge_.updateForApplicationSettings();
    }
    // A start that waited for this pass captures what it found: no rebuild follows it.
    if (bridge_.applicationsKnown()) return;
    // Also when the bridge could not take the new routes at once (an operation under way).
    if (bypassChanged || bridge_.capturePlan().needsRebuild(false)) bridge_.scheduleApplicationListRebuild();
}

void AudioDeviceController::followRoutes(ApplicationRoutes::Reroute reroute) {
    // Every routed application changes output at once when routing is switched: one the new output
    // remembers nothing for starts at the volume of a newly seen application, not at full volume.
    if (reroute == ApplicationRoutes::Reroute::routingSwitched) {
        independentOutputs_.cancelVolumeRamps();
        applications_.followVolumeOwners(routes_.applicationVolumeOwners(), applications_.defaultApplicationVolume());
    } else {
        applications_.followVolumeOwners(routes_.applicationVolumeOwners(), 1.0f);
    }
    bridge_.updateOutputProcessing();
    bridge_.updateForApplicationSettings();
}

}  // namespace tessaly
