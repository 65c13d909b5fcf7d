/*
 * Turns the old combined per-device records into per-device settings snapshots, working from a
 * fixed copy of the source bytes. Control runs in one line through run: pick the source, parse and
 * check it as a whole, select the marked records, build one snapshot for each device key over the
 * global settings, save the state, then write the switches and last the done flag. The helpers
 * above it only compute values. One bad entry stops the run before anything but the copy is
 * written, so a failed run can be repeated from the same bytes.
 */
#include "model/devicememory/LegacyDeviceMemoryMigration.h"

#include "model/devicememory/DeviceAudioProfile.h"
#include "model/routing/BluetoothAudioPolicy.h"
#include "model/devicememory/DeviceSettingsMemoryStore.h"

#include "model/SettingsKeys.h"

#include <algorithm>
#include <cmath>

namespace tessaly::LegacyDeviceMemoryMigration {
namespace {

// Only the combined records of earlier versions carry this member.
constexpr char kLegacyMarker[] = "maximumVolumeEnabled";

// The finite test rejects NaN and infinities; both 0 and 1 are accepted.
bool isVolume(float value) { return std::isfinite(value) && value >= 0 && value <= 1; }

// One bad volume, of a device or of an application, rejects the whole set. An empty set passes.
bool holdsOnlyVolumes(const DeviceAudioProfiles& profiles) {
    return std::all_of(profiles.begin(), profiles.end(), [](const auto& entry) {
        const auto& profile = entry.second;
        return isVolume(profile.volume) &&
               std::all_of(profile.applicationVolumes.begin(), profile.applicationVolumes.end(),
                           [](const auto& application) { return isVolume(application.second); });
    });
}

// Text that cannot be parsed counts as no choice, so both kinds of parse error fall through to the
// system default.
ToneEqualizerConfiguration globalTone(const SettingsStore& defaults) {
    if (auto text = readOptional(defaults, keys::toneEqualizerConfiguration)) {
        try {
            return ToneEqualizerConfiguration::fromJsonText(*text);
        } catch (const JsonReadError&) {
        } catch (const nlohmann::json::exception&) {
        }
    }
    return ToneEqualizerConfiguration::systemDefault();
}

// Records folded to one device: the one under the canonical key is applied last and wins;
// otherwise the non-canonical key that sorts last.
std::vector<std::string> applicationOrder(const std::vector<std::string>& keys) {
    auto ordered = keys;
    // The order matters because run overwrites earlier results for the same device key. With
    // non-canonical keys "A" and "B" and canonical "0", the order is A, B, 0, although "0" sorts
    // first as text.
    std::stable_sort(ordered.begin(), ordered.end(), [](const std::string& a, const std::string& b) {
        bool aCanonical = BluetoothAudioPolicy::deviceKey(a) == a;
        bool bCanonical = BluetoothAudioPolicy::deviceKey(b) == b;
        if (aCanonical != bCanonical) return !aCanonical;
        return a < b;
    });
    return ordered;
}

// The record's own sound settings over the global ones. Only numbers and booleans are taken;
// the list and sort-mode settings stay global.
DeviceSettingsSnapshot splitRecord(const Json& record, const DeviceSettingsSnapshot& global) {
    // Starts as a full copy, so a setting the record lacks or holds in another type keeps its
    // global value.
    auto snapshot = global;
    for (auto setting : DeviceAudioSettings::allCases) {
        auto member = record.find(std::string(DeviceAudioSettings::rawValue(setting)));
        if (member == record.end() || !(member->is_number() || member->is_boolean())) continue;
        // Booleans and numbers stand in for each other: true becomes 1.0 for a Float setting, and
        // 2 switches a Bool setting on.
        double number = member->is_boolean() ? (member->get<bool>() ? 1.0 : 0.0) : member->get<double>();
        switch (DeviceAudioSettings::kind(setting)) {
        case CodableSetting::Kind::Bool: snapshot.set(setting, CodableSetting::ofBool(number != 0)); break;
        case CodableSetting::Kind::Float:
            snapshot.set(setting, CodableSetting::ofFloat(static_cast<float>(number)));
            break;
        case CodableSetting::Kind::String:
        case CodableSetting::Kind::Strings: break;
        }
    }
    return snapshot;
}

}  // namespace

bool run(SettingsStore& defaults) {
    if (read(defaults, keys::deviceMemorySplitMigrated)) return true;

    // The copy comes before the live profiles, so a repeated run works on the first run's source
    // even if the profiles have changed since.
    auto source = readOptional(defaults, keys::deviceMemorySplitBackup);
    if (!source) {
        source = readOptional(defaults, keys::deviceAudioProfiles);
        if (!source) return true;
        write(defaults, keys::deviceMemorySplitBackup, *source);
    }

    auto document = json::tryParse(std::string_view(reinterpret_cast<const char*>(source->data()), source->size()));
    if (!document || !document->is_object()) return false;
    // The steps below look up members in each entry, so one entry that is not an object stops the
    // run.
    for (const auto& [key, entry] : document->items()) {
        if (!entry.is_object()) return false;
    }
    DeviceAudioProfiles profiles;
    try {
        profiles = DeviceAudioProfileStore::fromJson(*document);
    } catch (const JsonReadError&) {
        return false;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    if (!holdsOnlyVolumes(profiles)) return false;

    std::vector<std::string> legacyKeys;
    for (const auto& [key, entry] : document->items()) {
        // Only the marker's presence counts, not its value; records without it get no snapshot.
        if (entry.contains(kLegacyMarker)) legacyKeys.push_back(key);
    }
    if (legacyKeys.empty()) return true;

    // Memory the user already has is never replaced.
    if (!contains(defaults, keys::audioSettingsMemoryState)) {
        auto global = DeviceSettingsSnapshot::capture(defaults, globalTone(defaults));
        const auto limitSwitch = DeviceAudioSetting::maximumVolumeEnabled;
        bool limitWasChosen = defaults.contains(DeviceAudioSettings::rawValue(limitSwitch));
        DeviceSettingsMemoryState state{DeviceSettingsSnapshot::systemDefault(), {}};
        for (const auto& key : applicationOrder(legacyKeys)) {
            auto snapshot = splitRecord(document->at(key), global);
            // Old records carried the limit switch whether or not the user ever chose it; without a
            // global choice the limit stays off.
            if (!limitWasChosen) snapshot.set(limitSwitch, CodableSetting::ofBool(false));
            // The tone comes from the parsed profiles, not from the raw record. This relies on the
            // parser keeping the document's keys, since at throws for a missing one.
            if (const auto& tone = profiles.at(key).tone) snapshot.tone = *tone;
            state.devices.insert_or_assign(BluetoothAudioPolicy::deviceKey(key), snapshot.normalized());
        }
        // A failed save leaves the switches and the flag unwritten, so the next run builds the
        // state again.
        if (!DeviceSettingsMemoryStore::save(defaults, state)) return false;
    }

    for (const auto* key : {&keys::deviceMemoryMasterEnabled, &keys::audioSettingsMemoryEnabled}) {
        if (!contains(defaults, *key)) write(defaults, *key, true);
    }
    // Written last: a run cut short before this line is repeated, and a state it already saved is
    // then kept by the check above.
    write(defaults, keys::deviceMemorySplitMigrated, true);
    return true;
}

}  // namespace tessaly::LegacyDeviceMemoryMigration
