/*
 * Keeps the rows of the application list, the catalogue of known applications and the user's rules
 * for both, and publishes their changes. A rule's setter publishes its field, stores it, and then
 * lets the list follow by sorting, recomputing the automatically hidden set, running discover() or
 * rebuilding the catalogue; these steps read the fields, so they come after the publishing.
 * Changes to one row's volume or mute go through changeApplication and are then saved, at once or
 * after a delay. Orders exist globally and per output, and saveOutputApplicationOrder keeps the
 * copies in step.
 */
#include "controller/components/applications/ApplicationList.h"

#include "controller/components/applications/ApplicationRouteReadings.h"
#include "controller/components/outputs/OutputState.h"

#include "controller/ControllerSettings.h"
#include "controller/SettingsKeys.h"
#include "controller/applications/ApplicationOrdering.h"
#include "controller/applications/StoredApplicationSettings.h"
#include "foundation/l10n/L10n.h"
#include "foundation/settings/SettingsStore.h"
#include "model/SettingsKeys.h"
#include "model/devicememory/DeviceSettingsSnapshot.h"
#include "model/applications/ActiveApplicationRows.h"
#include "model/applications/AudioApplicationExitPolicy.h"
#include "model/applications/AudioApplicationSortPolicy.h"
#include "model/applications/OutputApplicationOrderStore.h"
#include "model/devicememory/DeviceSettingsMemoryStore.h"
#include "model/routing/BluetoothAudioPolicy.h"
#include "model/discovery/AudioApplicationDiscovery.h"
#include "platform/desktop/workspace/Workspace.h"
#include "platform/processes/ProcessInformation.h"
#include "telemetry/core/AppAnalytics.h"

#include <algorithm>
#include <cmath>

namespace tessaly {
namespace {

// A slider's save waits this long after its last move.
constexpr Duration applicationSettingsSaveDelay = std::chrono::milliseconds(150);

// A set iterates in ascending order, so equal sets are stored as equal lists whatever order the
// user picked them in.
std::vector<std::string> sortedList(const std::set<std::string>& values) { return {values.begin(), values.end()}; }

// Compares bundle IDs alone: a row whose volume or mute differs still counts as being in the same
// place. Lists of different length are never the same order.
bool sameOrder(const std::vector<AudioApplication>& a, const std::vector<AudioApplication>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const AudioApplication& x, const AudioApplication& y) { return x.bundleID() == y.bundleID(); });
}

// Position counts too, so a pin that only moves an entry makes the catalogue differ.
bool sameCatalogue(const std::vector<KnownAudioApplication>& a, const std::vector<KnownAudioApplication>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.bundleID == y.bundleID && x.name == y.name && x.isActive == y.isActive && x.icon == y.icon;
    });
}

}  // namespace

// The initialisers read services_, not the parameter, which has been moved from by then. Members
// are initialised in the order of their declaration, so services_ has to be declared before
// activity_, hostIconCache_ and activityObservationStartedAt_.
ApplicationList::ApplicationList(Services services, QObject* parent)
    : ApplicationListControls(parent),
      services_(std::move(services)),
      activity_(&services_.settings, secondsSince1970(services_.scheduler.wallNow())),
      hostIconCache_(services_.scheduler.clock(), services_.processes, services_.workspace, services_.background,
                     services_.mainThread, AudioApplicationHostLookup::standardLookup()),
      activityObservationStartedAt_(services_.scheduler.now()) {
    // Forwards the signals of the values that ApplicationListControls can read to its changed().
    // The sort mode, the custom order and the automatically hidden set are not part of that
    // interface and are not forwarded. A value newly added to the interface needs its line here.
    const auto announce = [this](auto signal) { connect(this, signal, this, &ApplicationListControls::changed); };
    announce(&ApplicationList::audioApplicationsChanged);
    // Needed beside audioApplicationsChanged because a change of a single row sends only this one.
    // A full publish with differences sends both, and so changed() twice.
    announce(&ApplicationList::audioApplicationsUpdated);
    announce(&ApplicationList::knownAudioApplicationsChanged);
    announce(&ApplicationList::pinnedApplicationBundleIDsChanged);
    announce(&ApplicationList::hiddenApplicationBundleIDsChanged);
    announce(&ApplicationList::defaultApplicationVolumeChanged);
    announce(&ApplicationList::muteNewApplicationsChanged);
    announce(&ApplicationList::inactiveApplicationTimeoutChanged);
    announce(&ApplicationList::hideInactiveOnlyAfterExitChanged);
}

