#pragma once

#include "foundation/settings/SettingsKey.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The settings keys of the model layer. Keys the configuration export carries are marked portable.
namespace tessaly::keys {

// The global equaliser configuration as JSON text.
inline const SettingsKey<std::string> toneEqualizerConfiguration{"toneEqualizerConfiguration", {}, nullptr, true};

// Applications: per-application values keyed by bundle identifier, the names last seen, the
// pinned and hidden lists, when each application was last silent and which ever played.
inline const SettingsKey<SettingsValue::Dictionary> applicationVolumes{"applicationVolumes"};
inline const SettingsKey<SettingsValue::Dictionary> applicationMuted{"applicationMuted"};
inline const SettingsKey<std::map<std::string, std::string>> knownAudioApplicationNames{"knownAudioApplicationNames"};
inline const SettingsKey<std::vector<std::string>> pinnedApplications{"pinnedApplications", {}, nullptr, true};
inline const SettingsKey<std::vector<std::string>> hiddenApplications{"hiddenApplications", {}, nullptr, true};
inline const SettingsKey<std::vector<std::string>> applicationSignalObservedBundleIDs{"applicationSignalObservedBundleIDs"};
inline const SettingsKey<SettingsValue::Dictionary> applicationInactiveSince{"applicationInactiveSince"};
// Seconds an application may stay silent before the panel hides it; 0 is at once.
inline constexpr SettingsKey<std::int64_t> inactiveApplicationTimeout{"inactiveApplicationTimeout", 0, nullptr, true};

// Per-output application order: sort mode and custom order under each output's device key.
inline const SettingsKey<std::map<std::string, std::string>> outputApplicationSortModes{"outputApplicationSortModes"};
inline const SettingsKey<SettingsValue::Dictionary> outputApplicationOrders{"outputApplicationOrders"};
// Per-application output routing; on unless it holds false.
inline constexpr SettingsKey<bool> applicationOutputEnabled{"applicationOutputEnabled", true};

// Outputs: the volume a new output starts at, each output's last volume, the outputs hidden from
// the picker, a reconnect still to be carried out, and the output history the virtual driver keeps
// (newest first; the middle one is only read).
inline constexpr SettingsKey<float> defaultDeviceVolume{"defaultDeviceVolume", 1.0f, nullptr, true};
inline const SettingsKey<SettingsValue::Dictionary> deviceVolumes{"deviceVolumes"};
inline const SettingsKey<std::map<std::string, std::string>> hiddenOutputDeviceNames{"hiddenOutputDeviceNames"};
inline const SettingsKey<Bytes> pendingOutputReconnect{"pendingOutputReconnect"};
inline const SettingsKey<std::string> historyCurrentUID{"audioDriverKitHistoryCurrentUID"};
inline const SettingsKey<std::string> historyPhysicalUID{"audioDriverKitPhysicalOutputUID"};
inline const SettingsKey<std::string> historyPreviousUID{"audioDriverKitHistoryPreviousUID"};

// Device memory: the profiles (JSON data), the baselines a reset returns to, the per-device settings
// memory, its switches, and the one-time split of the combined records of earlier versions.
inline const SettingsKey<Bytes> deviceAudioProfiles{"deviceAudioProfiles"};
inline const SettingsKey<Bytes> deviceMemoryResetBaselines{"deviceMemoryResetBaselines"};
inline const SettingsKey<Bytes> audioSettingsMemoryState{"audioSettingsMemoryState"};
inline constexpr SettingsKey<bool> deviceMemoryMasterEnabled{"deviceMemoryMasterEnabled", false, nullptr, true};
inline constexpr SettingsKey<bool> audioSettingsMemoryEnabled{"audioSettingsMemoryEnabled", false, nullptr, true};
inline constexpr SettingsKey<bool> deviceMemorySplitMigrated{"deviceMemorySplitMigrated", false};
// Every output that has been given a start volume, sorted ascending.
inline const SettingsKey<std::vector<std::string>> knownOutputDeviceUIDs{"knownOutputDeviceUIDs"};
// Outputs an earlier version switched the memory on or off for, one by one (only imported now).
inline const SettingsKey<std::vector<std::string>> deviceMemoryEnabledUIDs{"deviceMemoryEnabledUIDs", {}, nullptr, true};
inline const SettingsKey<std::vector<std::string>> deviceMemoryDisabledUIDs{"deviceMemoryDisabledUIDs", {}, nullptr, true};
// The name and the connection class ("builtIn", "wired", "bluetooth", "other") of every output
// ever listed, by UID (names of paired Bluetooth devices by device key). Never pruned.
inline const SettingsKey<SettingsValue::Dictionary> deviceMemoryKnownNames{"deviceMemoryKnownNames"};
inline const SettingsKey<SettingsValue::Dictionary> deviceMemoryConnectionKinds{"deviceMemoryConnectionKinds"};
inline const SettingsKey<Bytes> deviceMemorySplitBackup{"deviceMemorySplitBackup"};

// Lifetime health counters, never reset.
inline constexpr SettingsKey<std::int64_t> healthLaunchCount{"health.launchCount"};
inline constexpr SettingsKey<std::int64_t> healthCallbackStallCount{"health.callbackStallCount"};
inline constexpr SettingsKey<std::int64_t> healthRecoveryAttemptCount{"health.recoveryAttemptCount"};
inline constexpr SettingsKey<std::int64_t> healthRecoverySuccessCount{"health.recoverySuccessCount"};
inline constexpr SettingsKey<std::int64_t> healthBridgeStartupFailureCount{"health.bridgeStartupFailureCount"};
inline constexpr SettingsKey<std::int64_t> healthMetricPayloadCount{"health.metricPayloadCount"};
inline constexpr SettingsKey<std::int64_t> healthCrashDiagnosticCount{"health.crashDiagnosticCount"};
inline constexpr SettingsKey<std::int64_t> healthHangDiagnosticCount{"health.hangDiagnosticCount"};
inline constexpr SettingsKey<std::int64_t> healthCpuExceptionDiagnosticCount{"health.cpuExceptionDiagnosticCount"};
inline constexpr SettingsKey<std::int64_t> healthDiskWriteExceptionDiagnosticCount{"health.diskWriteExceptionDiagnosticCount"};

inline SettingsKeyTable modelTable() {
    return {"model/SettingsKeys.h",
            {entry(toneEqualizerConfiguration), entry(applicationVolumes), entry(applicationMuted),
             entry(knownAudioApplicationNames), entry(pinnedApplications), entry(hiddenApplications),
             entry(applicationSignalObservedBundleIDs), entry(applicationInactiveSince),
             entry(inactiveApplicationTimeout), entry(outputApplicationSortModes), entry(outputApplicationOrders),
             entry(applicationOutputEnabled), entry(defaultDeviceVolume), entry(deviceVolumes),
             entry(hiddenOutputDeviceNames), entry(pendingOutputReconnect), entry(historyCurrentUID),
             entry(historyPhysicalUID), entry(historyPreviousUID), entry(deviceAudioProfiles),
             entry(deviceMemoryResetBaselines), entry(audioSettingsMemoryState), entry(deviceMemoryMasterEnabled),
             entry(audioSettingsMemoryEnabled), entry(deviceMemorySplitMigrated), entry(deviceMemorySplitBackup),
             entry(knownOutputDeviceUIDs), entry(deviceMemoryEnabledUIDs), entry(deviceMemoryDisabledUIDs),
             entry(deviceMemoryKnownNames), entry(deviceMemoryConnectionKinds),
             entry(healthLaunchCount), entry(healthCallbackStallCount), entry(healthRecoveryAttemptCount),
             entry(healthRecoverySuccessCount), entry(healthBridgeStartupFailureCount), entry(healthMetricPayloadCount),
             entry(healthCrashDiagnosticCount), entry(healthHangDiagnosticCount),
             entry(healthCpuExceptionDiagnosticCount), entry(healthDiskWriteExceptionDiagnosticCount)}};
}

}  // namespace tessaly::keys
