/*
 * Turns the stored settings into one typed snapshot for the audio controller, decides whether the
 * permission introduction counts as done, and lists the controller's keys in a table. Loading
 * takes a read-only store and builds a fresh value, so it can be repeated after an import without
 * leftovers from the previous load. Most fields come straight from a typed key, while some go
 * through the policy or type that owns their rules. The introduction check is the one place here
 * that writes to the store.
 */
#include "controller/ControllerSettings.h"

#include "controller/SettingsKeys.h"
#include "model/applications/OutputApplicationOrderStore.h"
#include "model/routing/DeviceSwitchVolumePolicy.h"

namespace tessaly {
namespace {

// The stored array may hold duplicates and any order; the set keeps each string once, in ascending
// order.
std::set<std::string> stringSet(const SettingsStore& defaults, const SettingsKey<std::vector<std::string>>& key) {
    const std::vector<std::string> list = read(defaults, key);
    return {list.begin(), list.end()};
}

// A dictionary of Bools; any other value makes the whole dictionary count as missing.
std::map<std::string, bool> boolMap(const SettingsStore& defaults, const SettingsKey<SettingsValue::Dictionary>& key) {
    std::map<std::string, bool> result;
    for (const auto& [name, value] : read(defaults, key)) {
        const bool* flag = value.ifBool();
        // Entries already gathered are dropped too: "a" as true followed by "b" as a string gives
        // an empty map, not one with "a" alone.
        if (!flag) return {};
        result.emplace(name, *flag);
    }
    return result;
}

}  // namespace

// Every field is assigned here, so the defaults written in the struct hold only for a value built
// without loading. A new field needs its own line, or it keeps the struct's default whatever is
// stored.
ControllerSettings ControllerSettings::load(const SettingsStore& defaults) {
    ControllerSettings settings;
    settings.applicationOutputDeviceUIDs = read(defaults, keys::applicationOutputDeviceUIDs);
    settings.applicationOutputEnabled = ApplicationOutputFeaturePolicy::initialEnabled(defaults);
    settings.independentOutputMuted = boolMap(defaults, keys::independentOutputMuted);
    settings.maximumVolumeEnabled = read(defaults, keys::maximumVolumeEnabled);
    settings.volumeBoostEnabled = read(defaults, keys::volumeBoostEnabled);
    settings.volumeBoostGain = read(defaults, keys::volumeBoostGain);
    settings.maximumVolume = read(defaults, keys::maximumVolume);
    settings.deviceSwitchProtectionEnabled = read(defaults, keys::deviceSwitchProtectionEnabled);
    settings.suddenChangeProtectionEnabled = read(defaults, keys::suddenChangeProtectionEnabled);
    settings.lifecycleTransitionEnabled = read(defaults, keys::lifecycleTransitionEnabled);
    settings.startupFadeInEnabled = read(defaults, keys::startupFadeInEnabled);
    settings.nightModeEnabled = read(defaults, keys::nightModeEnabled);
    settings.channelBalance = read(defaults, keys::channelBalance);
    settings.monoOutputEnabled = read(defaults, keys::monoOutputEnabled);
    settings.swapChannelsEnabled = read(defaults, keys::swapChannelsEnabled);
    settings.outputArrivalBehavior = OutputArrivalBehaviors::current(defaults);
    // Read as an optional so that no preference stays distinct from a stored uid.
    settings.preferredOutputDeviceUID = readOptional(defaults, keys::preferredOutputDeviceUID);
    settings.inactiveApplicationTimeout = selectedInactiveApplicationTimeout(defaults);
    settings.hideInactiveOnlyAfterExit = read(defaults, keys::hideInactiveOnlyAfterExit);
    settings.pinnedApplicationBundleIDs = stringSet(defaults, keys::pinnedApplications);
    settings.hiddenApplicationBundleIDs = stringSet(defaults, keys::hiddenApplications);
    settings.defaultDeviceVolume = DeviceSwitchVolumePolicy::storedDefault(defaults);
    settings.defaultApplicationVolume = read(defaults, keys::defaultApplicationVolume);
    settings.muteNewApplications = read(defaults, keys::muteNewApplications);
    settings.applicationCustomOrder = read(defaults, keys::applicationCustomOrder);
    // A stored name that matches no sort mode falls back to sorting by name.
    settings.applicationSortMode =
        ApplicationSortModes::fromRawValue(read(defaults, keys::applicationSortMode)).value_or(ApplicationSortMode::name);
    settings.excludedHotKeyOutputDeviceUIDs = stringSet(defaults, keys::excludedHotKeyOutputDeviceUIDs);
    return settings;
}

bool loadPermissionIntroductionState(SettingsStore& defaults) {
    if (auto stored = defaults.object(keys::hasCompletedPermissionIntroduction.name)) {
        // A stored value of another type falls through, is treated as missing and is overwritten
        // below.
        if (const bool* completed = stored->ifBool()) return *completed;
    }
    // Only the presence of the key counts, not its level: a stored software volume of 0 still
    // gives true. The answer is fixed by the write below, so a first run that stores false does
    // not turn true merely because a volume is saved later.
    const bool completed = contains(defaults, keys::softwareVolume);
    write(defaults, keys::hasCompletedPermissionIntroduction, completed);
    return completed;
}

}  // namespace tessaly

namespace tessaly::keys {

// The table differs from what loading reads. It includes keys read only where they are used, such
// as the manual media-key switch-off and the migration mark, and leaves out others that loading
// does read, such as the pinned and hidden applications.
SettingsKeyTable controllerTable() {
    return {"controller/SettingsKeys.h",
            {entry(applicationOutputDeviceUIDs), entry(independentOutputMuted), entry(hasCompletedPermissionIntroduction),
             entry(softwareVolume), entry(highFidelityBypassEnabled), entry(maximumVolumeEnabled),
             entry(volumeBoostEnabled), entry(volumeBoostGain), entry(maximumVolume),
             entry(deviceSwitchProtectionEnabled), entry(suddenChangeProtectionEnabled),
             entry(lifecycleTransitionEnabled), entry(startupFadeInEnabled), entry(nightModeEnabled),
             entry(channelBalance), entry(monoOutputEnabled), entry(swapChannelsEnabled),
             entry(outputArrivalBehavior), entry(automaticDeviceSwitchEnabled), entry(preferredOutputDeviceUID),
             entry(hideInactiveOnlyAfterExit), entry(defaultApplicationVolume), entry(muteNewApplications), entry(applicationCustomOrder),
             entry(applicationSortMode), entry(excludedHotKeyOutputDeviceUIDs), entry(volumeBeforeMute), entry(websiteMediaKeysManuallyDisabled),
             entry(knownOutputDeviceUIDs), entry(outputDisconnectBehavior), entry(defaultOutputSelectionMigrated)}};
}

}  // namespace tessaly::keys
