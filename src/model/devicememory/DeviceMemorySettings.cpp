/*
 * Combines several store keys into what is remembered about output devices, resets their volumes
 * and builds the rows of a device list. Several identifiers can share one device key, so much of
 * the code compares device keys and not raw identifiers. The two functions that change volumes
 * update the profiles and the plain volume dictionary together, to keep them in agreement. For the
 * list, entries makes a row for each known identifier, merge folds the rows by device key, adds
 * the paired Bluetooth devices and sorts, and entries then fills in saved volumes and application
 * counts.
 */
#include "model/devicememory/DeviceMemorySettings.h"

#include "foundation/l10n/L10n.h"
#include "foundation/settings/SettingsStore.h"
#include "foundation/text/Json.h"
#include "foundation/text/Text.h"
#include "model/SettingsKeys.h"
#include "model/devicememory/DeviceAudioProfile.h"
#include "model/devicememory/DeviceSettingsMemoryStore.h"
#include "model/routing/BluetoothAudioPolicy.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {

using BluetoothAudioPolicy::deviceKey;

// Applied in historicalUIDs only: such an identifier can still reach the list as a present output,
// a hidden output or a device in the settings memory.
constexpr std::string_view excludedPrefix = "audio-device-";

// The text entries of a stored dictionary; entries of other types are passed over.
std::map<std::string, std::string> textEntries(const SettingsStore& defaults, const SettingsKey<SettingsValue::Dictionary>& key) {
    std::map<std::string, std::string> entries;
    for (const auto& [entryKey, value] : read(defaults, key)) {
        if (const std::string* text = value.ifString()) entries.emplace(entryKey, *text);
    }
    return entries;
}

// Meant for reading: an undecodable map looks empty here, so writing the result back would lose
// what was stored. The functions that write profiles below read them in another way.
DeviceAudioProfiles storedProfiles(const SettingsStore& defaults, const SettingsKey<Bytes>& key) {
    return DeviceAudioProfileStore::read(defaults, key).value_or(DeviceAudioProfiles{});
}

// Runs the conversion and discards its result, to learn of a non-finite number before anything is
// written.
bool encodes(const DeviceAudioProfiles& profiles) {
    try {
        (void)DeviceAudioProfileStore::toJson(profiles);
        return true;
    } catch (const JsonWriteError&) {
        return false;
    }
}

}  // namespace

