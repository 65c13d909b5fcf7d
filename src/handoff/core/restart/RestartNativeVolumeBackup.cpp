/*
 * Saves outputs' native volume levels as JSON files and writes them back later. save() makes one
 * file per UID and leaves a readable one for that UID alone. restore() lists and decodes those
 * files, falls back to levels derived from the snapshot when none decodes, and goes control by
 * control, recording each finished one in a ledger. Because of the ledger, a restore that was cut
 * short or partly failed can be run again without touching the controls already recorded. File
 * names and ledger keys both come from a hash of the UID.
 */
#include "handoff/core/restart/RestartNativeVolumeBackup.h"

#include "foundation/Log.h"
#include "handoff/core/KillPoints.h"
#include "handoff/core/restart/RestartAudioFiles.h"
#include "handoff/core/restart/RestartAudioSnapshot.h"
#include "handoff/core/restart/RestartMutedOutput.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <algorithm>
#include <cmath>
#include <set>

namespace tessaly {
namespace fs = std::filesystem;

namespace {

const Logger& logger() {
    static const Logger log("RestartAudioSafety");
    return log;
}

fs::path volumesFolder(const fs::path& folder) { return folder / "native-volumes"; }
fs::path ledgerURL(const fs::path& folder) { return folder / "native-restored-controls.json"; }

struct ListedEntry {
    fs::path path;
    std::string name;
};

// Every entry of native-volumes, hidden ones included, "uid-" names first, then by name; nothing
// when the folder cannot be listed.
std::optional<std::vector<ListedEntry>> listEntries(const fs::path& folder) {
    std::error_code error;
    std::vector<ListedEntry> entries;
    fs::directory_iterator it(volumesFolder(folder), error);
    if (error) return std::nullopt;
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) return std::nullopt;
        entries.push_back({it->path(), it->path().filename().string()});
    }
    // Hashed names come first because decodeEntries() keeps the first backup per UID: a "uid-"
    // file wins over a file of another name for the same output. Sorting by name makes the result
    // independent of the order in which the directory is read.
    std::sort(entries.begin(), entries.end(), [](const ListedEntry& a, const ListedEntry& b) {
        const bool aHashed = a.name.starts_with("uid-"), bHashed = b.name.starts_with("uid-");
        if (aHashed != bHashed) return aHashed;
        return a.name < b.name;
    });
    return entries;
}

// Backups in listing order, first per UID kept; logs the entries that do not decode.
std::vector<RestartNativeVolumeBackup> decodeEntries(const std::vector<ListedEntry>& entries, bool logSkipped) {
    std::vector<RestartNativeVolumeBackup> kept;
    std::set<std::string> seen;
    for (const ListedEntry& entry : entries) {
        auto backup = RestartAudioFiles::read<RestartNativeVolumeBackup>(entry.path);
        if (!backup) {
            if (logSkipped) logger().notice("Native volume restore skips an entry that is not a backup: " + entry.name);
            continue;
        }
        if (seen.insert(backup->uid).second) kept.push_back(std::move(*backup));
    }
    return kept;
}

// Rejects what a damaged file could hold: another property's selector, a NaN, or a level such as
// 1.5.
bool isRestorable(const RestartNativeVolumeBackup::Control& control) {
    return control.selector == selector::volumeScalar && std::isfinite(control.value) && control.value >= 0.0f &&
           control.value <= 1.0f;
}

// The built-in write of one control: to the device that still has the backup's UID. A control
// of the snapshot fallback is written only when it reads 0.0 (still silenced); at any other level
// the user has set it since, and it counts as restored without a write.
bool writeControl(AudioHardware& hardware, const std::string& uid, const RestartNativeVolumeBackup::Control& control,
                  bool onlyWhenSilenced, const RestartNativeVolumeBackup::ShouldContinue& shouldContinue) {
    if (!shouldContinue()) return false;
    if (!isRestorable(control)) return false;
    AudioObjectID device = 0;
    try {
        device = RestartMutedOutput::deviceID(hardware, uid);
    } catch (const std::exception&) {
        return false;
    }
    // The device found is asked for its own UID, so a translation gone stale does not give this
    // level to another output.
    AudioResult<std::string> liveUID =
        hardware.property<std::string>(device, {selector::deviceUID, scope::global, element::main});
    if (!liveUID.ok() || liveUID.value != uid) return false;
    if (!shouldContinue()) return false;
    const PropertyAddress address{selector::volumeScalar, control.scope, control.element};
    if (onlyWhenSilenced) {
        AudioResult<float> now = hardware.property<float>(device, address);
        if (!now.ok()) return false;
        // A snapshot level of 0.6 is written over 0.0, but a control now at 0.3 keeps 0.3 and
        // returns true, which puts it in the ledger.
        if (now.value != 0.0f) return true;
    }
    return hardware.setPropertyData(device, address, PropertyValue(control.value)) == status::ok;
}

