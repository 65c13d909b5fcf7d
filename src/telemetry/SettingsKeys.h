#pragma once

#include "foundation/Clock.h"
#include "foundation/SettingsKey.h"

#include <map>
#include <string>

// The settings keys of the telemetry layer: consent, usage statistics, review prompt, updates.
namespace tessaly::keys {

// The answer to the combined usage-statistics and crash-report question.
inline constexpr SettingsKey<bool> telemetryConsent{"telemetry.combined.consent.v1", false};
inline constexpr SettingsKey<bool> telemetryAnswered{"telemetry.combined.answered.v1", false};
inline constexpr SettingsKey<bool> crashAwaitingChoice{"telemetry.crash.awaitingChoice.v1", false};
inline constexpr SettingsKey<bool> discardCrashReports{"telemetry.crash.discardReports.v1", false};
// When each first-open style event was last sent: event name + ":" + day -> marker.
inline const SettingsKey<std::map<std::string, std::string>> firebaseLedger{"telemetry.firebase.ledger.v1"};

// Every address telemetry may reach is a setting whose default is a placeholder under the project's
// own control (the reserved ".invalid" domain never resolves).
inline const SettingsKey<std::string> collectorOrigin{"telemetry.collectorOrigin.v1", "https://stats.tessaly.invalid"};
inline const SettingsKey<std::string> downloadHost{"softwareUpdates.downloadHost.v1", "downloads.tessaly.invalid"};

// Usage statistics: the envelopes not yet delivered, the installation's identifier, whether a
// launch was ever observed, and the once-ever and once-per-day admissions
// ("analytics.once.<event>", "analytics.daily.<event>.<feature>").
inline const SettingsKey<Bytes> analyticsOutbox{"analytics.outbox.v1"};
inline const SettingsKey<std::string> analyticsInstallation{"analytics.history.installation.v1"};
inline constexpr SettingsKey<bool> analyticsObservedLaunch{"analytics.observedLaunch", false};
inline const SettingsKeyFamily<std::string> analyticsOnce{"analytics.once."};
inline const SettingsKeyFamily<std::string> analyticsDaily{"analytics.daily."};
// Switches of an earlier statistics design, removed at start.
inline constexpr SettingsKey<bool> legacyAnalyticsEnabled{"analytics.enabled.v1", false};
inline constexpr SettingsKey<bool> legacyAnalyticsHistoryEnabled{"analytics.history.enabled.v1", false};

// The settled campaign tag of this installation.
inline const SettingsKey<std::string> websiteChannelSource{"website.channelSource.v1"};

// The review prompt's dates and flags; the legacy list of active days seeds the first launch.
inline const SettingsKey<WallTime> reviewFirstLaunchAt{"reviewPrompt.firstLaunchAt"};
inline const SettingsKey<WallTime> reviewLastRequestAt{"reviewPrompt.lastRequestAt"};
inline const SettingsKey<WallTime> lastCrashAt{"reviewPrompt.lastCrashAt"};
inline constexpr SettingsKey<bool> reviewUserInitiated{"reviewPrompt.userInitiatedReview", false};
inline const SettingsKey<SettingsValue::Array> reviewLegacyActiveDays{"reviewPrompt.activeDays"};
// The rating page the settings window opens, so that the project can point it at its own page.
inline const SettingsKey<std::string> reviewPageURL{"reviewPrompt.reviewPageURL.v1"};

// Software updates; the families end in the update channel.
inline constexpr SettingsKey<bool> automaticallyCheckForUpdates{"automaticallyCheckForUpdates", true};
inline const SettingsKeyFamily<WallTime> softwareUpdateLastAttempt{"softwareUpdates.lastAttempt."};
inline const SettingsKeyFamily<Bytes> softwareUpdateAvailable{"softwareUpdates.available."};
inline const SettingsKeyFamily<std::string> softwareUpdateDismissed{"softwareUpdates.dismissed."};

inline SettingsKeyTable telemetryTable() {
    return {"telemetry/SettingsKeys.h",
            {entry(telemetryConsent), entry(telemetryAnswered), entry(crashAwaitingChoice), entry(discardCrashReports),
             entry(firebaseLedger), entry(collectorOrigin), entry(downloadHost), entry(analyticsOutbox),
             entry(analyticsInstallation), entry(analyticsObservedLaunch), entry(analyticsOnce), entry(analyticsDaily),
             entry(legacyAnalyticsEnabled), entry(legacyAnalyticsHistoryEnabled), entry(websiteChannelSource),
             entry(reviewFirstLaunchAt), entry(reviewLastRequestAt), entry(lastCrashAt), entry(reviewUserInitiated),
             entry(reviewLegacyActiveDays), entry(reviewPageURL), entry(automaticallyCheckForUpdates),
             entry(softwareUpdateLastAttempt), entry(softwareUpdateAvailable), entry(softwareUpdateDismissed)}};
}

}  // namespace tessaly::keys