namespace DeviceMemorySettings {

std::set<std::string> historicalUIDs(const SettingsStore& defaults) {
    std::set<std::string> uids;
    for (const auto* key : {&keys::knownOutputDeviceUIDs, &keys::deviceMemoryEnabledUIDs, &keys::deviceMemoryDisabledUIDs}) {
        // The raw array is read and filtered element by element, so an entry of another type is
        // passed over without losing the rest.
        for (const SettingsValue& value : defaults.arrayValue(key->name).value_or(SettingsValue::Array{})) {
            if (const std::string* uid = value.ifString()) uids.insert(*uid);
        }
    }
    for (const auto* key : {&keys::deviceVolumes, &keys::deviceMemoryKnownNames}) {
        // The identifiers are the keys here, so an entry counts whatever the type of its value.
        for (const auto& entry : read(defaults, *key)) uids.insert(entry.first);
    }
    for (const auto* key : {&keys::deviceAudioProfiles, &keys::deviceMemoryResetBaselines}) {
        for (const auto& entry : storedProfiles(defaults, *key)) uids.insert(entry.first);
    }
    // Filtering once at the end covers all the sources above.
    std::erase_if(uids, [](const std::string& uid) { return uid.empty() || uid.starts_with(excludedPrefix); });
    return uids;
}

std::map<std::string, float> savedVolumes(const SettingsStore& defaults) {
    std::map<std::string, float> volumes;
    for (const auto& [uid, value] : read(defaults, keys::deviceVolumes)) {
        if (value.isNumber()) volumes[uid] = static_cast<float>(*value.toDouble());
    }
    // Profiles come second and overwrite: 0.3 in the dictionary and 0.6 in the profile give 0.6.
    for (const auto& [uid, profile] : storedProfiles(defaults, keys::deviceAudioProfiles)) volumes[uid] = profile.volume;
    // The negated range test also removes a NaN, for which both comparisons are false. A profile
    // volume out of range removes the entry altogether; the dictionary's value, already
    // overwritten, does not come back.
    std::erase_if(volumes, [](const auto& entry) { return !(entry.second >= 0 && entry.second <= 1); });
    return volumes;
}

std::optional<float> savedVolume(std::string_view uid, const std::map<std::string, float>& values) {
    // An entry under the exact identifier wins; matchingKey is asked only when there is none.
    if (const auto exact = values.find(std::string(uid)); exact != values.end()) return exact->second;
    if (const auto key = BluetoothAudioPolicy::matchingKey(values, uid)) return values.at(*key);
    return std::nullopt;
}

// Gives all known identifiers of one device the same fresh profile. The changes are made on copies
// in memory and written together at the end.
void resetVolumes(std::string_view key, float volume, float applicationVolume,
                  const std::set<std::string>& applicationIDs, SettingsStore& defaults) {
    // Both maps are written back below, so bytes that cannot be read are copied aside first.
    DeviceAudioProfiles profiles = DeviceAudioProfileStore::readForUpdate(defaults, keys::deviceAudioProfiles);
    DeviceAudioProfiles baselines = DeviceAudioProfileStore::readForUpdate(defaults, keys::deviceMemoryResetBaselines);

    const std::string targetKey = deviceKey(key);
    std::set<std::string> targets;
    for (const std::string& uid : historicalUIDs(defaults)) {
        if (deviceKey(uid) == targetKey) targets.insert(uid);
    }
    // The key as passed and its device key are added even if the store has no trace of them, so a
    // device without history can be reset too.
    targets.insert(std::string(key));
    targets.insert(targetKey);

    // Applications found in the old profiles and baselines join those the caller names. Otherwise
    // their entries would vanish with the replaced profile instead of getting the new volume.
    std::set<std::string> applications = applicationIDs;
    for (const std::string& target : targets) {
        for (const DeviceAudioProfiles* map : {&profiles, &baselines}) {
            if (const auto found = map->find(target); found != map->end()) {
                for (const auto& entry : found->second.applicationVolumes) applications.insert(entry.first);
            }
        }
    }
    // This replaces a target's whole profile. It carries no tone, so a tone saved for the target
    // goes as well.
    DeviceAudioProfile reset;
    reset.volume = volume;
    for (const std::string& bundleID : applications) reset.applicationVolumes.emplace(bundleID, applicationVolume);

    SettingsValue::Dictionary deviceVolumes = read(defaults, keys::deviceVolumes);
    for (const std::string& target : targets) {
        profiles.insert_or_assign(target, reset);
        deviceVolumes.insert_or_assign(target, SettingsValue(static_cast<double>(volume)));
        baselines.erase(target);
    }
    // Both maps are tested before the first write, so a non-finite volume leaves all three keys as
    // they were instead of changing some of them.
    if (!encodes(profiles) || !encodes(baselines)) return;
    DeviceAudioProfileStore::write(defaults, keys::deviceAudioProfiles, profiles);
    DeviceAudioProfileStore::write(defaults, keys::deviceMemoryResetBaselines, baselines);
    write(defaults, keys::deviceVolumes, deviceVolumes);
}

// Changes the volume in profiles that exist and creates none; their application volumes and tone
// stay. Without a readable map it does nothing.
void updateResetVolume(std::string_view uid, float volume, SettingsStore& defaults) {
    std::optional<DeviceAudioProfiles> profiles = DeviceAudioProfileStore::read(defaults, keys::deviceAudioProfiles);
    if (!profiles) return;
    SettingsValue::Dictionary deviceVolumes = read(defaults, keys::deviceVolumes);
    const std::string targetKey = deviceKey(uid);
    for (auto& [key, profile] : *profiles) {
        // The comparison is by device key, so a device saved under two identifiers has both
        // updated.
        if (deviceKey(key) != targetKey) continue;
        profile.volume = volume;
        deviceVolumes.insert_or_assign(key, SettingsValue(static_cast<double>(volume)));
    }
    // The dictionary is written after the profiles have been accepted, so a volume that cannot be
    // encoded changes neither.
    if (!DeviceAudioProfileStore::write(defaults, keys::deviceAudioProfiles, *profiles)) return;
    write(defaults, keys::deviceVolumes, deviceVolumes);
}

bool needsAudioSettingsTemplate(const SettingsStore& defaults) { return !DeviceSettingsMemoryStore::load(defaults); }

bool audioSettingsAreCustomized(const SettingsStore& defaults, std::string_view uid) {
    const std::optional<DeviceSettingsMemoryState> state = DeviceSettingsMemoryStore::load(defaults);
    // Without a stored state there is no baseline to differ from.
    if (!state) return false;
    const DeviceSettingsSnapshot device = state->snapshot(std::string(uid));
    // The baseline is normalized before the comparison, so that a difference in form alone is not
    // taken for a customization.
    const DeviceSettingsSnapshot baseline = state->baseline.normalized();
    return device.values != baseline.values || device.tone != baseline.tone;
}

}  // namespace DeviceMemorySettings