ApplicationList::~ApplicationList() = default;

// ---- Rows

const AudioApplication* ApplicationList::find(const std::string& bundleID) const {
    const auto row = std::find_if(audioApplications_.begin(), audioApplications_.end(),
                                  [&](const AudioApplication& application) { return application.bundleID() == bundleID; });
    // The pointer leads into audioApplications_ and is good only until the list is next replaced,
    // for example by a sort or a discovery pass.
    return row != audioApplications_.end() ? &*row : nullptr;
}

// Replaces the whole list. The differences are worked out first, while the old rows are still
// there, with rows matched by bundle ID and compared in full. audioApplicationsChanged goes out
// even for an equal list, so callers that may have nothing new compare beforehand, as
// sortApplications does. audioApplicationsUpdated follows only when there are differences to list.
void ApplicationList::publishApplications(std::vector<AudioApplication> rows) {
    const auto bundleIDOf = [](const AudioApplication& row) { return row.bundleID(); };
    const auto sameRow = [](const AudioApplication& a, const AudioApplication& b) { return a == b; };
    const std::optional<std::vector<ListChange>> changes =
        diffKeyedLists<AudioApplication>(audioApplications_, rows, bundleIDOf, sameRow);
    Q_EMIT objectWillChange();
    audioApplications_ = std::move(rows);
    Q_EMIT audioApplicationsChanged(audioApplications_);
    if (changes && !changes->empty()) Q_EMIT audioApplicationsUpdated(*changes);
}

// Uses the global mode and order, not those of a particular output; sortedApplications does that.
std::vector<AudioApplication> ApplicationList::sorted(std::vector<AudioApplication> rows) const {
    ApplicationOrdering::sort(rows, {applicationSortMode_, applicationCustomOrder_, pinnedApplicationBundleIDs_,
                                     services_.locale});
    return rows;
}

// Call after a change of mode, custom order or pins. The rows themselves stay the same, so an
// unchanged order needs no publishing.
void ApplicationList::sortApplications() {
    std::vector<AudioApplication> rows = sorted(audioApplications_);
    if (!sameOrder(rows, audioApplications_)) publishApplications(std::move(rows));
}

// Applies `change` to one row and publishes the result in the smallest way that fits: the whole
// list if the row moves, else the row alone. Returns false, with nothing sent, for an unknown
// bundle ID or when `change` itself returns false. With `resorts` false the row keeps its place
// even if the order follows the changed value.
bool ApplicationList::changeApplication(const std::string& bundleID,
                                        const std::function<bool(AudioApplication&)>& change, bool resorts) {
    const auto row = std::find_if(audioApplications_.begin(), audioApplications_.end(),
                                  [&](const AudioApplication& application) { return application.bundleID() == bundleID; });
    if (row == audioApplications_.end()) return false;
    // Edited as a copy, so a `change` that returns false leaves the shown row untouched whatever
    // it did before.
    AudioApplication changed = *row;
    if (!change(changed)) return false;
    if (resorts) {
        // Only an order that follows a row's value (not the usual name or custom order) can move it.
        std::vector<AudioApplication> rows = audioApplications_;
        rows[static_cast<std::size_t>(row - audioApplications_.begin())] = changed;
        rows = sorted(std::move(rows));
        if (!sameOrder(rows, audioApplications_)) {
            // Replacing the list invalidates `row`, so the code below must not run after this.
            publishApplications(std::move(rows));
            return true;
        }
    }
    // The row alone changed: it is sent by itself, without the announcement that has every view
    // read the controller again.
    const int index = static_cast<int>(row - audioApplications_.begin());
    *row = std::move(changed);
    // Old and new index are the same because the row stayed in place: the third row is sent as an
    // update from 2 to 2. objectWillChange is left out.
    Q_EMIT audioApplicationsUpdated({ListChange{ListChange::Kind::update, index, index}});
    Q_EMIT applicationUpdated(*row);
    return true;
}

// Sorting comes before the comparison, so callers may pass the entries in any order. Pins take
// part in the sort, which is why a pin change has to end in a rebuild. Observers get
// objectWillChange even when the catalogue turns out equal.
void ApplicationList::publishCatalogue(std::vector<KnownAudioApplication> entries) {
    ApplicationOrdering::sortCatalogue(entries, pinnedApplicationBundleIDs_, services_.locale);
    Q_EMIT objectWillChange();
    if (sameCatalogue(entries, knownAudioApplications_)) return;
    knownAudioApplications_ = std::move(entries);
    Q_EMIT knownAudioApplicationsChanged(knownAudioApplications_);
}

