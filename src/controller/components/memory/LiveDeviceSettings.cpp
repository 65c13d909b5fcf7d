/*
 * Carries volumes and audio settings between the live components and the stored memory of each
 * output, in both directions. Announced changes of the master volume, the rows and the rules end
 * in the save methods, which compare with what is stored before they write. When another output
 * becomes current, the live audio settings are first stored for the output active until then, and
 * only then replaced by the new output's. The isApplying_ flag keeps values on their way from
 * storage into the live state from being saved back half-written. A reset rewrites both live and
 * stored volumes of one device, matched by device key.
 */
#include "controller/components/memory/LiveDeviceSettings.h"

#include "controller/SettingsKeys.h"
#include "controller/applications/StoredApplicationSettings.h"
#include "controller/components/applications/ApplicationList.h"
#include "controller/components/applications/ApplicationRoutes.h"
#include "controller/components/memory/DeviceMemory.h"
#include "controller/components/memory/DeviceMemoryActions.h"
#include "controller/components/sound/EqualizerStores.h"
#include "controller/components/outputs/IndependentOutputs.h"
#include "controller/components/outputs/MasterVolume.h"
#include "controller/components/outputs/OutputPreferences.h"
#include "controller/components/outputs/OutputState.h"
#include "controller/components/sound/SoundOptions.h"
#include "foundation/settings/SettingsStore.h"
#include "model/devicememory/DeviceMemorySettings.h"
#include "model/devicememory/DeviceSettingsMemoryStore.h"
#include "model/routing/ApplicationOutputRoutePolicy.h"
#include "model/routing/BluetoothAudioPolicy.h"

#include <algorithm>
#include <set>