// Targets from the guardian's snapshot: the main output and every routed output, one backup each
// with all of the device's native volume controls at the target value.
std::optional<std::vector<RestartNativeVolumeBackup>> snapshotTargets(
    const fs::path& folder, AudioHardware* hardware, const RestartNativeVolumeBackup::ShouldContinue& shouldContinue) {
    auto snapshot = RestartAudioFiles::read<RestartAudioSnapshot>(folder / "snapshot.json");
    // No readable snapshot yields an empty list, not a failure: restore() then has nothing to
    // write and can succeed.
    if (!snapshot) return std::vector<RestartNativeVolumeBackup>{};
    std::map<std::string, float> targets = snapshot->independentVolumes;
    // The master level replaces an own volume stored for the same UID. With 0.3 stored for the
    // default output, a master volume of 0.8 gives 0.8, and a master mute gives 0.0.
    targets[snapshot->outputUID] = snapshot->muted ? 0.0f : snapshot->volume;
    std::vector<RestartNativeVolumeBackup> backups;
    for (const auto& [uid, level] : targets) {
        if (!shouldContinue() || hardware == nullptr) return std::nullopt;
        try {
            const AudioObjectID device = RestartMutedOutput::deviceID(*hardware, uid);
            RestartNativeVolumeBackup backup{uid, {}};
            for (const PropertyAddress& address : RestartMutedOutput::nativeVolumeAddresses(*hardware, device)) {
                // The snapshot holds one level per output, so separate channel controls get the
                // same value.
                backup.controls.push_back({address.selector, address.scope, address.element, level});
            }
            backups.push_back(std::move(backup));
        } catch (const std::exception&) {
            // One output that cannot be resolved voids the whole list, so restore() returns false
            // without writing to the others.
            return std::nullopt;
        }
    }
    return backups;
}

}  // namespace

OrderedJson RestartNativeVolumeBackup::Control::toJson() const {
    OrderedJson json = OrderedJson::object();
    json["selector"] = selector;
    json["scope"] = scope;
    json["element"] = element;
    json["value"] = json::finiteFloatNumber(value, "value");
    return json;
}

RestartNativeVolumeBackup::Control RestartNativeVolumeBackup::Control::fromJson(const Json& json, std::string_view path) {
    return {json::required<std::uint32_t>(json, "selector", path), json::required<std::uint32_t>(json, "scope", path),
            json::required<std::uint32_t>(json, "element", path), json::required<float>(json, "value", path)};
}

OrderedJson RestartNativeVolumeBackup::toJson() const {
    OrderedJson json = OrderedJson::object();
    json["uid"] = uid;
    OrderedJson list = OrderedJson::array();
    for (const Control& control : controls) list.push_back(control.toJson());
    json["controls"] = std::move(list);
    return json;
}

RestartNativeVolumeBackup RestartNativeVolumeBackup::fromJson(const Json& json, std::string_view path) {
    RestartNativeVolumeBackup backup;
    backup.uid = json::required<std::string>(json, "uid", path);
    const Json& list = json::required<Json>(json, "controls", path);
    const std::string listPath = json::joinPath(path, "controls");
    if (!list.is_array()) throw JsonReadError(listPath, "expected an array");
    // The index goes into the path, so an error in the third control is reported under
    // "controls[2]".
    for (std::size_t i = 0; i < list.size(); ++i) {
        backup.controls.push_back(Control::fromJson(list[i], listPath + "[" + std::to_string(i) + "]"));
    }
    return backup;
}