// ---- Processes and the catalogue

bool ApplicationList::isProcessAlive(std::int32_t pid) const {
    // Zero and negative numbers do not name a single process, so they count as not alive without
    // being looked up.
    return pid >= 1 && services_.processes.isAlive(pid);
}

// Joins two sources: the bundle IDs the workspace reports, and the rows that still have a living
// process.
std::set<std::string> ApplicationList::runningApplicationIDs() const {
    std::set<std::string> running;
    for (const RunningApplication& application : services_.workspace.runningApplications()) {
        // An application without a bundle ID cannot be matched to a row or a catalogue entry.
        if (application.bundleID) running.insert(*application.bundleID);
    }
    for (const AudioApplication& row : audioApplications_) {
        // One living process is enough: a row with the processes 0 and 412 is running as long as
        // 412 is alive. This catches rows that the workspace does not list under their bundle ID.
        if (std::any_of(row.pids().begin(), row.pids().end(), [&](std::int32_t pid) { return isProcessAlive(pid); })) {
            running.insert(row.bundleID());
        }
    }
    return running;
}

// Gathers the input for AudioApplicationExitPolicy, which decides. Unlike runningApplicationIDs,
// it passes applications without a bundle ID along too, together with their activation policy.
std::set<std::string> ApplicationList::runningApplicationIDsRequiringExit() const {
    std::vector<AudioApplicationExitPolicy::RunningProcess> processes;
    for (const RunningApplication& application : services_.workspace.runningApplications()) {
        processes.push_back({application.pid, application.bundleID, application.activationPolicy});
    }
    return AudioApplicationExitPolicy::runningIDsRequiringExit(audioApplications_, processes,
                                                               [this](std::int32_t pid) { return isProcessAlive(pid); });
}

// Builds the catalogue anew from the known names, taken from `catalog` or, without one, from the
// settings. An application that has a row but no known name gets no entry. The rows supply the
// active flags and the preferred icons, so run this after the rows have been brought up to date.
void ApplicationList::rebuildCatalogue(const std::optional<std::map<std::string, std::string>>& catalog) {
    const std::map<std::string, std::string> names = catalog ? *catalog : StoredApplicationSettings::knownNames(services_.settings);
    std::set<std::string> active;
    const std::set<std::string> running = runningApplicationIDs();
    for (const AudioApplication& row : audioApplications_) {
        // Active means both listed and running: a running application without a row is not, nor is
        // a row whose processes have all ended.
        if (running.contains(row.bundleID())) active.insert(row.bundleID());
    }
    std::vector<KnownAudioApplication> entries;
    for (const auto& [bundleID, name] : names) {
        // The app keeps itself out of its own catalogue, even if its name was stored.
        if (AudioApplicationDiscovery::isOwnBundleIdentifier(bundleID)) continue;
        KnownAudioApplication entry;
        entry.bundleID = bundleID;
        // A system service's own name wins over the stored one.
        entry.name = AudioApplicationDiscovery::systemServiceName(bundleID).value_or(name);
        entry.isActive = active.contains(bundleID);
        // The icon is taken from the first source that has one: the row, the system service, the
        // application's file, then a general symbol. The file is looked up only when the first two
        // have nothing.
        if (const AudioApplication* row = find(bundleID); row && row->icon()) {
            entry.icon = row->icon();
        } else if (ApplicationIconPtr service = AudioApplicationDiscovery::systemServiceIcon(bundleID)) {
            entry.icon = std::move(service);
        } else if (auto url = AudioApplicationDiscovery::applicationURLForAudioProcess(services_.workspace, bundleID, name,
                                                                                      std::nullopt)) {
            entry.icon = services_.workspace.iconForFile(*url);
        } else {
            entry.icon = ApplicationIcon::symbol("waveform", L10n::text("应用程序"));
        }
        entries.push_back(std::move(entry));
    }
    publishCatalogue(std::move(entries));
}

// ---- What the user sets

void ApplicationList::storeVisibility() {
    // Both lists are written together because hiding an application can change both.
    write(services_.settings, keys::hiddenApplications, sortedList(hiddenApplicationBundleIDs_));
    write(services_.settings, keys::pinnedApplications, sortedList(pinnedApplicationBundleIDs_));
}

