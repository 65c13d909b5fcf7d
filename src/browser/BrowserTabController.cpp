/*
 * Lists the audio tabs that browsers report through snapshot files in the exchange folder, and
 * sends volume and mute requests back as command files in the same folder. A refresh reads the
 * snapshots, settles the pending commands against them, then lays the still unconfirmed values
 * over the listed tabs. A new request writes its command file, joins the pending ones and
 * refreshes at once. Property changes raise their own signals immediately, while changed() waits
 * for the outermost batch to end. A controller built from ready-made entries has no services and
 * edits those entries in memory instead.
 */
#include "browser/BrowserTabController.h"

#include "browser/BrowserExtensionSetupHistory.h"
#include "browser/BrowserTabMutePolicy.h"
#include "browser/RunningBrowsers.h"
#include "browser/SafariExtensionService.h"
#include "foundation/Identity.h"
#include "foundation/concurrency/Executor.h"
#include "foundation/l10n/L10n.h"
#include "foundation/text/Uuid.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <type_traits>

namespace tessaly {
namespace {

constexpr const char* failureMessage = "浏览器连接不可用，请重试。";
constexpr const char* siteMutedMessage = "请先在浏览器中取消网站静音。";
// A command that shows no effect for longer than this is given up.
constexpr Duration confirmationLimit = std::chrono::seconds(3);
// A reported volume this close to the commanded one confirms it.
constexpr double volumeTolerance = 0.005;

// Both ends count as valid: 0 and 1 pass, while -0.1, 1.01, NaN and infinities do not.
bool isUnitVolume(double volume) { return std::isfinite(volume) && volume >= 0 && volume <= 1; }

// Calls `done` at most once, however often the platform answers.
template <typename... Arguments>
std::function<void(Arguments...)> once(std::type_identity_t<std::function<void(Arguments...)>> done) {
    // Copies of the returned function share this flag, so answering through different copies still
    // counts as one. The exchange is atomic: of two answers arriving on different threads, only
    // one sees false and runs `done`.
    auto called = std::make_shared<std::atomic<bool>>(false);
    return [called, done = std::move(done)](Arguments... arguments) {
        if (!called->exchange(true)) done(std::move(arguments)...);
    };
}

}  // namespace

// Merges the property changes made during its lifetime into one changed(). Batches nest: set()
// opens one, refresh() a second, the folder refresh a third, and only the end of the first emits.
// As this happens in the destructor, early returns are covered too.
class BrowserTabController::ChangeBatch {
public:
    explicit ChangeBatch(BrowserTabController& controller) : controller_(controller) { ++controller_.batchDepth_; }
    ~ChangeBatch() {
        if (--controller_.batchDepth_ > 0 || !controller_.changedInBatch_) return;
        // Cleared before the signal, so that a handler which changes the controller again starts a
        // batch of its own with a clean flag.
        controller_.changedInBatch_ = false;
        Q_EMIT controller_.changed();
    }
    ChangeBatch(const ChangeBatch&) = delete;
    ChangeBatch& operator=(const ChangeBatch&) = delete;

private:
    BrowserTabController& controller_;
};

// Loading the history here lets setupStatus() tell a disconnected browser from one never set up
// before the first refresh has run.
BrowserTabController::BrowserTabController(Services services, QObject* parent)
    : BrowserTabSource(parent), services_(std::move(services)), errorID_(uuid::makeV4()) {
    previouslyConnected_ = BrowserExtensionSetupHistory::load(services_->settings);
}

// Leaves services_ empty, so any method that needs a service must test presentationOnly_ or
// services_ first. The browsers of the given entries count as connected.
BrowserTabController::BrowserTabController(std::vector<Entry> presentationEntries, std::set<BrowserKind> running,
                                           std::optional<bool> safariEnabled, QObject* parent)
    : BrowserTabSource(parent),
      presentationOnly_(true),
      runningBrowsers_(std::move(running)),
      safariExtensionEnabled_(safariEnabled),
      entries_(std::move(presentationEntries)),
      errorID_(uuid::makeV4()) {
    for (const auto& entry : entries_) connectedBrowsers_.insert(entry.browser);
}

BrowserTabController::~BrowserTabController() = default;

// Stores a value and raises its signal only when it differs. It merely marks the batch as changed
// and does not emit changed(), so callers must hold a ChangeBatch. Handlers of the single signal
// may still see other properties with their old values.
template <typename T>
void BrowserTabController::assign(T& property, T value, void (BrowserTabController::*signal)()) {
    if (property == value) return;
    property = std::move(value);
    changedInBatch_ = true;
    Q_EMIT(this->*signal)();
}

// Counts browsers with at least one listed tab. This can be fewer than connectedBrowsers_, which
// also includes a browser whose valid snapshot has no tabs.
std::set<BrowserKind> BrowserTabController::listedBrowsers() const {
    std::set<BrowserKind> browsers;
    for (const auto& entry : entries_) browsers.insert(entry.browser);
    return browsers;
}

std::optional<BrowserTabCommand> BrowserTabController::pendingCommand(const std::string& entryID) const {
    auto found = pending_.find(entryID);
    if (found == pending_.end()) return std::nullopt;
    return found->second.command;
}

std::string BrowserTabController::safariExtensionIdentifier() const {
    const auto bundle = services_ ? services_->bundleIdentifier : std::nullopt;
    return bundle.value_or(identity::productionBundleID) + identity::browserExtensionSuffix;
}

// The order of the tests matters: a live connection wins over the history. For Safari an enabled
// extension is enough to count as set up, even without a report; an unknown state (nullopt) does
// not equal true and falls through to not installed.
BrowserExtensionSetupStatus BrowserTabController::setupStatus(BrowserKind browser) const {
    if (connectedBrowsers_.contains(browser)) return BrowserExtensionSetupStatus::connected;
    if (previouslyConnected_.contains(browser)) return BrowserExtensionSetupStatus::disconnected;
    if (browser == BrowserKind::safari && safariExtensionEnabled_ == true) return BrowserExtensionSetupStatus::disconnected;
    return BrowserExtensionSetupStatus::notInstalled;
}

void BrowserTabController::report(const char* message) {
    ChangeBatch batch(*this);
    assign(errorMessage_, std::optional<std::string>(L10n::text(message)), &BrowserTabController::errorMessageChanged);
    // A new identifier every time, so that a view shows the same message again.
    errorID_ = uuid::makeV4();
    // errorID_ does not go through assign(), so the batch has to be marked by hand. Otherwise a
    // repeat of the same message, which leaves errorMessage_ equal, would raise no changed().
    changedInBatch_ = true;
    Q_EMIT errorIDChanged();
}

void BrowserTabController::reportSiteMuted() { report(siteMutedMessage); }
void BrowserTabController::reportFailure() { report(failureMessage); }

// Pending commands stay untouched, so a later refresh that can read the folder still confirms them
// or gives them up. Call it inside a ChangeBatch.
void BrowserTabController::clearListing() {
    assign(entries_, {}, &BrowserTabController::entriesChanged);
    assign(connectedBrowsers_, {}, &BrowserTabController::connectedBrowsersChanged);
}

void BrowserTabController::refresh() {
    if (presentationOnly_) return;
    ChangeBatch batch(*this);
    assign(runningBrowsers_, services_->runningBrowsers.runningBrowsers(), &BrowserTabController::runningBrowsersChanged);
    std::filesystem::path directory;
    try {
        directory = services_->exchangeDirectory();
    } catch (const std::system_error&) {
        // Without a folder the tabs are cleared and the history is left as it was.
        clearListing();
        return;
    }
    refresh(directory, services_->clock.wallNow());
    // A copy, because Safari is added for the history alone: its enabled extension is worth
    // remembering, but does not make it connected.
    auto reporting = connectedBrowsers_;
    if (safariExtensionEnabled_ == true) reporting.insert(BrowserKind::safari);
    assign(previouslyConnected_, BrowserExtensionSetupHistory::record(reporting, services_->settings),
           &BrowserTabController::previouslyConnectedChanged);
}

// Rebuilds connections and tabs from the folder as of `nowTime`. If the folder cannot be listed,
// both become empty and the pending commands are not examined.
void BrowserTabController::refresh(const std::filesystem::path& directory, WallTime nowTime) {
    if (presentationOnly_) return;
    ChangeBatch batch(*this);
    std::vector<BrowserTabExchange::Entry> listing;
    try {
        listing = BrowserTabExchange::list(directory);
    } catch (const std::system_error&) {
        clearListing();
        return;
    }
    // Sweep first; the snapshots among the items just removed are then skipped as unreadable.
    std::vector<bool> removed;
    for (const auto& item : listing) removed.push_back(BrowserTabExchange::removeIfAged(item, nowTime));

    const double now = secondsSince1970(nowTime);
    std::vector<BrowserTabSnapshot> snapshots;
    // Collects the cached reads of files that are still listed. After the swap, the reads of
    // vanished files are dropped, so the cache cannot outgrow the folder.
    std::map<std::filesystem::path, ReadSnapshot> stillListed;
    for (std::size_t index = 0; index < listing.size(); ++index) {
        const auto& item = listing[index];
        if (removed[index] || item.path.extension() != BrowserTabExchange::snapshotExtension) continue;
        const auto& snapshot = readSnapshot(item);
        // Validity depends on the time, so it is tested on every refresh, even when the content
        // comes from the cache.
        if (snapshot && snapshot->isValid(now)) snapshots.push_back(*snapshot);
        if (auto read = readSnapshots_.extract(item.path)) stillListed.insert(std::move(read));
    }
    readSnapshots_.swap(stillListed);

    std::set<BrowserKind> connected;
    for (const auto& snapshot : snapshots) connected.insert(snapshot.effectiveBrowser());
    assign(connectedBrowsers_, std::move(connected), &BrowserTabController::connectedBrowsersChanged);

    // A fixed order by session keeps assign() from seeing a change when the folder merely lists
    // the same sessions in another order.
    std::stable_sort(snapshots.begin(), snapshots.end(),
                     [](const auto& a, const auto& b) { return a.session < b.session; });
    std::vector<Entry> listed;
    std::map<std::string, double> newestReport;
    for (const auto& snapshot : snapshots) {
        for (const auto& tab : snapshot.tabs) listed.push_back({snapshot.effectiveBrowser(), snapshot.session, tab});
        // Several snapshots may carry the same session; the latest time counts. With reports at
        // 100 and 103, the session's entry ends up at 103.
        auto [newest, added] = newestReport.emplace(snapshot.session, snapshot.updatedAt);
        if (!added) newest->second = std::max(newest->second, snapshot.updatedAt);
    }

    // Must run before the loop below. Once the commanded values are laid over the tabs, every
    // command would appear to be confirmed by itself.
    reconcile(listed, nowTime, newestReport);

    // Until the browser confirms, the list shows what was asked for: a tab reported at 1.0 with a
    // pending volume of 0.4 is listed at 0.4, so a control does not jump back.
    for (auto& entry : listed) {
        if (pending_.empty()) break;
        auto found = pending_.find(entry.id());
        if (found == pending_.end()) continue;
        const auto& command = found->second.command;
        if (command.volume) entry.tab.volume = *command.volume;
        if (command.muted) entry.tab.muted = *command.muted;
    }
    assign(entries_, std::move(listed), &BrowserTabController::entriesChanged);
}

// Decodes a file only when its inode, size or modification time differs from the last read. A file
// that cannot be read or decoded is remembered as nullopt and is not tried again until it changes.
// The reference points into readSnapshots_.
const std::optional<BrowserTabSnapshot>& BrowserTabController::readSnapshot(const BrowserTabExchange::Entry& item) {
    auto& read = readSnapshots_[item.path];
    if (item.modified && read.inode == item.inode && read.size == item.size && read.modified == *item.modified) {
        return read.snapshot;
    }
    read = ReadSnapshot{item.inode, item.size, item.modified.value_or(WallTime{}), std::nullopt};
    if (const auto text = BrowserTabExchange::readFile(item.path, BrowserTabExchange::snapshotMaximumBytes)) {
        try {
            read.snapshot = BrowserTabSnapshot::decode(*text);
        } catch (const JsonReadError&) {
        }
    }
    if (!item.modified) read.size = -1;  // nothing to tell the next content by: read again
    return read.snapshot;
}

// Settles each pending command: dropped when its tab or document is gone, refused when the site's
// mute blocks it, confirmed by a fresh report, or given up. `reported` must hold the browsers' own
// values. It runs only during a refresh, so a timeout is noticed at the next one.
void BrowserTabController::reconcile(const std::vector<Entry>& reported, WallTime now,
                                     const std::map<std::string, double>& newestReport) {
    // A copy, since the loop erases from pending_ while still using the key, and handlers of the
    // error signals may issue commands of their own.
    const auto waiting = pending_;
    for (const auto& [key, pending] : waiting) {
        const auto& command = pending.command;
        auto entry = std::find_if(reported.begin(), reported.end(),
                                  [&](const Entry& e) { return e.tab.id == command.tabID && e.session == command.session; });
        if (entry == reported.end() || entry->tab.documentID != command.documentID) {
            pending_.erase(key);  // the tab is gone, or shows another document
            continue;
        }
        const auto& tab = entry->tab;
        if (command.muted == false && BrowserTabMutePolicy::siteMuteBlocksUnmute(entry->browser, tab)) {
            pending_.erase(key);
            reportSiteMuted();
            continue;
        }
        const auto newest = newestReport.find(entry->session);
        // A report older than the command may match by chance and proves nothing. For a command
        // created at 100.0, a snapshot from 99.5 does not confirm it, one from 100.2 can.
        const bool reportedSince = (newest == newestReport.end() ? 0.0 : newest->second) >= command.createdAt;
        // A part the command does not set counts as shown. For a commanded 0.5, a reported 0.503
        // confirms and 0.506 does not.
        const bool volumeShown = !command.volume || std::fabs(tab.volume - *command.volume) < volumeTolerance;
        // A command that preserves the page state is judged by the browser's own mute, not by
        // tab.muted.
        const bool muteShown = command.preservePageState == true ? tab.browserMuted == false
                                                                 : !command.muted || tab.muted == *command.muted;
        if (reportedSince && volumeShown && muteShown) {
            // Confirmation is tested before the limit, so a matching report seen after more than 3
            // s still counts as success.
            pending_.erase(key);
        } else if (now - pending.created > confirmationLimit) {
            pending_.erase(key);
            reportFailure();
        }
    }
}

void BrowserTabController::setSafariExtensionEnabled(std::optional<bool> enabled) {
    ChangeBatch batch(*this);
    assign(safariExtensionEnabled_, enabled, &BrowserTabController::safariExtensionEnabledChanged);
}

// Only passes the state on; storing it takes setSafariExtensionEnabled(). In presentation mode
// `done` runs before this returns, otherwise it is posted to the main thread. An empty `done` asks
// nothing.
void BrowserTabController::readSafariExtensionEnabled(std::function<void(std::optional<bool>)> done) {
    if (!done) return;
    if (presentationOnly_) {
        done(safariExtensionEnabled_);
        return;
    }
    Executor& mainThread = services_->mainThread;
    services_->safari.stateOfExtension(
        safariExtensionIdentifier(),
        once<std::optional<bool>, bool>([&mainThread, answer = lifetime_.guard(std::move(done))](
                                            std::optional<bool> enabled, bool failed) mutable {
            // A failed query becomes unknown, whatever value came with it, so that it is not
            // mistaken for a disabled extension.
            const std::optional<bool> state = failed ? std::nullopt : enabled;
            mainThread.post([answer, state]() mutable { answer(state); });
        }));
}

// Success is silent; a failure is posted to the main thread before it touches the error
// properties.
void BrowserTabController::openExtensionSettings() {
    if (presentationOnly_) return;
    Executor& mainThread = services_->mainThread;
    services_->safari.showPreferences(
        safariExtensionIdentifier(),
        once<bool>([&mainThread, failure = lifetime_.guard([this] { reportFailure(); })](bool failed) {
            if (failed) mainThread.post(failure);
        }));
}

// Returns true once the request is written, or applied in presentation mode; whether the browser
// obeyed is found out later by reconcile(). Returns false for a tab no longer listed, a volume
// outside 0 to 1, an unmute the site blocks, or a failed write.
bool BrowserTabController::set(const Entry& entry, std::optional<double> volume, std::optional<bool> muted,
                               bool preservePageState) {
    ChangeBatch batch(*this);
    const std::string key = entry.id();
    auto sameTab = [&](const Entry& e) { return e.tab.id == entry.tab.id && e.session == entry.session; };
    // The caller's entry may be outdated, so the document must match too: a request meant for one
    // page must not reach the next page in that tab.
    auto listed = std::find_if(entries_.begin(), entries_.end(),
                               [&](const Entry& e) { return sameTab(e) && e.tab.documentID == entry.tab.documentID; });
    if (listed == entries_.end()) return false;
    if (volume && !isUnitVolume(*volume)) return false;
    if (muted == false && BrowserTabMutePolicy::siteMuteBlocksUnmute(entry.browser, entry.tab)) {
        reportSiteMuted();
        return false;
    }

    if (presentationOnly_) {
        auto edited = entries_;
        auto& target = *std::find_if(edited.begin(), edited.end(), sameTab);
        // Built afresh from the listed fields, so everything else a report may have set returns to
        // its default.
        BrowserAudioTab tab;
        tab.id = target.tab.id;
        tab.documentID = target.tab.documentID;
        tab.title = target.tab.title;
        tab.playing = target.tab.playing;
        tab.volume = volume.value_or(target.tab.volume);
        tab.muted = muted.value_or(target.tab.muted);
        target.tab = std::move(tab);
        assign(entries_, std::move(edited), &BrowserTabController::entriesChanged);
        return true;
    }

    // The command file is named by session and tab, so a new command takes the place of an
    // unconfirmed one. Its values are therefore carried over: muting while a volume of 0.3 is
    // pending sends both 0.3 and muted.
    const auto earlier = pendingCommand(key);
    const WallTime created = services_->clock.wallNow();
    BrowserTabCommand command;
    command.id = uuid::makeV4();
    command.session = entry.session;
    command.tabID = entry.tab.id;
    command.documentID = entry.tab.documentID;
    command.createdAt = secondsSince1970(created);
    // An unmute that preserves the page state sends no volume, not even one still pending.
    if (!preservePageState) command.volume = volume ? volume : earlier ? earlier->volume : std::nullopt;
    command.muted = muted ? muted : earlier ? earlier->muted : std::nullopt;
    if (preservePageState) command.preservePageState = true;

    try {
        // Only a session that passed the UUID test names a file of the folder.
        if (!uuid::isValid(command.session)) throw std::system_error(BrowserTabExchange::Error::invalidSnapshot);
        const auto directory = services_->exchangeDirectory();
        BrowserTabExchange::writeFile(directory / BrowserTabExchange::commandFileName(command.session, command.tabID),
                                      command.encode());
    } catch (const std::system_error&) {
        reportFailure();
        return false;
    } catch (const JsonWriteError&) {
        reportFailure();
        return false;
    }
    // Recorded only after the write succeeded, so a failed write leaves an earlier pending command
    // in force. The refresh then shows the new value without waiting for a report.
    pending_.insert_or_assign(key, Pending{command, created});
    refresh();
    return true;
}

// Treats a tab at volume 0 as muted. Muted at 0.4 becomes unmuted at 0.4; volume 0 becomes unmuted
// at 1.0, as unmuting alone would stay silent; audible at 0.4 is muted with no new volume. The
// policy's page-preserving unmute is tested first. Failures show only through the error message.
void BrowserTabController::toggleMute(const Entry& entry) {
    const auto& tab = entry.tab;
    if (BrowserTabMutePolicy::preservesPageOnUnmute(tab, pendingCommand(entry.id()))) {
        set(entry, std::nullopt, false, true);
    } else if (tab.muted || !(tab.volume > 0)) {
        set(entry, tab.volume > 0 ? tab.volume : 1.0, false, false);
    } else {
        set(entry, std::nullopt, true, false);
    }
}

}  // namespace tessaly