namespace tessaly {

namespace {

using BluetoothAudioPolicy::deviceKey;

// A ramp of the master volume counts as sudden above this rise.
constexpr float resetRampThreshold = 0.2f;
// Handed to setSoftwareVolume only; the native ramp gets a goal and a callback but no duration
// from here.
constexpr double resetSoftwareRampSeconds = 0.45;

}  // namespace

LiveDeviceSettings::LiveDeviceSettings(Context context, QObject* parent) : QObject(parent), context_(std::move(context)) {
    const DeviceMemoryActions* actions = &context_.memoryActions;
    // With sender and receiver on the same thread, Qt runs these slots inside the emit. The two
    // signals sent before a switch rely on it: a queued connection would run the save after the
    // memory is already off, where it returns without storing anything.
    connect(actions, &DeviceMemoryActions::volumeMemorySwitching, this, &LiveDeviceSettings::followVolumeMemorySwitch);
    connect(actions, &DeviceMemoryActions::audioSettingsMemoryLeaving, this, &LiveDeviceSettings::saveAudioSettingsMemory);
    connect(actions, &DeviceMemoryActions::audioSettingsMemorySwitched, this,
            &LiveDeviceSettings::followAudioSettingsMemorySwitch);
    connect(actions, &DeviceMemoryActions::audioSettingsRestored, this, &LiveDeviceSettings::followRestoredAudioSettings);
    connect(actions, &DeviceMemoryActions::deviceMemoryResetting, this, &LiveDeviceSettings::resetDeviceVolumes);
    connect(&context_.applications, &ApplicationList::settingSet, this, &LiveDeviceSettings::saveAudioSettingsMemory);
    connect(&context_.applications, &ApplicationList::applicationSettingsSaved, this,
            [this](const std::map<std::string, float>& restoredVolumes) { saveCurrentDeviceProfile(restoredVolumes); });
    connect(&context_.masterVolume, &MasterVolume::levelToRemember, this, &LiveDeviceSettings::saveCurrentDeviceVolume);
}

// Call it once context_.outputs already reports the new output: both steps read the current UID
// from there, while the memory's active settings device still names the previous output until the
// first step moves it.
void LiveDeviceSettings::followCurrentOutput() {
    activateAudioSettingsMemory();
    loadCurrentDeviceProfile();
}

// The former value is put back rather than false, so that calls can nest: when an import runs
// applyAudioSettings within its own change, the inner call leaves the flag set and the rest of the
// import is still not saved.
void LiveDeviceSettings::applyWithoutSaving(const std::function<void()>& change) {
    const bool wasApplying = isApplying_;
    isApplying_ = true;
    change();
    isApplying_ = wasApplying;
}

// ---- Switches

void LiveDeviceSettings::followVolumeMemorySwitch(bool enabled) {
    context_.applications.savePendingApplicationSettings();
    // Still on here: the output's last volume is kept before the memory stops.
    if (!enabled) saveCurrentDeviceVolume(context_.masterVolume.volume());
}

// Switching off leaves the live settings as they are and only has the engine take them again.
// Switching on can bring in another output's settings, so the volume limit is read last, after the
// activation, and the master volume is lowered to it.
void LiveDeviceSettings::followAudioSettingsMemorySwitch(bool enabled) {
    if (enabled) {
        activateAudioSettingsMemory();
        context_.equalizers.restoreFromMemory();
    }
    Q_EMIT processingChanged();
    Q_EMIT applicationSettingsChanged();
    if (enabled) context_.masterVolume.lowerForSafety(context_.masterVolume.maximumAllowedVolume());
}

// ---- Audio settings memory

void LiveDeviceSettings::saveAudioSettingsMemory() {
    // Three conditions must hold: the memory is on, no stored values are being applied, and an
    // active settings device is known. That device, not the current output, is the target, because
    // on a change of output the live settings still belong to the former one.
    if (!context_.memory.audioSettingsMemoryEnabled() || isApplying_ || !context_.memory.activeSettingsDevice()) return;
    const std::optional<DeviceSettingsMemoryState> state = DeviceSettingsMemoryStore::load(context_.settings);
    if (!state) return;
    DeviceSettingsMemoryState updated = *state;
    updated.devices[deviceKey(*context_.memory.activeSettingsDevice())] =
        DeviceSettingsSnapshot::capture(context_.settings, context_.equalizers.toneEqualizer().snapshot()).normalized();
    // Many signals lead here without a real change; an equal state is neither written nor
    // announced, so the views are not refreshed for nothing.
    if (updated == *state) return;
    DeviceSettingsMemoryStore::save(context_.settings, updated);
    Q_EMIT objectWillChange();
}

void LiveDeviceSettings::activateAudioSettingsMemory() {
    if (!context_.memory.audioSettingsMemoryEnabled()) return;
    const std::optional<std::string> uid = context_.outputs.currentOutputUID();
    if (!uid) return;
    const std::string key = deviceKey(*uid);
    // The comparison is by device key, so a new UID with the same key counts as the device already
    // active, and its live settings stay untouched.
    if (context_.memory.activeSettingsDevice() == key) return;
    // The live settings still belong to the output that was active until now.
    saveAudioSettingsMemory();
    // Load only after the save above. A state read earlier would lack the previous output's latest
    // settings, and saving it below would overwrite them.
    std::optional<DeviceSettingsMemoryState> state = DeviceSettingsMemoryStore::load(context_.settings);
    if (!state) return;
    const DeviceSettingsSnapshot snapshot = state->snapshot(key);
    // The snapshot is stored even when the output had no entry yet, which makes it a listed
    // output: a template set later no longer changes its settings.
    state->devices[key] = snapshot;
    // If the state cannot be stored, the active device and the live settings both stay with the
    // previous output, so later saves still go to the entry they belong to.
    if (!DeviceSettingsMemoryStore::save(context_.settings, *state)) return;
    context_.memory.setActiveSettingsDevice(key);
    applyAudioSettings(snapshot);
}

void LiveDeviceSettings::applyAudioSettings(const DeviceSettingsSnapshot& stored) {
    const DeviceSettingsSnapshot snapshot = stored.normalized();
    // The components may announce changes while they take the snapshot, and a save at that point
    // would record a mixture of old and new values as the active output's settings.
    applyWithoutSaving([&] {
        // The settings are written before the components are shown the snapshot, so whatever reads
        // a stored value during the steps below finds the new one.
        snapshot.writeValues(context_.settings);

        context_.soundOptions.show(snapshot);
        context_.applications.show(snapshot);

        context_.applications.recomputeAutomaticallyHidden();
        context_.applications.sortApplications();
        context_.applications.rebuildCatalogue(std::nullopt);
        context_.equalizers.toneEqualizer().apply(snapshot.tone);
    });
}

void LiveDeviceSettings::followRestoredAudioSettings(const std::string& uid, const DeviceSettingsSnapshot& baseline) {
    // A routed output picks the change up when it is this one.
    context_.equalizers.restoreFromMemory();
    Q_EMIT processingChanged();
    Q_EMIT applicationSettingsChanged();
    // For another output the signals above are enough. Only when the restored output is the active
    // one do its settings become live, after which the engine is told again and the volume is
    // brought within the limit then in force.
    if (context_.memory.activeSettingsDevice() && deviceKey(*context_.memory.activeSettingsDevice()) == deviceKey(uid)) {
        applyAudioSettings(baseline);
        Q_EMIT processingChanged();
        Q_EMIT applicationSettingsChanged();
        context_.masterVolume.lowerForSafety(context_.masterVolume.maximumAllowedVolume());
    }
}

// ---- Volumes and profiles

void LiveDeviceSettings::saveCurrentDeviceVolume(float volume) {
    const std::optional<std::string> uid = context_.outputs.currentOutputUID();
    if (!uid) return;
    // Comes before the check of the switch, since the routed outputs' volumes are kept even with
    // the memory off.
    context_.independentOutputs.setVolume(*uid, volume);
    if (!context_.memory.deviceMemoryMasterEnabled()) return;
    const DeviceAudioProfiles baselines = context_.memory.loadDeviceProfiles(keys::deviceMemoryResetBaselines);
    // A level equal to the reset volume is no choice of the user. After a reset to 0.5, an
    // announced 0.5 stops here and the output stays in its reset state; 0.6 goes on and is
    // remembered.
    if (const auto baseline = baselines.find(*uid); baseline != baselines.end() && baseline->second.volume == volume) return;
    context_.memory.rememberVolume(*uid, volume);
    saveCurrentDeviceProfile();
}

void LiveDeviceSettings::saveCurrentDeviceProfile(const std::map<std::string, float>& restoring) {
    saveAudioSettingsMemory();
    // The audio settings are saved first because they have their own switch and must not depend on
    // the volume memory checked below.
    if (isApplying_) return;
    const std::optional<std::string> currentUID = context_.outputs.currentOutputUID();
    // With the memory off no output is saved, so nothing is read either.
    if (!currentUID || !context_.memory.deviceMemoryMasterEnabled()) return;
    const std::string& current = *currentUID;
    SettingsStore& settings = context_.settings;
    const ApplicationRoutes& routes = context_.routes;

    DeviceAudioProfiles profiles = DeviceAudioProfileStore::readForUpdate(settings, keys::deviceAudioProfiles);
    DeviceAudioProfiles baselines = DeviceAudioProfileStore::readForUpdate(settings, keys::deviceMemoryResetBaselines);
    const DeviceAudioProfiles loadedProfiles = profiles;
    const DeviceAudioProfiles loadedBaselines = baselines;

    // A listed application's live volume wins over the one being restored.
    ApplicationOutputRoutePolicy::ApplicationVolumes volumes = restoring;
    for (const AudioApplication& row : context_.applications.audioApplications()) volumes[row.bundleID()] = row.volume();
    ApplicationOutputRoutePolicy::Assignments fallbackOwners;
    // An application without a known owner counts for the current output. With A current, x owned
    // by B and y by none, x falls to B and y to A.
    for (const auto& entry : volumes) fallbackOwners[entry.first] = routes.applicationVolumeOwner(entry.first).value_or(current);
    const auto grouped = ApplicationOutputRoutePolicy::groupVolumes(volumes, routes.applicationVolumeOwners(), fallbackOwners);

    // Ascending, so that which entry of a device moves where does not depend on map order.
    std::set<std::string> outputs{current};
    // The current output is in the set from the start, so its master volume is recorded even when
    // no application volume belongs to it.
    for (const auto& entry : grouped) outputs.insert(entry.first);
    std::optional<std::map<std::string, float>> savedVolumes;
    for (const std::string& uid : outputs) {
        // Finds an entry stored under another UID of the same device, so that its volumes carry
        // over instead of starting anew.
        const std::optional<std::string> storedKey = BluetoothAudioPolicy::matchingKey(profiles, uid);
        const std::optional<std::string> baselineKey = BluetoothAudioPolicy::matchingKey(baselines, uid);
        const DeviceAudioProfile* baseline = nullptr;
        if (const auto found = baselines.find(uid); found != baselines.end()) baseline = &found->second;
        else if (baselineKey) baseline = &baselines.at(*baselineKey);

        DeviceAudioProfile profile;
        // The starting profile is the first found of: the entry under this very UID, one under
        // another UID of the device, the reset baseline, and the separately saved volume, with 1.0
        // when there is none. Live values are then laid over it, so volumes of applications not in
        // the groups are kept.
        if (const auto found = profiles.find(uid); found != profiles.end()) {
            profile = found->second;
        } else if (storedKey) {
            profile = profiles.at(*storedKey);
        } else if (baseline) {
            profile = *baseline;
        } else {
            // Read at most once per save, and only if some output has neither a profile nor a
            // baseline.
            if (!savedVolumes) savedVolumes = DeviceMemorySettings::savedVolumes(settings);
            profile.volume = DeviceMemorySettings::savedVolume(uid, *savedVolumes).value_or(1.0f);
        }
        if (uid == current) profile.volume = context_.masterVolume.volume();
        if (const auto found = grouped.find(uid); found != grouped.end()) {
            for (const auto& [bundleID, volume] : found->second) profile.applicationVolumes[bundleID] = volume;
        }
        // Still the reset state: nothing to remember yet.
        if (baseline && *baseline == profile) continue;

        profiles.insert_or_assign(uid, std::move(profile));
        // The entry moves to the present UID, leaving one per device. The baselines go next, since
        // the output now differs from its reset state; the baseline pointer must not be used after
        // that erase.
        if (storedKey && *storedKey != uid) profiles.erase(*storedKey);
        const std::string key = deviceKey(uid);
        std::erase_if(baselines, [&](const auto& entry) { return deviceKey(entry.first) == key; });
    }

    if (baselines != loadedBaselines) DeviceAudioProfileStore::write(settings, keys::deviceMemoryResetBaselines, baselines);
    // The signal follows only a changed and successfully written set of profiles; a change of the
    // baselines alone is not announced.
    if (profiles != loadedProfiles && DeviceAudioProfileStore::write(settings, keys::deviceAudioProfiles, profiles)) {
        Q_EMIT deviceProfilesSaved();
    }
}

void LiveDeviceSettings::loadCurrentDeviceProfile() {
    if (!context_.memory.deviceMemoryMasterEnabled()) return;
    const std::optional<std::string> uid = context_.outputs.currentOutputUID();
    if (!uid) return;
    const std::optional<DeviceAudioProfile> profile = context_.memory.deviceProfile(*uid);
    if (!profile) return;
    // Only the remembered volume is handed on here; the master volume itself is not set.
    applyWithoutSaving([&] { context_.memory.rememberVolume(*uid, profile->volume); });
}

// ---- Reset

void LiveDeviceSettings::resetDeviceVolumes(const std::string& id) {
    const std::string targetKey = deviceKey(id);
    const std::optional<std::string> currentUID = context_.outputs.currentOutputUID();
    const bool isCurrent = currentUID && deviceKey(*currentUID) == targetKey;
    // The given id may be another UID of the current device. The live UID is then used, so the
    // reset volume is filed where saveCurrentDeviceVolume looks it up.
    const std::string resetUID = isCurrent ? *currentUID : id;
    SettingsStore& settings = context_.settings;
    ApplicationList& list = context_.applications;

    if (!isCurrent) {
        context_.independentOutputs.forgetVolumes([&](const std::string& uid) { return deviceKey(uid) == targetKey; });
    }
    context_.applications.savePendingApplicationSettings();

    float applicationDefault = list.defaultApplicationVolume();
    if (context_.memory.audioSettingsMemoryEnabled()) {
        if (const auto state = DeviceSettingsMemoryStore::load(settings)) {
            // With the audio-settings memory on, the target output's own default applies rather
            // than the live one: if the live default is 1.0 and the output remembers 0.8, its
            // applications go to 0.8.
            applicationDefault = state->snapshot(id).floatValue(DeviceAudioSetting::defaultApplicationVolume);
        }
    }

    // The union of known names, stored volumes and listed rows, so applications that are not
    // running are reset as well.
    std::set<std::string> applications;
    if (const auto names = settings.dictionaryValue(keys::knownAudioApplicationNames.name)) {
        for (const auto& entry : *names) applications.insert(entry.first);
    }
    const SettingsValue::Dictionary storedVolumes = read(settings, keys::applicationVolumes);
    for (const auto& entry : storedVolumes) applications.insert(entry.first);
    for (const AudioApplication& row : list.audioApplications()) applications.insert(row.bundleID());

    // The current output passes its live level because the master volume has not moved yet;
    // resetMasterVolume replaces it with the levels it writes.
    DeviceMemorySettings::resetVolumes(resetUID, isCurrent ? context_.masterVolume.volume() : context_.preferences.defaultDeviceVolume(),
                                       applicationDefault, applications, settings);

    ApplicationOutputRoutePolicy::Assignments owners;
    for (const std::string& bundleID : applications) {
        if (auto owner = context_.routes.applicationVolumeOwner(bundleID)) owners.emplace(bundleID, std::move(*owner));
    }

    // Live volumes: only the listed applications' owners take part.
    ApplicationOutputRoutePolicy::ApplicationVolumes live;
    for (const AudioApplication& row : list.audioApplications()) live.emplace(row.bundleID(), row.volume());
    ApplicationOutputRoutePolicy::Assignments listedOwners;
    for (const auto& [bundleID, owner] : owners) {
        if (live.contains(bundleID)) listedOwners.emplace(bundleID, owner);
    }
    const auto resetLive = ApplicationOutputRoutePolicy::resetApplicationVolumes(live, listedOwners, id, applicationDefault);
    std::vector<AudioApplication> rows = list.audioApplications();
    bool rowsChanged = false;
    for (AudioApplication& row : rows) {
        if (const auto volume = resetLive.find(row.bundleID()); volume != resetLive.end()) {
            const bool muted = row.isMuted();
            // The call stands before the or: the other way round, the first changed row would
            // short-circuit it and leave the following rows unadjusted. The mute state is read
            // before and put back after, so a reset changes the level only.
            rowsChanged = row.adjustVolume(volume->second) || rowsChanged;
            row.setMuted(muted);
        }
        if (const auto owner = owners.find(row.bundleID()); owner != owners.end() && deviceKey(owner->second) == targetKey) {
            // Writes the owner found earlier into the routes' own map, so the application's volume
            // stays assigned to the output just reset.
            context_.routes.applicationVolumeOwners()[row.bundleID()] = owner->second;
        }
    }
    if (rowsChanged) list.publishApplications(std::move(rows));

    // Stored volumes: every known application's owner takes part.
    ApplicationOutputRoutePolicy::ApplicationVolumes stored;
    for (const auto& [bundleID, value] : storedVolumes) {
        // Entries that are not numbers are left out, and as the rewritten dictionary is stored
        // whole, they do not come back.
        if (value.isNumber()) stored.emplace(bundleID, static_cast<float>(*value.toDouble()));
    }
    SettingsValue::Dictionary rewritten;
    for (const auto& [bundleID, volume] :
         ApplicationOutputRoutePolicy::resetApplicationVolumes(stored, owners, id, applicationDefault)) {
        rewritten.emplace(bundleID, SettingsValue(static_cast<double>(volume)));
    }
    write(settings, keys::applicationVolumes, rewritten);

    list.sortApplications();
    Q_EMIT applicationSettingsChanged();

    if (!isCurrent) {
        for (const AudioOutputDeviceInfo& output : context_.outputs.independentOutputDevices()) {
            if (deviceKey(output.uid) != targetKey) continue;
            context_.independentOutputs.changeVolume(output.uid, context_.preferences.defaultDeviceVolume());
            break;
        }
    } else {
        resetMasterVolume(resetUID);
    }
}

// The current output's master volume goes to the default device volume within the limit, in a ramp
// when the rise is sudden and protected; every level written is the output's reset volume.
void LiveDeviceSettings::resetMasterVolume(const std::string& resetUID) {
    MasterVolume& master = context_.masterVolume;
    SettingsStore& settings = context_.settings;
    const float goal = std::min(context_.preferences.defaultDeviceVolume(), master.maximumAllowedVolume());
    // Only a rise can count as sudden. From 0.1 to a goal of 0.5 the difference is 0.4 and a ramp
    // is used; from 0.5 down to 0.1 it is negative and the level is set at once.
    const bool ramp = context_.soundOptions.suddenChangeProtectionEnabled() && goal - master.volume() > resetRampThreshold;
    // The UID is captured by copy because a ramp may call this after the method has returned; the
    // settings store, held by reference, must outlive the ramp.
    const auto remember = [&settings, resetUID](float written) {
        DeviceMemorySettings::updateResetVolume(resetUID, written, settings);
    };
    // A ramp still running would go on writing its own levels over the reset one.
    master.cancelRamp();
    if (context_.outputs.supportsSoftwareVolume()) {
        master.setSoftwareVolume(goal, ramp ? std::optional(resetSoftwareRampSeconds) : std::nullopt);
    } else if (ramp) {
        master.rampNativeVolume(goal, remember);
    } else {
        master.writeNativeVolume(std::min(std::max(goal, 0.0f), master.maximumAllowedVolume()), true, true, false, remember);
    }
    // The software branch passes no callback, so this is the only place here that records its
    // level; for the native branches it records what the master volume reports now.
    DeviceMemorySettings::updateResetVolume(resetUID, master.volume(), settings);
}

}  // namespace tessaly