void ApplicationList::toggleApplicationPinned(const std::string& bundleID) {
    std::set<std::string> pinned = pinnedApplicationBundleIDs_;
    // erase() returns 0 when the application was not pinned, and then it is pinned instead.
    if (!pinned.erase(bundleID)) pinned.insert(bundleID);
    publish(pinnedApplicationBundleIDs_, std::move(pinned), &ApplicationList::pinnedApplicationBundleIDsChanged);
    write(services_.settings, keys::pinnedApplications, sortedList(pinnedApplicationBundleIDs_));
    // sorted() and publishCatalogue read the pins from the field, so both steps have to follow its
    // publishing.
    sortApplications();
    rebuildCatalogue(std::nullopt);
    Q_EMIT settingSet();
}

void ApplicationList::setApplicationHidden(const std::string& bundleID, bool hidden) {
    std::set<std::string> hiddenIDs = hiddenApplicationBundleIDs_;
    std::set<std::string> pinned = pinnedApplicationBundleIDs_;
    if (hidden) {
        hiddenIDs.insert(bundleID);
        // Keeps the two sets apart: an application hidden here is not pinned as well.
        pinned.erase(bundleID);
    } else {
        hiddenIDs.erase(bundleID);
    }
    publish(hiddenApplicationBundleIDs_, std::move(hiddenIDs), &ApplicationList::hiddenApplicationBundleIDsChanged);
    publish(pinnedApplicationBundleIDs_, std::move(pinned), &ApplicationList::pinnedApplicationBundleIDsChanged);
    storeVisibility();
    // The pass runs once both sets are published and stored, so it works with the new ones. The
    // catalogue comes after it because its active flags and icons are read from the rows.
    discover();
    rebuildCatalogue(std::nullopt);
    Q_EMIT settingSet();
}

void ApplicationList::setHideInactiveOnlyAfterExit(bool value) {
    publish(hideInactiveOnlyAfterExit_, value, &ApplicationList::hideInactiveOnlyAfterExitChanged);
    write(services_.settings, keys::hideInactiveOnlyAfterExit, value);
    // The hidden set depends on this rule and is brought up to date before the discovery pass that
    // follows.
    recomputeAutomaticallyHidden();
    discover();
    Q_EMIT settingSet();
}

void ApplicationList::setInactiveApplicationTimeout(InactiveApplicationTimeout timeout) {
    publish(inactiveApplicationTimeout_, timeout, &ApplicationList::inactiveApplicationTimeoutChanged);
    // The enum's number is stored, so changing the number of an existing choice would change the
    // meaning of settings already saved.
    write(services_.settings, keys::inactiveApplicationTimeout, static_cast<std::int64_t>(timeout));
    recomputeAutomaticallyHidden();
    discover();
    Q_EMIT settingSet();
}

// Rows already in the list keep their mute, so neither a discovery pass nor a sort follows.
void ApplicationList::setMuteNewApplications(bool value) {
    publish(muteNewApplications_, value, &ApplicationList::muteNewApplicationsChanged);
    write(services_.settings, keys::muteNewApplications, value);
    Q_EMIT settingSet();
}

bool ApplicationList::setDefaultApplicationVolume(float volume) {
    // Infinities are turned away like a NaN rather than clamped: 1.4 is stored as 1, but infinity
    // returns false and leaves the default as it was.
    if (!std::isfinite(volume)) return false;
    publish(defaultApplicationVolume_, std::clamp(volume, 0.0f, 1.0f), &ApplicationList::defaultApplicationVolumeChanged);
    write(services_.settings, keys::defaultApplicationVolume, defaultApplicationVolume_);
    Q_EMIT settingSet();
    return true;
}

// ---- Each row's volume and mute

void ApplicationList::setApplicationVolume(const std::string& bundleID, float volume) {
    if (!services_.outputs.isControlEnabled()) return;
    // Ends here for an unknown application or when adjustVolume returns false, so nothing is
    // recorded, saved or announced. If the order follows the changed value, the row may have moved
    // by the next line.
    if (!changeApplication(bundleID, [&](AudioApplication& row) { return row.adjustVolume(volume); })) return;
    services_.analytics.record(AnalyticsEvent::feature, AnalyticsFeature::applicationVolume);
    announceLevelChange(bundleID, true);
}

void ApplicationList::toggleApplicationMute(const std::string& bundleID) {
    if (!services_.outputs.isControlEnabled()) return;
    // Checked before the analytics record, so an unknown application is not counted as a use of
    // the feature.
    if (!find(bundleID)) return;
    services_.analytics.record(AnalyticsEvent::feature, AnalyticsFeature::applicationMute);
    changeApplication(bundleID, [](AudioApplication& row) {
        row.toggleMute();
        return true;
    });
    announceLevelChange(bundleID, false);
}