// Hashing turns a UID of whatever length and characters into 64 hex digits that are fit for a file
// name.
std::string RestartNativeVolumeBackup::digest(std::string_view uid) {
    const QByteArray bytes(uid.data(), static_cast<qsizetype>(uid.size()));
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

fs::path RestartNativeVolumeBackup::backupURL(std::string_view uid, const fs::path& folder) {
    return volumesFolder(folder) / ("uid-" + digest(uid) + ".json");
}

// The folder is left empty as only the file name is used, so a key stays the same wherever the
// guardian folder lies. The level is not part of the key: a control counts as restored whatever
// value was written.
std::string RestartNativeVolumeBackup::controlKey(std::string_view uid, const Control& control) {
    return backupURL(uid, {}).filename().string() + ":" + std::to_string(control.selector) + ":" +
           std::to_string(control.scope) + ":" + std::to_string(control.element);
}

std::vector<RestartNativeVolumeBackup> RestartNativeVolumeBackup::backups(const fs::path& folder) {
    auto entries = listEntries(folder);
    if (!entries) return {};
    return decodeEntries(*entries, false);
}

void RestartNativeVolumeBackup::save(const std::string& uid, const std::vector<PropertyAddress>& addresses,
                                     const std::vector<float>& values, const std::optional<fs::path>& folder) {
    if (!folder) return;
    const fs::path url = backupURL(uid, *folder);
    // The first backup wins. If a guardian starts while the output is still forced to 0.0 by an
    // earlier one, the levels passed in are 0.0, and saving them would destroy the real ones.
    if (auto existing = RestartAudioFiles::read<RestartNativeVolumeBackup>(url); existing && existing->uid == uid) return;
    for (const RestartNativeVolumeBackup& other : backups(*folder)) {
        if (other.uid == uid) {
            // A backup of this UID under another file name is copied to the hashed name with its
            // old levels; the source file stays.
            RestartAudioFiles::write(other, url);
            return;
        }
    }
    RestartNativeVolumeBackup backup{uid, {}};
    const std::size_t count = std::min(addresses.size(), values.size());
    for (std::size_t i = 0; i < count; ++i) {
        backup.controls.push_back({addresses[i].selector, addresses[i].scope, addresses[i].element, values[i]});
    }
    RestartAudioFiles::write(backup, url);
}

// Returns true only when nothing is left to do: the controls are done or were already in the
// ledger, and the caller still wants to continue. After false, a later call picks up the remaining
// controls.
bool RestartNativeVolumeBackup::restore(const fs::path& folder, const ShouldContinue& shouldContinue,
                                        AudioHardware* hardware, const RestoreControl& restoreControl) {
    std::vector<ListedEntry> entries;
    std::error_code error;
    if (fs::exists(volumesFolder(folder), error)) {
        auto listed = listEntries(folder);
        // A folder that exists but cannot be listed may hold real backups, so this fails instead
        // of using the snapshot.
        if (!listed) return false;
        entries = std::move(*listed);
    }
    std::vector<RestartNativeVolumeBackup> restoring = decodeEntries(entries, true);
    // Without a single readable backup the guardian's snapshot says what the outputs held.
    const bool fromSnapshot = restoring.empty();
    if (fromSnapshot) {
        auto targets = snapshotTargets(folder, hardware, shouldContinue);
        if (!targets) return false;
        restoring = std::move(*targets);
    }

    std::set<std::string> restored;
    if (fs::exists(ledgerURL(folder), error)) {
        auto ledger = RestartAudioFiles::read<std::vector<std::string>>(ledgerURL(folder));
        // Without a readable ledger it is unknown which controls are done, and writing them again
        // could undo levels the user has set since.
        if (!ledger) return false;
        restored.insert(ledger->begin(), ledger->end());
    }

    bool failed = false;
    for (const RestartNativeVolumeBackup& backup : restoring) {
        for (const Control& control : backup.controls) {
            if (!shouldContinue()) return false;
            const std::string key = controlKey(backup.uid, control);
            if (restored.contains(key)) continue;
            bool done = false;
            if (restoreControl) {
                done = restoreControl(RestartNativeVolumeBackup{backup.uid, {control}});
            } else if (hardware != nullptr) {
                done = writeControl(*hardware, backup.uid, control, fromSnapshot, shouldContinue);
            }
            if (!done) {
                // Later controls still get their turn; the flag makes the final result false.
                failed = true;
                continue;
            }
            restored.insert(key);
            try {
                // The ledger is rewritten after each control, not once at the end, so a process
                // that dies here repeats at most the one control whose write was not yet recorded.
                RestartAudioFiles::write(std::vector<std::string>(restored.begin(), restored.end()), ledgerURL(folder));
            } catch (const std::exception&) {
                return false;
            }
            killpoint::reach(killpoint::cleanupBetweenControls);
        }
    }
    if (failed) return false;
    return shouldContinue();
}

}  // namespace tessaly
