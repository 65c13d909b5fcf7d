// The settings file as the app meets it at start: read by the file store (an unreadable file is
// kept aside and the app starts empty), then every reader of a stored setting run over what was
// loaded, the store's own save timer fired, and finally the whole domain saved and read again by
// a new store, which must load the same values.

#include "FuzzSupport.h"

#include "controller/applications/StoredApplicationSettings.h"

#include "foundation/l10n/AppLanguage.h"
#include "foundation/settings/JsonFileSettingsStore.h"
#include "foundation/l10n/L10n.h"
#include "foundation/concurrency/Scheduler.h"
#include "foundation/settings/SettingsCoding.h"
#include "model/SettingsKeys.h"
#include "model/applications/ApplicationActivityTracker.h"
#include "model/applications/InactiveApplicationTimeout.h"
#include "model/applications/OutputApplicationOrderStore.h"
#include "model/configuration/GroupedSettingsMigration.h"
#include "model/devicememory/DeviceAudioProfile.h"
#include "model/devicememory/DeviceSettingsMemoryStore.h"
#include "model/devicememory/DeviceSettingsSnapshot.h"
#include "model/devicememory/LegacyDeviceMemoryMigration.h"
#include "model/routing/DeviceSwitchVolumePolicy.h"
#include "model/routing/OutputDeviceVisibilityStore.h"
#include "model/routing/OutputReconnectRecovery.h"
#include "model/routing/TemporaryOutputRoutePolicy.h"
#include "model/tone/ToneEqualizerStore.h"
#include "telemetry/analytics/AnalyticsDeliveryPolicy.h"
#include "telemetry/analytics/AnalyticsEnvelope.h"
#include "telemetry/analytics/AppAnalyticsClient.h"
#include "telemetry/SettingsKeys.h"
#include "telemetry/updates/SoftwareUpdateController.h"
#include "telemetry/TelemetryEndpoints.h"
#include "telemetry/updates/WebsiteChannelPolicy.h"

#include <filesystem>
#include <fstream>

using namespace tessaly;