// Does nothing at all while control is disabled, not even the hiding, although
// setApplicationHidden has no such condition itself. A row already muted is only hidden: no second
// record, save or gain signal.
void ApplicationList::muteAndHideApplication(const std::string& bundleID) {
    if (!services_.outputs.isControlEnabled()) return;
    const AudioApplication* row = find(bundleID);
    if (!row) return;
    if (!row->isMuted()) {
        services_.analytics.record(AnalyticsEvent::feature, AnalyticsFeature::applicationMute);
        // The order is left alone, since the row is hidden right afterwards. Muting and saving
        // come before hiding because the save covers the rows in the list, and the discovery pass
        // in setApplicationHidden may change those.
        changeApplication(
            bundleID, [](AudioApplication& shown) { shown.setMuted(true); return true; }, false);
        announceLevelChange(bundleID, false);
    }
    setApplicationHidden(bundleID, true);
}

// The gain signal goes out immediately in both cases; only the save may wait. Volume uses the
// delayed save, as a slider sends many values, while a mute is saved at once.
void ApplicationList::announceLevelChange(const std::string& bundleID, bool debouncedSave) {
    if (debouncedSave) {
        scheduleApplicationSettingsSave();
    } else {
        saveApplicationSettings();
    }
    Q_EMIT applicationGainChanged(bundleID);
}

// ---- The save of every row's volume and mute

void ApplicationList::scheduleApplicationSettingsSave() {
    // Each call takes a new number and replaces the timer, and a callback with an older number
    // does nothing. With slider moves at 0, 100 and 200 ms there is one save, at 350 ms.
    const std::uint64_t number = settingsSaveTask_.begin();
    settingsSaveTask_.timer = services_.scheduler.after(applicationSettingsSaveDelay, lifetime_.guard([this, number] {
        if (settingsSaveTask_.number() != number) return;
        saveApplicationSettings();
    }));
}

void ApplicationList::saveApplicationSettings(const std::map<std::string, RestartAudioSnapshot::Application>& restoring) {
    // This save writes every row, so a waiting one has nothing left to add and is dropped.
    settingsSaveTask_.cancel();
    StoredApplicationSettings::save(services_.settings, audioApplications_, restoring);
    // Only the volumes of `restoring` are reported with the signal; after an ordinary save the map
    // is empty.
    std::map<std::string, float> restoredVolumes;
    for (const auto& [bundleID, state] : restoring) restoredVolumes.emplace(bundleID, state.volume);
    Q_EMIT applicationSettingsSaved(restoredVolumes);
}

void ApplicationList::savePendingApplicationSettings() {
    // Brings a waiting save forward; with none waiting, nothing is written.
    if (applicationSettingsSavePending()) saveApplicationSettings();
}

bool ApplicationList::setSortMode(ApplicationSortMode mode) {
    // Custom order cannot be chosen from another mode, as there would be no order to go with it;
    // it starts with a reorder, through adoptOrder.
    if (mode == ApplicationSortMode::custom && applicationSortMode_ != ApplicationSortMode::custom) return false;
    if (mode != ApplicationSortMode::custom) {
        // Leaving custom order discards it in the field and in the settings, so switching to
        // another mode and back does not recover it. The rows are not sorted here; that is left to
        // the caller.
        publish(applicationCustomOrder_, std::vector<std::string>{}, &ApplicationList::applicationCustomOrderChanged);
        remove(services_.settings, keys::applicationCustomOrder);
    }
    publish(applicationSortMode_, mode, &ApplicationList::applicationSortModeChanged);
    write(services_.settings, keys::applicationSortMode, std::string(ApplicationSortModes::rawValue(mode)));
    return true;
}

// Takes a mode together with its order, custom included, which setSortMode would refuse. The mode
// is published first, so a slot on its signal still reads the previous order. Sorting the rows is
// the caller's step.
void ApplicationList::adoptOrder(ApplicationSortMode mode, const std::vector<std::string>& order) {
    publish(applicationSortMode_, mode, &ApplicationList::applicationSortModeChanged);
    publish(applicationCustomOrder_, order, &ApplicationList::applicationCustomOrderChanged);
    write(services_.settings, keys::applicationSortMode, std::string(ApplicationSortModes::rawValue(mode)));
    write(services_.settings, keys::applicationCustomOrder, order);
}

