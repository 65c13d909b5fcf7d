#pragma once

#include "controller/components/applications/ApplicationListControls.h"
#include "controller/components/memory/DeviceMemory.h"
#include "controller/components/PublishedValue.h"

#include "foundation/KeyedListDiff.h"
#include "foundation/Lifetime.h"
#include "foundation/concurrency/Executor.h"
#include "foundation/concurrency/Scheduler.h"
#include "handoff/core/restart/RestartAudioSnapshot.h"
#include "model/applications/ApplicationActivityTracker.h"
#include "model/applications/ApplicationSortMode.h"
#include "model/applications/AudioApplication.h"
#include "model/applications/InactiveApplicationTimeout.h"
#include "model/applications/KnownAudioApplication.h"
#include "model/devicememory/DeviceAudioProfile.h"
#include "model/discovery/AudioApplicationHostIconCache.h"
#include "model/discovery/AudioApplicationProcessGroup.h"
#include "platform/audio/AudioHardware.h"

#include <QLocale>
#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaly {

class AppAnalytics;
class ApplicationRouteReadings;
class OutputState;
struct ControllerSettings;
struct DeviceSettingsSnapshot;
class ProcessInformation;
class SettingsStore;
class Workspace;

// The application list: the rows the panel shows, the catalogue of applications seen before, what
// the user keeps visible, hidden or pinned, the order (mode and custom order), the first volume and
// mute of new applications, each row's volume and mute as the user sets them, and each row's
// activity. It stores each value the user sets, follows it in the list and sends `settingSet` for
// the controller to remember it with the output's audio settings; a row's volume and mute it saves
// (a slider's once it rests) and sends for the controller to hand to the engine. It runs a
// discovery pass away from the main thread and merges its result into the rows, the catalogue and
// the activity; what the engine and the routes make of a pass is the controller's.
//
// Published state: a getter and a `...Changed` signal per value, sent when it really changed, and
// `changed()` with those the controls read; `objectWillChange` before every assignment, equal
// values included, except one row's volume or mute changed where it stands, which is sent alone
// (`applicationUpdated`), and the applications heard and those hidden for inactivity, worked out
// again and again and announced only when they changed. Main thread only.
class ApplicationList final : public ApplicationListControls {
    Q_OBJECT

public:
    // What one discovery pass found; `groups` include the running browsers.
    struct DiscoveryResult {
        std::vector<AudioApplicationProcessGroup> groups;
        std::vector<std::uint32_t> bypassProcessObjectIDs;
        bool hasRunningOutput = false;
    };

    struct Services {
        SettingsStore& settings;
        AudioHardware& hardware;
        const ProcessInformation& processes;
        const Workspace& workspace;
        Scheduler& scheduler;
        Executor& mainThread;
        Executor& background;
        QLocale locale;
        // The current output (the one a discovery pass asks about whether it plays), and the
        // master switch of the user's control actions: off, a row's volume, mute and place stay.
        const OutputState& outputs;
        // A pass's result on the main thread, with the output it was asked about.
        std::function<void(std::uint32_t output, DiscoveryResult result)> discovered;
        // Whether each output remembers its audio settings, and whose are live.
        const DeviceMemory& memory;
        // The output an application plays on when it does not follow the current output, and the
        // output whose remembered settings hold its volume and, unless it plays on another listed
        // output, its place in the order.
        const ApplicationRouteReadings& routes;
        // Where the user's volume and mute changes are counted.
        AppAnalytics& analytics;
    };

    explicit ApplicationList(Services services, QObject* parent = nullptr);
    ~ApplicationList() override;