namespace {

namespace fs = std::filesystem;

// Helpers grouped under their owners, as discovery finds them; bundle identifiers come from
// desktop entries and file names, so they need not be UTF-8.
const AudioApplicationDiscovery::OwnershipAliases kAliases{
    {"org.example.Player.Helper", "org.example.Player"},
    {"org.example.Browser.Renderer", "org.example.Browser"},
    {"helper.id", "owner\xff.id"},
};

// A stored per-output entry is looked up by its UID, so only input that uses one of these texts as
// a key takes the readers past the "nothing stored" case.
const char* const kOutputs[] = {"speakers", "headset", "bluetooth:001122aabbcc"};

// The stored domain as text, for comparing two loads (NaN included).
std::string domainText(const SettingsStore& store) {
    // Compact text on one line. Ill-formed UTF-8 is replaced by U+FFFD, since the default handler
    // would throw on strings the settings file may hold.
    return SettingsCoding::encode(store.snapshot()).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Most results are dropped on purpose: the point is that each reader copes with whatever was
// loaded. The order matters, because the migrations are given the store to write to, so the
// readers after them meet what the migrations left, not the raw input.
void runEveryReader(SettingsStore& store, Scheduler& scheduler) {
    ToneEqualizerStore equalizer(store);
    // Taken before any migration and handed to the capture below, so that the tone and the store
    // it is captured with belong to the same state.
    const ToneEqualizerConfiguration tone = equalizer.snapshot();
    DeviceSettingsMemoryDecodeCache cache;
    DeviceSettingsMemoryStore::load(store, cache);
    DeviceSettingsSnapshot::capture(store, tone);
    DeviceAudioProfileStore::read(store, keys::deviceMemoryResetBaselines);
    DeviceAudioProfileStore::readForUpdate(store, keys::deviceAudioProfiles);
    LegacyDeviceMemoryMigration::run(store);
    AudioApplicationDiscovery::migrateGroupedApplicationSettings(store, kAliases);
    equalizer.migrateAssignments(kAliases);

    OutputReconnectRecovery recovery(store);
    OutputDeviceVisibilityStore visibility(&store);
    TemporaryOutputRoutePolicy::restorationUID(store);
    for (const char* uid : kOutputs) {
        OutputApplicationOrderStore::mode(uid, ApplicationSortMode::name, store);
        OutputApplicationOrderStore::order(uid, {}, store);
    }
    ApplicationOutputFeaturePolicy::initialEnabled(store);
    DeviceSwitchVolumePolicy::storedDefault(store);
    selectedInactiveApplicationTimeout(store);
    ApplicationActivityTracker activity(&store, 1'000'000);
    StoredApplicationSettings::knownNames(store);
    StoredApplicationSettings::muted(store);
    // Both comparisons are false for NaN, so this check rejects it as well as a volume such as
    // 1.5; 0 and 1 themselves pass.
    for (const auto& [bundleID, volume] : StoredApplicationSettings::volumes(store)) {
        fuzz::expect(volume >= 0 && volume <= 1, "a remembered application volume lies within 0...1", bundleID);
    }
    const DeviceAudioProfiles profiles = StoredApplicationSettings::loadDeviceProfiles(store, keys::deviceAudioProfiles);
    for (const char* uid : kOutputs) {
        const DeviceAudioProfile* profile = StoredApplicationSettings::deviceProfile(profiles, uid);
        if (!profile) continue;
        for (const auto& [bundleID, volume] : profile->applicationVolumes) {
            // The profile's raw number may be anything. What has to hold is the answer of
            // profileVolume(), which is either nothing or a gain within 0...1.
            const std::optional<float> remembered = StoredApplicationSettings::profileVolume(profile, bundleID);
            fuzz::expect(!remembered || (*remembered >= 0 && *remembered <= 1),
                         "a profile's application volume is used within 0...1", bundleID);
        }
    }

    AppLanguagePreference::selected(store);
    L10n::preferredLanguages(store);
    AnalyticsDeliveryPolicy::restore(readOptional(store, keys::analyticsOutbox));
    AppAnalyticsClient::installationID(store, true);
    TelemetryEndpoints::collectorSendURL(store);
    TelemetryEndpoints::downloadHost(store);
    // A fixed version keeps a run dependent on the input alone, so that a kept input gives the
    // same result again.
    BundleInfo bundle;
    bundle.shortVersion = "1.4.2";
    bundle.build = "30";
    analyticsLanguage(store, bundle);
    WebsiteChannelPolicy::initialSource(std::nullopt, store);
    // The request function hands back an empty handle and drops its completion, so nothing reaches
    // the network. Like the other objects made here, the controller is gone when this function
    // returns, before the caller moves the scheduler's time.
    SoftwareUpdateController updates(store, "website", SoftwareUpdateController::installedIdentity(bundle), scheduler,
                                     [](auto) { return HttpRequestHandle(); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The folder is emptied for each input, so neither the settings file nor a file set aside by
    // the previous input can influence this one.
    const fs::path file = fuzz::scratchFolder("config") / "settings.json";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);

    // Time stands still until advance() is called, so the save timer fires at one known point and
    // not in the middle of a reader.
    ManualScheduler scheduler;
    std::string saved;
    {
        // This store lives in its own block so that it is destroyed before the second one opens
        // the same file.
        JsonFileSettingsStore store(file, scheduler);
        // Exactly one of the two must hold: either the file was moved aside and its old path is
        // empty, or nothing was set aside and the file is still in place.
        fuzz::expect(store.setAsideFile().has_value() != fs::exists(file), "an unreadable file is kept aside");
        runEveryReader(store, scheduler);
        scheduler.advance(std::chrono::seconds(1));  // the save timer

        // Putting the store's own snapshot back passes the whole domain through the write path,
        // not just the keys a reader happened to change. The flush then saves without waiting for
        // the timer, and the text to compare is taken last.
        store.replaceAll(store.snapshot());
        store.flush();
        saved = domainText(store);
    }
    JsonFileSettingsStore reread(file, scheduler);
    fuzz::expect(!reread.setAsideFile(), "a saved settings file is readable");
    fuzz::expect(domainText(reread) == saved, "a saved settings file loads the same values", saved);
    return 0;
}