// Reads the two lists again after something else wrote them. Duplicates collapse in the sets. The
// rows and the catalogue are not touched, so the caller has to bring them up to date.
void ApplicationList::reloadVisibility() {
    const std::vector<std::string> pinned = read(services_.settings, keys::pinnedApplications);
    const std::vector<std::string> hidden = read(services_.settings, keys::hiddenApplications);
    publish(pinnedApplicationBundleIDs_, std::set<std::string>(pinned.begin(), pinned.end()),
            &ApplicationList::pinnedApplicationBundleIDsChanged);
    publish(hiddenApplicationBundleIDs_, std::set<std::string>(hidden.begin(), hidden.end()),
            &ApplicationList::hiddenApplicationBundleIDsChanged);
}

void ApplicationList::adopt(const ControllerSettings& stored, bool announce) {
    auto take = [&](auto& field, auto value, auto changed) { adoptValue(*this, announce, field, std::move(value), changed); };
    // A fresh tracker reads the stored activity; activity_ keeps what it has gathered so far and
    // is not replaced.
    take(signalObservedApplicationBundleIDs_,
         ApplicationActivityTracker(&services_.settings, secondsSince1970(services_.scheduler.wallNow())).signalObservedBundleIDs(),
         &ApplicationList::signalObservedApplicationBundleIDsChanged);
    take(inactiveApplicationTimeout_, stored.inactiveApplicationTimeout, &ApplicationList::inactiveApplicationTimeoutChanged);
    take(hideInactiveOnlyAfterExit_, stored.hideInactiveOnlyAfterExit, &ApplicationList::hideInactiveOnlyAfterExitChanged);
    take(pinnedApplicationBundleIDs_, stored.pinnedApplicationBundleIDs, &ApplicationList::pinnedApplicationBundleIDsChanged);
    take(hiddenApplicationBundleIDs_, stored.hiddenApplicationBundleIDs, &ApplicationList::hiddenApplicationBundleIDsChanged);
    take(defaultApplicationVolume_, stored.defaultApplicationVolume, &ApplicationList::defaultApplicationVolumeChanged);
    take(muteNewApplications_, stored.muteNewApplications, &ApplicationList::muteNewApplicationsChanged);
    take(applicationCustomOrder_, stored.applicationCustomOrder, &ApplicationList::applicationCustomOrderChanged);
    take(applicationSortMode_, stored.applicationSortMode, &ApplicationList::applicationSortModeChanged);
}

// Publishes a snapshot's values without storing them, sorting the rows or starting a discovery
// pass. Values that cannot be recognised fall back to a fixed choice instead of keeping the
// previous output's.
void ApplicationList::show(const DeviceSettingsSnapshot& snapshot) {
    using Setting = DeviceAudioSetting;
    auto strings = [&](Setting setting) {
        const std::vector<std::string> values = snapshot.stringsValue(setting);
        return std::set<std::string>(values.begin(), values.end());
    };
    publish(defaultApplicationVolume_, snapshot.floatValue(Setting::defaultApplicationVolume),
            &ApplicationList::defaultApplicationVolumeChanged);
    publish(muteNewApplications_, snapshot.boolValue(Setting::muteNewApplications),
            &ApplicationList::muteNewApplicationsChanged);
    publish(hideInactiveOnlyAfterExit_, snapshot.boolValue(Setting::hideInactiveOnlyAfterExit),
            &ApplicationList::hideInactiveOnlyAfterExitChanged);
    // The snapshot holds the timeout as a float number of seconds. The fraction is dropped, so
    // 60.9 is looked up as 60, and a number that matches no choice becomes `immediately`.
    publish(inactiveApplicationTimeout_,
            inactiveApplicationTimeoutFromSeconds(static_cast<std::int64_t>(snapshot.floatValue(Setting::inactiveApplicationTimeout)))
                .value_or(InactiveApplicationTimeout::immediately),
            &ApplicationList::inactiveApplicationTimeoutChanged);
    publish(applicationSortMode_,
            ApplicationSortModes::fromRawValue(snapshot.stringValue(Setting::applicationSortMode)).value_or(ApplicationSortMode::name),
            &ApplicationList::applicationSortModeChanged);
    publish(applicationCustomOrder_, snapshot.stringsValue(Setting::applicationCustomOrder),
            &ApplicationList::applicationCustomOrderChanged);
    publish(pinnedApplicationBundleIDs_, strings(Setting::pinnedApplications),
            &ApplicationList::pinnedApplicationBundleIDsChanged);
    publish(hiddenApplicationBundleIDs_, strings(Setting::hiddenApplications),
            &ApplicationList::hiddenApplicationBundleIDsChanged);
}

// ---- Each output's order

