/*
 * Rewrites stored per-application settings so that values saved under a helper's identifier end up
 * under its owner. The entry point runs one step for each store key; a step reads its value,
 * re-keys it, settles collisions and writes only if there is something to change. The steps do not
 * depend on each other's results, and their answers are combined into one. Aliases are followed a
 * single step, which is why an owner that is itself a helper would give a second run more work.
 */
#include "model/configuration/GroupedSettingsMigration.h"

#include "model/SettingsKeys.h"
#include "model/devicememory/DeviceAudioProfile.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace tessaly::AudioApplicationDiscovery {

namespace {

// The result refers into one of the two arguments, so both must outlive its use. The owner is not
// looked up again: with a owned by b and b owned by c, a gives b.
const std::string& rekeyed(const std::string& bundleID, const OwnershipAliases& aliases) {
    auto owner = aliases.find(bundleID);
    return owner == aliases.end() ? bundleID : owner->second;
}

// Once the keys are owners this answers false, which keeps a second run from writing.
bool mentionsHelper(const SettingsValue::Dictionary& dictionary, const OwnershipAliases& aliases) {
    return std::ranges::any_of(dictionary, [&](const auto& entry) { return aliases.contains(entry.first); });
}

// Re-keys a dictionary of per-application values, keeping the entries `read` can interpret and
// merging two values that meet under one owner with `merge`. Nothing happens unless some key is
// a helper's.
template <typename T>
bool migrateDictionary(SettingsStore& defaults, const SettingsKey<SettingsValue::Dictionary>& key,
                       const OwnershipAliases& aliases, std::function<std::optional<T>(const SettingsValue&)> read,
                       std::function<T(T, T)> merge) {
    auto stored = readOptional(defaults, key);
    if (!stored || !mentionsHelper(*stored, aliases)) return false;
    std::map<std::string, T> migrated;
    for (const auto& [bundleID, value] : *stored) {
        auto typed = read(value);
        // An entry that cannot be interpreted is missing from the rewritten dictionary, whether
        // its key is a helper's or an owner's.
        if (!typed) continue;
        const std::string& owner = rekeyed(bundleID, aliases);
        // emplace leaves a value that is already there and answers its position, so a collision is
        // merged in place. A helper at 0.4 and an owner at 0.7 leave 0.4, whichever comes first.
        auto [existing, inserted] = migrated.emplace(owner, *typed);
        if (!inserted) existing->second = merge(existing->second, *typed);
    }
    SettingsValue::Dictionary written;
    for (const auto& [bundleID, value] : migrated) written.emplace(bundleID, SettingsValue(value));
    write(defaults, key, written);
    return true;
}

bool migrateNames(SettingsStore& defaults, const OwnershipAliases& aliases) {
    auto names = readOptional(defaults, keys::knownAudioApplicationNames);
    if (!names || !std::ranges::any_of(*names, [&](const auto& entry) { return aliases.contains(entry.first); })) {
        return false;
    }
    // The keys are copied first because the loop below inserts into and erases from the map it
    // would otherwise be walking.
    std::vector<std::string> keys;
    for (const auto& entry : *names) keys.push_back(entry.first);
    for (const std::string& helper : keys) {  // ascending, so the first helper's name wins
        auto owner = aliases.find(helper);
        if (owner == aliases.end()) continue;
        // A name the owner already has is kept; the helper's fills a gap only. This has to come
        // before the erase, since the name is read from the helper's entry.
        names->try_emplace(owner->second, names->at(helper));
        names->erase(helper);
    }
    write(defaults, keys::knownAudioApplicationNames, *names);
    return true;
}

bool migrateList(SettingsStore& defaults, const SettingsKey<std::vector<std::string>>& key, const OwnershipAliases& aliases) {
    auto stored = readOptional(defaults, key);
    if (!stored) return false;
    std::vector<std::string> migrated;
    std::set<std::string> seen;
    for (const std::string& bundleID : *stored) {
        const std::string& owner = rekeyed(bundleID, aliases);
        // insert tells whether the owner is new, so its first position counts: with h owned by a,
        // the list h, b, a becomes a, b.
        if (seen.insert(owner).second) migrated.push_back(owner);
    }
    // Comparing the lists, rather than looking for a helper, means that a list with repeated
    // entries is also rewritten once.
    if (migrated == *stored) return false;
    write(defaults, key, migrated);
    return true;
}

DeviceAudioProfile migratedProfile(const DeviceAudioProfile& profile, const OwnershipAliases& aliases) {
    DeviceAudioProfile migrated = profile;
    migrated.applicationVolumes.clear();
    for (const auto& [bundleID, volume] : profile.applicationVolumes) {
        // Non-finite volumes are left out before the merge, so the lower of two values does not
        // depend on which key comes first.
        if (!std::isfinite(volume)) continue;
        auto [existing, inserted] = migrated.applicationVolumes.emplace(rekeyed(bundleID, aliases), volume);
        if (!inserted) existing->second = std::min(existing->second, volume);
    }
    if (migrated.tone) {
        auto& assignments = migrated.tone->assignments;
        for (const auto& [helper, owner] : aliases) {  // ascending, so the first helper's preset wins
            auto assigned = assignments.find(helper);
            if (assigned == assignments.end()) continue;
            // The preset is moved out before the erase destroys its entry. If the owner has an
            // assignment of its own, try_emplace keeps that and the helper's is dropped.
            std::string presetID = std::move(assigned->second);
            assignments.erase(assigned);
            assignments.try_emplace(owner, std::move(presetID));
        }
    }
    return migrated;
}

bool migrateProfiles(SettingsStore& defaults, const OwnershipAliases& aliases) {
    auto profiles = DeviceAudioProfileStore::read(defaults, keys::deviceAudioProfiles);
    // Absent or undecodable profiles end the step here, so the stored bytes stay as they are.
    if (!profiles) return false;
    DeviceAudioProfiles migrated;
    for (const auto& [outputKey, profile] : *profiles) migrated.emplace(outputKey, migratedProfile(profile, aliases));
    if (migrated == *profiles) return false;
    // The writer's answer is passed on, so a map that cannot be encoded does not count as a
    // change.
    return DeviceAudioProfileStore::write(defaults, keys::deviceAudioProfiles, migrated);
}

}  // namespace