    const std::vector<AudioApplication>& audioApplications() const override { return audioApplications_; }
    const std::vector<KnownAudioApplication>& knownAudioApplications() const override { return knownAudioApplications_; }
    const std::set<std::string>& pinnedApplicationBundleIDs() const override { return pinnedApplicationBundleIDs_; }
    const std::set<std::string>& signalObservedApplicationBundleIDs() const override { return signalObservedApplicationBundleIDs_; }
    const std::set<std::string>& automaticallyHiddenApplicationBundleIDs() const override { return automaticallyHiddenApplicationBundleIDs_; }
    bool hideInactiveOnlyAfterExit() const override { return hideInactiveOnlyAfterExit_; }
    InactiveApplicationTimeout inactiveApplicationTimeout() const override { return inactiveApplicationTimeout_; }
    const std::set<std::string>& hiddenApplicationBundleIDs() const override { return hiddenApplicationBundleIDs_; }
    float defaultApplicationVolume() const override { return defaultApplicationVolume_; }
    bool muteNewApplications() const override { return muteNewApplications_; }
    const std::vector<std::string>& applicationCustomOrder() const { return applicationCustomOrder_; }
    ApplicationSortMode applicationSortMode() const override { return applicationSortMode_; }

    // ---- Rows
    const AudioApplication* find(const std::string& bundleID) const;
    // Replaces the rows (the caller knows they changed).
    void publishApplications(std::vector<AudioApplication> rows);
    // `rows` in the global order: mode, custom order and pins.
    std::vector<AudioApplication> sorted(std::vector<AudioApplication> rows) const;
    // Publishes the rows in the global order when that order differs from the shown one.
    void sortApplications();
    // Runs `change` on a copy of the row; when it reports a change, publishes that row alone
    // (`audioApplicationsUpdated` with one update) or, when `resorts` and the row's new value moves
    // it, the rows in their new order. The row alone is also sent as `applicationUpdated`, with no
    // `objectWillChange`. False when the row is not listed or nothing changed.
    bool changeApplication(const std::string& bundleID, const std::function<bool(AudioApplication&)>& change,
                           bool resorts = true);
    // The catalogue of applications seen before, from `catalog` (the stored names when none),
    // each entry active while its application runs; published when it shows something new.
    void rebuildCatalogue(const std::optional<std::map<std::string, std::string>>& catalog);

    // ---- Processes
    bool isProcessAlive(std::int32_t pid) const;
    // Every running application's identifier, and each row's with a live process.
    std::set<std::string> runningApplicationIDs() const;
    // The listed applications that must quit before they may hide.
    std::set<std::string> runningApplicationIDsRequiringExit() const;

    // ---- What the user sets: each setter publishes the value, stores it, follows it in the list
    // (the order and catalogue for a pin; a discovery pass and the catalogue for a hidden row; a
    // discovery pass and the hiding for the rules of silent applications), then sends `settingSet`.
    void toggleApplicationPinned(const std::string& bundleID) override;
    void setApplicationHidden(const std::string& bundleID, bool hidden) override;
    void setHideInactiveOnlyAfterExit(bool value) override;
    void setInactiveApplicationTimeout(InactiveApplicationTimeout timeout) override;
    void setMuteNewApplications(bool value) override;
    // Clamped to 0...1; false (nothing changed, nothing sent) for a value that is not a number.
    bool setDefaultApplicationVolume(float volume) override;
    // A custom order comes into being only by a reorder: false for `custom` while another mode
    // holds. Another mode forgets the custom order.
    bool setSortMode(ApplicationSortMode mode);
    // Publishes and stores the mode and order together (an output's order becoming the global one).
    void adoptOrder(ApplicationSortMode mode, const std::vector<std::string>& order);
    // The stored pins and hidden applications taken again after a migration rewrote them.
    void reloadVisibility();
    // A row's volume and mute: the row alone is published (in its new place when the order follows
    // volumes), the rows are saved (a volume's 0.15 s after the last move, a mute's at once), then
    // `applicationGainChanged` is sent.
    void setApplicationVolume(const std::string& bundleID, float volume) override;
    void toggleApplicationMute(const std::string& bundleID) override;
    void muteAndHideApplication(const std::string& bundleID) override;