ApplicationList::OutputOrdering ApplicationList::outputOrdering(const std::optional<std::string>& uid) const {
    // The order comes from one of three places: the global fields without a UID, the remembered
    // device settings while that memory is on, else the store of orders per output.
    if (!uid) return {applicationSortMode_, applicationCustomOrder_};
    if (services_.memory.audioSettingsMemoryEnabled()) {
        const std::optional<DeviceSettingsMemoryState> state = DeviceSettingsMemoryStore::load(services_.settings);
        // Memory that is on but cannot be loaded gives name order, not the global one, which may
        // belong to another output.
        if (!state) return {ApplicationSortMode::name, {}};
        const DeviceSettingsSnapshot snapshot = state->snapshot(*uid);
        const CodableSetting mode = snapshot.value(DeviceAudioSetting::applicationSortMode);
        const CodableSetting order = snapshot.value(DeviceAudioSetting::applicationCustomOrder);
        const std::string* text = mode.ifString();
        const std::vector<std::string>* names = order.ifStrings();
        // A mode that is missing, not a string or unknown counts as name order, and a missing
        // custom order as an empty one.
        return {text ? ApplicationSortModes::fromRawValue(*text).value_or(ApplicationSortMode::name) : ApplicationSortMode::name,
                names ? *names : std::vector<std::string>{}};
    }
    // The current output brings the global mode and order into the lookup, since these are what it
    // shows. Other outputs bring name order and an empty list, so they do not pick up the current
    // one's order.
    const bool current = uid == services_.outputs.currentOutputUID();
    return {OutputApplicationOrderStore::mode(*uid, current ? applicationSortMode_ : ApplicationSortMode::name, services_.settings),
            OutputApplicationOrderStore::order(*uid, current ? applicationCustomOrder_ : std::vector<std::string>{},
                                               services_.settings)};
}

ApplicationSortMode ApplicationList::outputApplicationSortMode(const std::optional<std::string>& uid) const {
    return outputOrdering(uid).mode;
}

std::vector<std::string> ApplicationList::outputApplicationOrder(const std::optional<std::string>& uid) const {
    return outputOrdering(uid).order;
}

std::vector<AudioApplication> ApplicationList::sortedApplications(std::vector<AudioApplication> applications,
                                                                  const std::optional<std::string>& outputUID) const {
    // Mode and order are fetched in one lookup and belong together. The pins are this list's own,
    // whichever output is asked for.
    OutputOrdering ordering = outputOrdering(outputUID);
    ApplicationOrdering::sort(applications, {ordering.mode, std::move(ordering.order), pinnedApplicationBundleIDs_, services_.locale});
    return applications;
}

// Writes an order everywhere it is read from: the store per output, the global fields if the
// output is the current one, and the remembered device settings while that memory is on. The store
// is written even with the memory on, so the order is still there once it is turned off.
void ApplicationList::saveOutputApplicationOrder(const std::string& uid, ApplicationSortMode mode,
                                                 const std::vector<std::string>& order) {
    const std::string deviceKey = BluetoothAudioPolicy::deviceKey(uid);
    OutputApplicationOrderStore::save(uid, mode, order, services_.settings);
    auto adoptAsGlobal = [&] { adoptOrder(mode, order); };
    if (uid == services_.outputs.currentOutputUID()) adoptAsGlobal();
    if (services_.memory.audioSettingsMemoryEnabled()) {
        if (std::optional<DeviceSettingsMemoryState> state = DeviceSettingsMemoryStore::load(services_.settings)) {
            DeviceSettingsSnapshot snapshot = state->snapshot(uid);
            snapshot.set(DeviceAudioSetting::applicationSortMode,
                         CodableSetting::ofString(std::string(ApplicationSortModes::rawValue(mode))));
            snapshot.set(DeviceAudioSetting::applicationCustomOrder, CodableSetting::ofStrings(order));
            // Filed under the device key rather than the UID, so the profiles of one device share
            // the order.
            state->devices[deviceKey] = snapshot.normalized();
            DeviceSettingsMemoryStore::save(services_.settings, *state);
            // Compares device keys, so this also holds when `uid` is another profile of the active
            // device and the check against the current UID above did not match.
            if (services_.memory.activeSettingsDevice() == deviceKey) adoptAsGlobal();
        }
    }
    // The order of an output that is neither current nor active changes no published field, so
    // this is the only notice observers get of it.
    Q_EMIT objectWillChange();
}

