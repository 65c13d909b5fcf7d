// Device memory and the live state: each output's master volume and application volumes (its
// profile, while "deviceMemoryMasterEnabled" is on), each output's audio settings (while
// "audioSettingsMemoryEnabled" is on), and what follows in the live state when the user switches,
// restores or resets the memory (DeviceMemoryActions). Main thread only, as the whole controller.

#include "controller/AudioDeviceController.h"

#include "controller/SettingsKeys.h"
#include "controller/applications/StoredApplicationSettings.h"
#include "model/devicememory/DeviceSettingsMemoryStore.h"
#include "model/routing/ApplicationOutputRoutePolicy.h"
#include "model/routing/BluetoothAudioPolicy.h"

#include <algorithm>

namespace tessaly {

namespace {

using BluetoothAudioPolicy::deviceKey;

// A ramp of the master volume counts as sudden above this rise.
constexpr float resetRampThreshold = 0.2f;
// The length of the rise that resetDeviceVolumes asks for on an output with software volume, when
// the rise exceeds the threshold above and the sudden change protection is on.
constexpr double resetSoftwareRampSeconds = 0.45;

}  // namespace

// ---- Switches

void AudioDeviceController::followVolumeMemorySwitch(bool enabled) {
    // Done for both directions of the switch and before anything else, so that application volumes
    // still waiting to be written are not left behind.
    applications_.savePendingApplicationSettings();
    // Still on here: the output's last volume is kept before the memory stops.
    if (!enabled) saveCurrentDeviceVolume(masterVolume_.volume());
}

void AudioDeviceController::followAudioSettingsMemorySwitch(bool enabled) {
    if (enabled) {
        // The remembered settings of the current output must be live before the processing and the
        // bridge are updated below. Switching the memory off restores nothing: the settings in
        // force stay and become the shared ones.
        activateAudioSettingsMemory();
        equalizers_.restoreFromMemory();
    }
    updateOutputProcessing();
    updateBridgeForApplicationSettings();
    // Comes last because the settings just activated may bring a lower maximum than the one the
    // master volume was set under.
    if (enabled) masterVolume_.lowerForSafety(masterVolume_.maximumAllowedVolume());
}

// ---- Audio settings memory

void AudioDeviceController::saveAudioSettingsMemory() {
    // Live settings are filed under the active settings device, which during a change of output is
    // still the previous one. While applyAudioSettings is at work they are a mixture of two
    // outputs, so nothing is saved then.
    if (!deviceMemory_.audioSettingsMemoryEnabled() || isApplyingDeviceProfile_ || !deviceMemory_.activeSettingsDevice()) return;
    const std::optional<DeviceSettingsMemoryState> state = DeviceSettingsMemoryStore::load(settings_);
    if (!state) return;
    DeviceSettingsMemoryState updated = *state;
    updated.devices[deviceKey(*deviceMemory_.activeSettingsDevice())] =
        DeviceSettingsSnapshot::capture(settings_, equalizers_.toneEqualizer().snapshot()).normalized();
    // An unchanged state is neither written nor announced, which makes frequent calls harmless.
    if (updated == *state) return;
    DeviceSettingsMemoryStore::save(settings_, updated);
    Q_EMIT objectWillChange();
}

void AudioDeviceController::activateAudioSettingsMemory() {
    if (!deviceMemory_.audioSettingsMemoryEnabled()) return;
    const std::optional<std::string> uid = outputState_.currentOutputUID();
    if (!uid) return;
    const std::string key = deviceKey(*uid);
    // Two identifiers with the same device key count as one output, so moving between them reloads
    // nothing.
    if (deviceMemory_.activeSettingsDevice() == key) return;
    // The live settings still belong to the output that was active until now.
    saveAudioSettingsMemory();
    // Loaded after the save above, so that the state written back below contains what was just
    // stored for the previous output.
    std::optional<DeviceSettingsMemoryState> state = DeviceSettingsMemoryStore::load(settings_);
    if (!state) return;
    const DeviceSettingsSnapshot snapshot = state->snapshot(key);
    state->devices[key] = snapshot;
    // The active device changes only once the new state is stored. If that fails, the live
    // settings go on belonging to the previous output and later saves still land in its entry.
    if (!DeviceSettingsMemoryStore::save(settings_, *state)) return;
    deviceMemory_.setActiveSettingsDevice(key);
    applyAudioSettings(snapshot);
}

void AudioDeviceController::applyAudioSettings(const DeviceSettingsSnapshot& stored) {
    const DeviceSettingsSnapshot snapshot = stored.normalized();
    // The earlier value is put back at the end instead of false, so a call made while another
    // profile is being applied does not lift the outer protection too soon.
    const bool wasApplying = isApplyingDeviceProfile_;
    isApplyingDeviceProfile_ = true;
    snapshot.writeValues(settings_);

    soundOptions_.show(snapshot);
    applications_.show(snapshot);

    applications_.recomputeAutomaticallyHidden();
    applications_.sortApplications();
    applications_.rebuildCatalogue(std::nullopt);
    // Still under the flag: a save set off by the changed tone returns early instead of storing
    // settings in the middle of the change.
    equalizers_.toneEqualizer().apply(snapshot.tone);
    isApplyingDeviceProfile_ = wasApplying;
}

void AudioDeviceController::followRestoredAudioSettings(const std::string& uid, const DeviceSettingsSnapshot& baseline) {
    // A routed output picks the change up when it is this one.
    equalizers_.restoreFromMemory();
    updateOutputProcessing();
    updateBridgeForApplicationSettings();
    // The live settings are replaced only when the restored output is the one they belong to. They
    // then need a second update of processing and bridge, since the first one still worked with
    // the old values.
    if (deviceMemory_.activeSettingsDevice() && deviceKey(*deviceMemory_.activeSettingsDevice()) == deviceKey(uid)) {
        applyAudioSettings(baseline);
        updateOutputProcessing();
        updateBridgeForApplicationSettings();
        masterVolume_.lowerForSafety(masterVolume_.maximumAllowedVolume());
    }
}

// ---- Volumes and profiles

void AudioDeviceController::saveCurrentDeviceVolume(float volume) {
    const std::optional<std::string> uid = outputState_.currentOutputUID();
    if (!uid) return;
    // The shown volume follows even with the memory off; the switch decides only about what is
    // stored.
    independentOutputs_.setVolume(*uid, volume);
    if (!deviceMemoryActions_.deviceVolumeMemoryEnabled()) return;
    const DeviceAudioProfiles baselines = deviceMemory_.loadDeviceProfiles(keys::deviceMemoryResetBaselines);
    // A volume equal to the one the reset left behind is not a new choice. Remembering it would
    // turn the output from reset back into one with a profile.
    if (const auto baseline = baselines.find(*uid); baseline != baselines.end() && baseline->second.volume == volume) return;
    deviceMemory_.rememberVolume(*uid, volume);
    saveCurrentDeviceProfile();
}

// Builds a profile for the current output and for each output that owns an application's volume,
// and stores only what differs from what was loaded. Volumes in restoring stand in for
// applications that have no row yet.
void AudioDeviceController::saveCurrentDeviceProfile(const std::map<std::string, float>& restoring) {
    saveAudioSettingsMemory();
    if (isApplyingDeviceProfile_) return;
    const std::optional<std::string> currentUID = outputState_.currentOutputUID();
    // With the memory off no output is saved, so nothing is read either.
    if (!currentUID || !deviceMemory_.deviceMemoryMasterEnabled()) return;
    const std::string& current = *currentUID;

    DeviceAudioProfiles profiles = DeviceAudioProfileStore::readForUpdate(settings_, keys::deviceAudioProfiles);
    DeviceAudioProfiles baselines = DeviceAudioProfileStore::readForUpdate(settings_, keys::deviceMemoryResetBaselines);
    const DeviceAudioProfiles loadedProfiles = profiles;
    const DeviceAudioProfiles loadedBaselines = baselines;

    // A listed application's live volume wins over the one being restored.
    ApplicationOutputRoutePolicy::ApplicationVolumes volumes = restoring;
    for (const AudioApplication& row : applications_.audioApplications()) volumes[row.bundleID()] = row.volume();
    ApplicationOutputRoutePolicy::Assignments fallbackOwners;
    // An application without a volume owner counts towards the current output.
    for (const auto& entry : volumes) fallbackOwners[entry.first] = routes_.applicationVolumeOwner(entry.first).value_or(current);
    const auto grouped = ApplicationOutputRoutePolicy::groupVolumes(volumes, routes_.applicationVolumeOwners(), fallbackOwners);

    // Ascending, so that which entry of a device moves where does not depend on map order.
    std::set<std::string> outputs{current};
    for (const auto& entry : grouped) outputs.insert(entry.first);
    std::optional<std::map<std::string, float>> savedVolumes;
    for (const std::string& uid : outputs) {
        // The stored entry may stand under another identifier of the same device; it is then used
        // as the source and moved to this uid further down.
        const std::optional<std::string> storedKey = BluetoothAudioPolicy::matchingKey(profiles, uid);
        const std::optional<std::string> baselineKey = BluetoothAudioPolicy::matchingKey(baselines, uid);
        const DeviceAudioProfile* baseline = nullptr;
        if (const auto found = baselines.find(uid); found != baselines.end()) baseline = &found->second;
        else if (baselineKey) baseline = &baselines.at(*baselineKey);

        // The starting point is chosen in order: the output's own profile, one of the same device,
        // the reset baseline, and last a new profile with the saved volume, or 1 if there is none.
        DeviceAudioProfile profile;
        if (const auto found = profiles.find(uid); found != profiles.end()) {
            profile = found->second;
        } else if (storedKey) {
            profile = profiles.at(*storedKey);
        } else if (baseline) {
            profile = *baseline;
        } else {
            if (!savedVolumes) savedVolumes = DeviceMemorySettings::savedVolumes(settings_);
            profile.volume = DeviceMemorySettings::savedVolume(uid, *savedVolumes).value_or(1.0f);
        }
        // Only the current output has a live master volume. The others keep the volume of their
        // starting point.
        if (uid == current) profile.volume = masterVolume_.volume();
        if (const auto found = grouped.find(uid); found != grouped.end()) {
            // Merged into the profile, so applications that are not running keep the volumes
            // remembered for them.
            for (const auto& [bundleID, volume] : found->second) profile.applicationVolumes[bundleID] = volume;
        }
        // Still the reset state: nothing to remember yet.
        if (baseline && *baseline == profile) continue;

        profiles.insert_or_assign(uid, std::move(profile));
        if (storedKey && *storedKey != uid) profiles.erase(*storedKey);
        const std::string key = deviceKey(uid);
        // From here on the output differs from its reset state, so all baselines of the device go,
        // whatever identifier they stand under. The pointer baseline may refer to an erased entry
        // after this.
        std::erase_if(baselines, [&](const auto& entry) { return deviceKey(entry.first) == key; });
    }

    if (baselines != loadedBaselines) DeviceAudioProfileStore::write(settings_, keys::deviceMemoryResetBaselines, baselines);
    if (profiles != loadedProfiles && DeviceAudioProfileStore::write(settings_, keys::deviceAudioProfiles, profiles)) {
        Q_EMIT objectWillChange();
    }
}

void AudioDeviceController::loadCurrentDeviceProfile() {
    if (!deviceMemoryActions_.deviceVolumeMemoryEnabled()) return;
    const std::optional<std::string> uid = outputState_.currentOutputUID();
    if (!uid) return;
    const std::optional<DeviceAudioProfile> profile = deviceMemory_.deviceProfile(*uid);
    if (!profile) return;
    // The flag keeps a profile save from running while the volume is taken over, as master volume
    // and rows may still be those of the output before.
    isApplyingDeviceProfile_ = true;
    deviceMemory_.rememberVolume(*uid, profile->volume);
    isApplyingDeviceProfile_ = false;
}

// ---- Reset

void AudioDeviceController::resetDeviceVolumes(const std::string& id) {
    const std::string targetKey = deviceKey(id);
    const std::optional<std::string> currentUID = outputState_.currentOutputUID();
    const bool isCurrent = currentUID && deviceKey(*currentUID) == targetKey;
    // For the current output its present identifier is used, even when the caller named the same
    // device by another one.
    const std::string resetUID = isCurrent ? *currentUID : id;

    if (!isCurrent) {
        independentOutputs_.forgetVolumes([&](const std::string& uid) { return deviceKey(uid) == targetKey; });
    }
    // Must come before the stored volumes are read below. A write still waiting would otherwise
    // run after the reset and bring the old volumes back.
    applications_.savePendingApplicationSettings();

    float applicationDefault = applications_.defaultApplicationVolume();
    if (deviceMemory_.audioSettingsMemoryEnabled()) {
        // The default for applications is the one remembered for the output being reset, which may
        // differ from the live one.
        if (const auto state = DeviceSettingsMemoryStore::load(settings_)) {
            applicationDefault = state->snapshot(id).floatValue(DeviceAudioSetting::defaultApplicationVolume);
        }
    }

    std::set<std::string> applications;
    if (const auto names = settings_.dictionaryValue(keys::knownAudioApplicationNames.name)) {
        for (const auto& entry : *names) applications.insert(entry.first);
    }
    const SettingsValue::Dictionary storedVolumes = read(settings_, keys::applicationVolumes);
    for (const auto& entry : storedVolumes) applications.insert(entry.first);
    for (const AudioApplication& row : applications_.audioApplications()) applications.insert(row.bundleID());

    // The current output is recorded at its present master volume, because the move to the default
    // happens only at the end. updateResetVolume then corrects the record as the volume changes.
    DeviceMemorySettings::resetVolumes(resetUID, isCurrent ? masterVolume_.volume() : outputPreferences_.defaultDeviceVolume(),
                                       applicationDefault, applications, settings_);

    ApplicationOutputRoutePolicy::Assignments owners;
    for (const std::string& bundleID : applications) {
        if (auto owner = routes_.applicationVolumeOwner(bundleID)) owners.emplace(bundleID, std::move(*owner));
    }

    // Live volumes: only the listed applications' owners take part.
    ApplicationOutputRoutePolicy::ApplicationVolumes live;
    for (const AudioApplication& row : applications_.audioApplications()) live.emplace(row.bundleID(), row.volume());
    ApplicationOutputRoutePolicy::Assignments listedOwners;
    for (const auto& [bundleID, owner] : owners) {
        if (live.contains(bundleID)) listedOwners.emplace(bundleID, owner);
    }
    const auto resetLive = ApplicationOutputRoutePolicy::resetApplicationVolumes(live, listedOwners, id, applicationDefault);
    std::vector<AudioApplication> rows = applications_.audioApplications();
    bool rowsChanged = false;
    for (AudioApplication& row : rows) {
        if (const auto volume = resetLive.find(row.bundleID()); volume != resetLive.end()) {
            // The mute is kept and put back around the change of volume, so a reset does not make
            // a muted application audible.
            const bool muted = row.isMuted();
            // adjustVolume has to stand on the left of the "or": on the right it would be skipped
            // for the rows after the first one that changed.
            rowsChanged = row.adjustVolume(volume->second) || rowsChanged;
            row.setMuted(muted);
        }
        if (const auto owner = owners.find(row.bundleID()); owner != owners.end() && deviceKey(owner->second) == targetKey) {
            routes_.applicationVolumeOwners()[row.bundleID()] = owner->second;
        }
    }
    if (rowsChanged) applications_.publishApplications(std::move(rows));

    // Stored volumes: every known application's owner takes part.
    ApplicationOutputRoutePolicy::ApplicationVolumes stored;
    for (const auto& [bundleID, value] : storedVolumes) {
        if (value.isNumber()) stored.emplace(bundleID, static_cast<float>(*value.toDouble()));
    }
    SettingsValue::Dictionary rewritten;
    for (const auto& [bundleID, volume] :
         ApplicationOutputRoutePolicy::resetApplicationVolumes(stored, owners, id, applicationDefault)) {
        rewritten.emplace(bundleID, SettingsValue(static_cast<double>(volume)));
    }
    write(settings_, keys::applicationVolumes, rewritten);

    applications_.sortApplications();
    updateBridgeForApplicationSettings();

    if (!isCurrent) {
        // An output that is not in use needs no more than the stored reset. One that some
        // application is routed to is also moved to the default now.
        for (const AudioOutputDeviceInfo& output : outputState_.independentOutputDevices()) {
            if (deviceKey(output.uid) != targetKey) continue;
            independentOutputs_.changeVolume(output.uid, outputPreferences_.defaultDeviceVolume());
            break;
        }
    } else {
        const float goal = std::min(outputPreferences_.defaultDeviceVolume(), masterVolume_.maximumAllowedVolume());
        // With a default of 0.5 and a maximum of 0.8 the goal is 0.5. From 0.2 the rise is 0.3 and
        // is ramped; from 0.4 it is 0.1 and is set at once. A fall gives a negative difference and
        // is not ramped.
        const bool ramp = soundOptions_.suddenChangeProtectionEnabled() && goal - masterVolume_.volume() > resetRampThreshold;
        masterVolume_.cancelRamp();
        if (outputState_.supportsSoftwareVolume()) {
            masterVolume_.setSoftwareVolume(goal, ramp ? std::optional(resetSoftwareRampSeconds) : std::nullopt);
        } else if (ramp) {
            // The reset record follows the values written along the way. saveCurrentDeviceProfile
            // compares with it, and a record left at the old volume would make the rise look like
            // a new choice by the user.
            masterVolume_.rampNativeVolume(goal, [this, resetUID](float written) {
                DeviceMemorySettings::updateResetVolume(resetUID, written, settings_);
            });
        } else {
            masterVolume_.writeNativeVolume(std::min(std::max(goal, 0.0f), masterVolume_.maximumAllowedVolume()), true, true,
                                            false, [this, resetUID](float written) {
                                                DeviceMemorySettings::updateResetVolume(resetUID, written, settings_);
                                            });
        }
        // Records the volume as it stands now. Values that a native write reports later correct
        // the record through the callbacks above.
        DeviceMemorySettings::updateResetVolume(resetUID, masterVolume_.volume(), settings_);
    }
}

}  // namespace tessaly