    // ---- The save of every row's volume and mute
    // Writes them (after the entries of `restoring`) and sends `applicationSettingsSaved`; a
    // pending save is superseded.
    void saveApplicationSettings(const std::map<std::string, RestartAudioSnapshot::Application>& restoring = {});
    // A slider's save that still waits, made now.
    void savePendingApplicationSettings();
    bool applicationSettingsSavePending() const { return settingsSaveTask_.isActive(); }

    // ---- Each output's order (the global one for none): stored per output, or in its remembered
    // audio settings while that memory is on.
    ApplicationSortMode outputApplicationSortMode(const std::optional<std::string>& uid) const override;
    std::vector<std::string> outputApplicationOrder(const std::optional<std::string>& uid) const override;
    std::vector<AudioApplication> sortedApplications(std::vector<AudioApplication> applications,
                                                     const std::optional<std::string>& outputUID) const override;
    // Stores an output's order; it becomes the global one when the output is current or its
    // settings are the live ones.
    void saveOutputApplicationOrder(const std::string& uid, ApplicationSortMode mode, const std::vector<std::string>& order);
    // The user's choices of order: stored, the rows sorted again, and `settingSet` sent for a new
    // global order.
    void setApplicationSortMode(ApplicationSortMode mode) override;
    void setOutputApplicationSortMode(ApplicationSortMode mode, const std::optional<std::string>& uid) override;
    bool reorderApplication(const std::string& bundleID, const std::string& anchor, bool after,
                            const std::vector<std::string>& visibleOrder) override;

    // The stored values taken without storing them again: silently at construction, announced when
    // an import reloads them.
    void adopt(const ControllerSettings& stored, bool announce);
    // A remembered output's values, published; the snapshot has written them to the settings.
    void show(const DeviceSettingsSnapshot& snapshot);

    // ---- Activity
    ApplicationActivityTracker& activity() { return activity_; }
    // The engine's latest signal times per application, and the applications heard so far published.
    void observeSignals(const std::map<std::string, std::uint64_t>& signals);
    // Publishes the applications inactive past the timeout (with hideInactiveOnlyAfterExit, only
    // those that have quit).
    void recomputeAutomaticallyHidden();