bool migrateGroupedApplicationSettings(SettingsStore& defaults, const OwnershipAliases& aliases) {
    if (aliases.empty()) return false;
    bool changed = false;
    // The |= operator does not short-circuit, so the later steps run even after one has reported a
    // change; with || they would be skipped.
    changed |= migrateDictionary<float>(
        defaults, keys::applicationVolumes, aliases,
        [](const SettingsValue& value) -> std::optional<float> {
            if (!value.isNumber()) return std::nullopt;
            // std::min with a NaN answers whichever comes first: drop it instead.
            const auto volume = static_cast<float>(*value.toDouble());
            if (!std::isfinite(volume)) return std::nullopt;
            return volume;
        },
        [](float a, float b) { return std::min(a, b); });
    changed |= migrateDictionary<bool>(
        defaults, keys::applicationMuted, aliases,
        [](const SettingsValue& value) -> std::optional<bool> {
            // A mute may be stored as a Bool or as a number, and both are read; entries of other
            // types are dropped.
            if (!value.ifBool() && !value.isNumber()) return std::nullopt;
            return value.toBool();
        },
        [](bool a, bool b) { return a || b; });
    changed |= migrateNames(defaults, aliases);
    changed |= migrateList(defaults, keys::pinnedApplications, aliases);
    changed |= migrateList(defaults, keys::hiddenApplications, aliases);
    changed |= migrateProfiles(defaults, aliases);
    return changed;
}

}  // namespace tessaly::AudioApplicationDiscovery