void ApplicationList::setApplicationSortMode(ApplicationSortMode mode) {
    if (!setSortMode(mode)) return;
    // The current output keeps its own copy, which outputOrdering would otherwise go on reading
    // with the old mode. For a mode other than custom, setSortMode has already emptied the order
    // passed here.
    if (const std::optional<std::string> current = services_.outputs.currentOutputUID()) {
        saveOutputApplicationOrder(*current, mode, applicationCustomOrder_);
    }
    sortApplications();
    Q_EMIT settingSet();
}

void ApplicationList::setOutputApplicationSortMode(ApplicationSortMode mode, const std::optional<std::string>& uid) {
    if (!uid) return setApplicationSortMode(mode);
    std::vector<std::string> order;
    if (mode == ApplicationSortMode::custom) {
        // The same rule as in setSortMode, applied to this output: custom is accepted only where
        // it is already in use, and its order is then kept. Any other mode saves an empty order.
        if (outputApplicationSortMode(uid) != ApplicationSortMode::custom) return;
        order = outputApplicationOrder(uid);
    }
    saveOutputApplicationOrder(*uid, mode, order);
}

bool ApplicationList::reorderApplication(const std::string& bundleID, const std::string& anchor, bool after,
                                         const std::vector<std::string>& visibleOrder) {
    if (!services_.outputs.isControlEnabled()) return false;
    // Both the moved row and the one it is dropped beside must be in the list.
    if (!find(bundleID) || !find(anchor)) return false;
    const std::optional<std::uint32_t> output = services_.routes.applicationOutputID(bundleID);
    // Rows are ordered only among those on the same output. Two rows without an output count as
    // being together.
    if (output != services_.routes.applicationOutputID(anchor)) return false;
    // The order is kept by the output the rows play on: a virtual output the desktop sends them to
    // too, though the current output keeps their volumes.
    std::optional<std::string> owner = services_.routes.applicationVolumeOwner(bundleID);
    if (const AudioOutputDeviceInfo* playsOn = output ? services_.outputs.listedOutput(*output) : nullptr) owner = playsOn->uid;
    // Starts from the output's custom order if it has one, else from what the user saw, so that
    // the first drag changes nothing but the dragged row.
    std::vector<std::string> candidates =
        outputApplicationSortMode(owner) == ApplicationSortMode::custom ? outputApplicationOrder(owner) : visibleOrder;
    // Adds the output's remaining rows at the end, so an application missing from the starting
    // order still gets a place.
    for (const AudioApplication& row : audioApplications_) {
        if (services_.routes.applicationOutputID(row.bundleID()) == output) candidates.push_back(row.bundleID());
    }
    std::vector<std::string> unique;
    std::set<std::string> seen;
    // The first mention wins. Starting from B, A with the rows A, B and C, the candidates B, A, A,
    // B, C become B, A, C.
    for (std::string& candidate : candidates) {
        if (seen.insert(candidate).second) unique.push_back(std::move(candidate));
    }
    const std::optional<std::vector<std::string>> reordered =
        AudioApplicationSortPolicy::reordered(unique, bundleID, anchor, after);
    if (!reordered) return false;
    // Without an owning output, the order can only be kept globally.
    if (!owner) {
        adoptOrder(ApplicationSortMode::custom, *reordered);
        Q_EMIT settingSet();
    } else {
        saveOutputApplicationOrder(*owner, ApplicationSortMode::custom, *reordered);
    }
    sortApplications();
    return true;
}

// ---- Activity

void ApplicationList::observeSignals(const std::map<std::string, std::uint64_t>& signals) {
    activity_.observeSignals(signals);
    // Called with each new reading, so an unchanged set is passed over without even
    // objectWillChange.
    publishChangedValue(*this, signalObservedApplicationBundleIDs_, activity_.signalObservedBundleIDs(),
                        &ApplicationList::signalObservedApplicationBundleIDsChanged);
}

void ApplicationList::recomputeAutomaticallyHidden() {
    // The running applications are gathered only when the rule asks for them; with the empty set,
    // none is held back for still running.
    const std::set<std::string> running = hideInactiveOnlyAfterExit_ ? runningApplicationIDsRequiringExit()
                                                                     : std::set<std::string>{};
    std::set<std::string> hidden =
        activity_.hidden(inactiveApplicationTimeout_, secondsSince1970(services_.scheduler.wallNow()), running);
    // Only the set is published here. The rows follow with the next discovery pass, which the
    // setters start right after this.
    publishChangedValue(*this, automaticallyHiddenApplicationBundleIDs_, std::move(hidden),
                        &ApplicationList::automaticallyHiddenApplicationBundleIDsChanged);
}

}  // namespace tessaly