namespace DeviceMemoryListPolicy {

std::vector<DeviceMemoryListEntry> merge(std::vector<DeviceMemoryListEntry> history,
                                         const std::vector<BluetoothAudioDevice>& paired, const QLocale& locale) {
    // Sorting by identifier makes the outcome independent of the order in which rows sharing a
    // device key arrive.
    std::stable_sort(history.begin(), history.end(),
                     [](const DeviceMemoryListEntry& a, const DeviceMemoryListEntry& b) { return a.id < b.id; });
    std::map<std::string, DeviceMemoryListEntry> rows;
    for (const DeviceMemoryListEntry& entry : history) {
        const std::string key = deviceKey(entry.id);
        // The first connected row of a key stays; without one, the last row wins. With a1 absent,
        // a2 connected and a3 absent under one key, a2 is kept.
        if (const auto held = rows.find(key); held != rows.end() && held->second.connected) continue;
        // The row's identifier becomes the device key. The saved volume and the application count
        // are left for entries to fill in.
        rows.insert_or_assign(key, DeviceMemoryListEntry{.id = key,
                                                         .name = entry.name,
                                                         .systemImage = entry.systemImage,
                                                         .connected = entry.connected,
                                                         .connectionKind = entry.connectionKind});
    }
    for (const BluetoothAudioDevice& device : paired) {
        const std::string key = deviceKey(device.id);
        DeviceMemoryListEntry row{.id = key, .connectionKind = DeviceMemoryConnectionKind::bluetooth};
        // A connected row keeps its name and image, and the paired record's own connection state
        // is not consulted. An absent row is replaced by the paired record. The kind is Bluetooth
        // either way.
        if (const auto held = rows.find(key); held != rows.end() && held->second.connected) {
            row.name = held->second.name;
            row.systemImage = held->second.systemImage;
            row.connected = true;
        } else {
            row.name = device.name;
            row.systemImage = "headphones";
            row.connected = device.isConnected;
        }
        rows.insert_or_assign(key, std::move(row));
    }

    std::vector<DeviceMemoryListEntry> list;
    list.reserve(rows.size());
    for (auto& entry : rows) list.push_back(std::move(entry.second));
    const QCollator collator = text::naturalCollator(locale);
    std::stable_sort(list.begin(), list.end(), [&](const DeviceMemoryListEntry& a, const DeviceMemoryListEntry& b) {
        // Connected devices come first, then names in the locale's natural order; rows with the
        // same name are ordered by identifier, so their places do not vary.
        if (a.connected != b.connected) return a.connected;
        if (a.name == b.name) return a.id < b.id;
        return collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name)) < 0;
    });
    return list;
}