    // ---- Discovery
    // Asks for a pass: one runs at a time, and requests made meanwhile collapse into one more pass
    // after it.
    void discover();
    bool discoveryRunning() const { return discoveryTask_.isActive(); }
    // Drops a pass under way (its answer is ignored) and a pending request.
    void cancelDiscovery();
    // Merges a pass's groups (the running browsers among them) into the list: each row's volume
    // (its owning output's remembered one while device memory is on, else the row's, else the
    // stored one), mute and name, the first volume and mute of an application met for the first
    // time since launch, the rows kept for paused and quit applications, the output each row's
    // volume was taken from (`volumeOwners`, kept up to date), and the activity from the engine's
    // `signals`. `aliases`: helper identifiers and the applications that own them. A list that
    // shows something different is published, catalogued and saved: true then.
    bool mergeDiscovery(const std::vector<AudioApplicationProcessGroup>& groups,
                        const std::map<std::string, std::string>& aliases,
                        const std::map<std::string, std::uint64_t>& signals,
                        std::map<std::string, std::string>& volumeOwners);
    // Gives every row whose owning output changed since `volumeOwners` recorded it the volume
    // that output remembers for it (while device memory is on), `unrememberedVolume` when it
    // remembers none, and records the new owners.
    void followVolumeOwners(std::map<std::string, std::string>& volumeOwners, float unrememberedVolume);
    AudioApplicationHostIconCache& hostIcons() { return hostIconCache_; }

Q_SIGNALS:
    void objectWillChange();
    // One of the user's setters above stored its value.
    void settingSet();
    // The user changed a row's volume or mute (saved as above): the engine is to take that row's
    // gain.
    void applicationGainChanged(const std::string& bundleID);
    // The rows' volumes and mutes were stored: the device profiles are to record them, with
    // `restoredVolumes` for applications a restart brings back.
    void applicationSettingsSaved(const std::map<std::string, float>& restoredVolumes);
    // The rows were replaced as a whole (a discovery pass, a new order).
    void audioApplicationsChanged(const std::vector<AudioApplication>& value);
    // What changed in the rows, keyed by bundle ID (see diffKeyedLists): sent after every change of
    // the rows, the whole-list ones included, so that a view can follow row by row. Absent for a
    // replacement whose rows repeat a key; `audioApplicationsChanged` then stands alone.
    void audioApplicationsUpdated(const std::vector<ListChange>& changes);
    void knownAudioApplicationsChanged(const std::vector<KnownAudioApplication>& value);
    void pinnedApplicationBundleIDsChanged(const std::set<std::string>& value);
    void signalObservedApplicationBundleIDsChanged(const std::set<std::string>& value);
    void automaticallyHiddenApplicationBundleIDsChanged(const std::set<std::string>& value);
    void hideInactiveOnlyAfterExitChanged(bool value);
    void inactiveApplicationTimeoutChanged(InactiveApplicationTimeout value);
    void hiddenApplicationBundleIDsChanged(const std::set<std::string>& value);
    void defaultApplicationVolumeChanged(float value);
    void muteNewApplicationsChanged(bool value);
    void applicationCustomOrderChanged(const std::vector<std::string>& value);
    void applicationSortModeChanged(ApplicationSortMode value);

private:
    // A row's volume or mute changed: its save (debounced for a slider, at once for a mute), then its
    // gain.
    void announceLevelChange(const std::string& bundleID, bool debouncedSave);
    template <typename T, typename Signal>
    void publish(T& field, T value, Signal changed) {
        publishValue(*this, field, std::move(value), changed);
    }
    // An output's sort mode and custom order, from one read of what is stored.
    struct OutputOrdering {
        ApplicationSortMode mode;
        std::vector<std::string> order;
    };
    OutputOrdering outputOrdering(const std::optional<std::string>& uid) const;
    void finishDiscovery(std::uint64_t task, std::uint32_t output, DiscoveryResult result);
    // `groups` with a group for every running browser, playing or not.
    std::vector<AudioApplicationProcessGroup> includingRunningBrowsers(std::vector<AudioApplicationProcessGroup> groups) const;
    // What followVolumeOwners does to `rows`, with the profiles already read: true when a volume
    // changed.
    bool takeOwnersVolumes(std::vector<AudioApplication>& rows, std::map<std::string, std::string>& volumeOwners,
                           const DeviceAudioProfiles& profiles, float unrememberedVolume) const;
    void scheduleApplicationSettingsSave();
    void publishCatalogue(std::vector<KnownAudioApplication> entries);
    void storeVisibility();

    Services services_;
    std::vector<AudioApplication> audioApplications_;
    std::vector<KnownAudioApplication> knownAudioApplications_;
    std::set<std::string> pinnedApplicationBundleIDs_;
    std::set<std::string> signalObservedApplicationBundleIDs_;
    std::set<std::string> automaticallyHiddenApplicationBundleIDs_;
    bool hideInactiveOnlyAfterExit_ = true;
    InactiveApplicationTimeout inactiveApplicationTimeout_ = InactiveApplicationTimeout::immediately;
    std::set<std::string> hiddenApplicationBundleIDs_;
    float defaultApplicationVolume_ = 1;
    bool muteNewApplications_ = false;
    std::vector<std::string> applicationCustomOrder_;
    ApplicationSortMode applicationSortMode_ = ApplicationSortMode::name;

    ApplicationActivityTracker activity_;
    AudioApplicationHostIconCache hostIconCache_;
    TaskSlot discoveryTask_;
    bool discoveryPending_ = false;
    TaskSlot settingsSaveTask_;
    // Applications met since launch (an application that quits is forgotten), and when the list
    // began to observe activity.
    std::set<std::string> applicationsSeenThisSession_;
    MonotonicTime activityObservationStartedAt_;

    // Last: destroyed first, so no pass's answer reaches a half-destroyed list.
    Lifetime lifetime_;
};

}  // namespace tessaly