std::vector<DeviceMemoryListEntry> entries(const SettingsStore& defaults, const Sources& sources) {
    std::map<std::string, std::string> names = textEntries(defaults, keys::deviceMemoryKnownNames);
    const std::map<std::string, std::string> kinds = textEntries(defaults, keys::deviceMemoryConnectionKinds);

    // Identifiers are gathered from the stored history, the settings memory, the hidden outputs
    // and the present outputs. The set removes those that occur in more than one.
    std::set<std::string> members = DeviceMemorySettings::historicalUIDs(defaults);
    if (const auto state = DeviceSettingsMemoryStore::load(defaults)) {
        for (const auto& entry : state->devices) members.insert(entry.first);
    }
    constexpr std::string_view hiddenOutputPrefix = "output:";
    for (const auto& [key, name] : sources.hiddenOutputs) {
        // Keys without the prefix are not outputs and are passed over; output:abc stands for the
        // identifier abc.
        if (!key.starts_with(hiddenOutputPrefix)) continue;
        const std::string uid = key.substr(hiddenOutputPrefix.size());
        // A remembered name is kept over the hidden entry's, while the assignment for present
        // outputs below replaces either, so a present device shows its current name.
        names.try_emplace(uid, name);
        members.insert(uid);
    }
    for (const AudioOutputDeviceInfo& output : sources.outputs) {
        names[output.uid] = output.name;
        members.insert(output.uid);
    }

    std::vector<std::string> unnamed;  // ascending, as the set is
    for (const std::string& member : members) {
        if (!names.contains(member)) unnamed.push_back(member);
    }
    const std::string unknownName = L10n::text("未知输出设备");

    std::vector<DeviceMemoryListEntry> history;
    for (const std::string& member : members) {
        const auto present = std::find_if(sources.outputs.begin(), sources.outputs.end(),
                                          [&](const AudioOutputDeviceInfo& output) { return output.uid == member; });
        DeviceMemoryListEntry entry{.id = member};
        // The identifier's own name is tried first, then one stored under its device key, and last
        // a numbered placeholder.
        if (const auto name = names.find(member); name != names.end()) {
            entry.name = name->second;
        } else if (const auto keyed = names.find(deviceKey(member)); keyed != names.end()) {
            entry.name = keyed->second;
        } else {
            // A member that gets here has no name of its own and so is in the list. Its number is
            // its place there: the third such identifier gets 3, and the number can change when
            // the set does.
            const auto position = std::find(unnamed.begin(), unnamed.end(), member);
            const std::size_t number = position == unnamed.end() ? 1 : static_cast<std::size_t>(position - unnamed.begin()) + 1;
            entry.name = unknownName + " " + std::to_string(number);
        }
        if (present != sources.outputs.end()) {
            entry.systemImage = present->systemImage;
            entry.connected = true;
            entry.connectionKind = present->memoryConnectionKind;
        } else {
            entry.systemImage = "speaker.wave.2";
            // An absent device has its kind from the store; missing or unknown text gives other.
            const auto kind = kinds.find(member);
            entry.connectionKind = kind == kinds.end()
                                       ? DeviceMemoryConnectionKind::other
                                       : DeviceMemoryConnectionKinds::fromRawValue(kind->second).value_or(DeviceMemoryConnectionKind::other);
        }
        history.push_back(std::move(entry));
    }

    const std::map<std::string, float> volumes = DeviceMemorySettings::savedVolumes(defaults);
    const DeviceAudioProfiles profiles = storedProfiles(defaults, keys::deviceAudioProfiles);
    std::vector<DeviceMemoryListEntry> list = merge(std::move(history), sources.paired, sources.locale);
    for (DeviceMemoryListEntry& entry : list) {
        // After merge a row carries a device key, so a present output is matched by that key. Its
        // real identifier then serves for the exact lookups, with the key as the substitute for an
        // absent device.
        const auto present = std::find_if(sources.outputs.begin(), sources.outputs.end(),
                                          [&](const AudioOutputDeviceInfo& output) { return deviceKey(output.uid) == entry.id; });
        const std::string lookup = present != sources.outputs.end() ? present->uid : entry.id;
        entry.savedVolume = DeviceMemorySettings::savedVolume(lookup, volumes);
        // Points into the local map, which is not changed while the loop runs.
        const DeviceAudioProfile* profile = nullptr;
        if (const auto exact = profiles.find(lookup); exact != profiles.end()) {
            profile = &exact->second;
        } else if (const auto key = BluetoothAudioPolicy::matchingKey(profiles, entry.id)) {
            profile = &profiles.at(*key);
        }
        if (profile) {
            entry.customApplicationCount = static_cast<int>(std::count_if(
                profile->applicationVolumes.begin(), profile->applicationVolumes.end(), [](const auto& application) {
                    // An application at full volume does not count as customized. The tolerance
                    // absorbs rounding: 0.99995 is not counted, 0.9 is.
                    return std::isfinite(application.second) && std::fabs(application.second - 1.0f) > 0.0001f;
                }));
        }
        // A profile is enough by itself, even when its volume was out of range and therefore
        // missing from the saved volumes.
        entry.hasSavedConfiguration = profile != nullptr || entry.savedVolume.has_value();
    }
    return list;
}

}  // namespace DeviceMemoryListPolicy

}  // namespace tessaly
