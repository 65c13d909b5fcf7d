/*
 * Looks for a newer release, on request or about once a day, and stores the offer so that it
 * survives a restart. Both ways meet in check(), which lets one fetch run at a time; the outcome
 * goes to finishCheck(), which updates the status and the offer and emits changed(). The automatic
 * side is a chain of wake-ups sharing one AutomaticTask: each either sleeps again or checks, and
 * the check's `done` callback continues the chain. cancelAutomaticTask() ends the chain together
 * with a fetch it owns.
 */
#include "telemetry/updates/SoftwareUpdateController.h"
#include "foundation/Identity.h"

#include "foundation/text/Json.h"
#include "foundation/l10n/L10n.h"
#include "foundation/text/Uuid.h"
#include "telemetry/SettingsKeys.h"
#include "telemetry/TelemetryEndpoints.h"

#include <QUrl>

#include <algorithm>

namespace tessaly {
namespace {

constexpr double kDaySeconds = 86400;
constexpr double kBusyFloorSeconds = 30;
constexpr auto kFirstAutomaticWait = std::chrono::seconds(30);
// The scheduler's timers stand still while the computer is suspended, the day between checks
// does not: a long wait is taken in pieces, each followed by a new look at the wall clock, so a
// check falls due at most this long after the computer wakes.
constexpr double kLongestAutomaticWaitSeconds = 3600;

// L10n text of `key` with its "%@" filled in.
std::string formatted(std::string_view key, const std::string& argument) { return L10n::formatted(key, {argument}); }

}  // namespace

SoftwareUpdateController::SoftwareUpdateController(SettingsStore& defaults, std::string channel,
                                                   std::string installedIdentity, Scheduler& scheduler, Fetch fetch)
    : defaults_(defaults),
      channel_(std::move(channel)),
      installedIdentity_(std::move(installedIdentity)),
      scheduler_(scheduler),
      fetch_(std::move(fetch)),
      status_(L10n::text("尚未检查")) {
    dismissedVersion_ = readOptional(defaults_, keys::softwareUpdateDismissed, channel_);
    automaticallyChecks_ = read(defaults_, keys::automaticallyCheckForUpdates);
    restoreRememberedOffer();
}

SoftwareUpdateController::~SoftwareUpdateController() {
    cancelAutomaticTask();
    // cancelAutomaticTask() leaves a manual check's fetch alone, so that one is cancelled here.
    currentFetch_.cancel();
}

std::string SoftwareUpdateController::installedIdentity(const BundleInfo& bundle) {
    // Version "1.4" with build "27" gives "1.4 (27)"; with both absent the result is "0 (0)".
    return bundle.shortVersion.value_or("0") + " (" + bundle.build.value_or("0") + ")";
}

void SoftwareUpdateController::restoreRememberedOffer() {
    auto data = readOptional(defaults_, keys::softwareUpdateAvailable, channel_);
    if (!data || data->size() > kCachedUpdateLimit) return;
    auto document = json::tryParse(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    if (!document || !document->is_object()) return;
    try {
        auto version = json::required<std::string>(*document, "version");
        auto url = json::required<std::string>(*document, "url");
        auto identity = json::required<std::string>(*document, "installedIdentity");
        // An offer counts only for the installation that found it: once "1.4 (27)" has been
        // replaced by "1.5 (30)", the identities differ and the old offer is ignored.
        if (identity != installedIdentity_ ||
            !isAllowedCachedURL(url, channel_, TelemetryEndpoints::downloadHost(defaults_)))
            return;
        // Assigned only after every field was read and accepted, so a damaged record never leaves
        // a version without its address.
        availableVersion_ = version;
        downloadURL_ = url;
        status_ = formatted("发现新版本 %@", version);
    } catch (const JsonReadError&) {
    }
}

bool SoftwareUpdateController::isAllowedCachedURL(const std::string& url, const std::string& channel,
                                                  const std::string& downloadHost) {
    constexpr std::string_view prefix = identity::releaseArchivePrefix;
    constexpr std::string_view suffix = ".zip";
    if (channel != "website") return false;
    auto path = archivePathOnHost(url, downloadHost);
    // The length test keeps prefix and suffix from overlapping; otherwise the unsigned subtraction
    // below would wrap around.
    if (!path || !path->starts_with(prefix) || !path->ends_with(suffix) || path->size() < prefix.size() + suffix.size())
        return false;
    // "<version>-<build>": a version has no "-", so the build follows the last one.
    const std::string_view release = std::string_view(*path).substr(prefix.size(), path->size() - prefix.size() - suffix.size());
    // A release part of "2.1.0-45" splits into version "2.1.0" and build "45".
    const std::size_t dash = release.rfind('-');
    if (dash == std::string_view::npos || !isReleaseVersion(release.substr(0, dash))) return false;
    const std::string_view build = release.substr(dash + 1);
    // A leading zero is refused: "45" passes, "045" and "0" do not.
    return !build.empty() && build.front() != '0' &&
           std::all_of(build.begin(), build.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void SoftwareUpdateController::startAutomaticChecks() {
    // A second call would otherwise cancel the running chain and begin the first wait again.
    if (hasStarted_) return;
    hasStarted_ = true;
    scheduleAutomaticChecks();
}

void SoftwareUpdateController::setAutomaticallyChecks(bool on) {
    if (on == automaticallyChecks_) return;
    automaticallyChecks_ = on;
    write(defaults_, keys::automaticallyCheckForUpdates, on);
    // Switching off and on again leaves the flag as it was; only this count shows a running check
    // that the preference changed in between.
    ++preferenceRevision_;
    scheduleAutomaticChecks();
    Q_EMIT changed();
}

void SoftwareUpdateController::cancelAutomaticTask() {
    if (!automaticTask_) return;
    // continueAutomaticTask() and check() both look at this flag, so a wake-up that still arrives
    // does nothing.
    automaticTask_->cancelled = true;
    automaticTask_->sleep.cancel();
    // A manual check has no owner, so it never matches here and runs on when the automatic checks
    // are switched off.
    if (checkOwner_ == automaticTask_) {
        // The cancelled task's check ends here; whatever its request would bring is dropped.
        currentFetch_.cancel();
        checkOwner_.reset();
        // Dropped without being called, since the chain it would continue has just been cancelled.
        checkDone_ = nullptr;
        isChecking_ = false;
        Q_EMIT changed();
    }
    automaticTask_.reset();
}

void SoftwareUpdateController::scheduleAutomaticChecks() {
    // Cancelling first keeps at most one chain alive, and is also what stops the checks when the
    // switch goes off.
    cancelAutomaticTask();
    if (!hasStarted_ || !automaticallyChecks_) return;
    auto task = std::make_shared<AutomaticTask>();
    automaticTask_ = task;
    task->sleep = scheduler_.after(kFirstAutomaticWait, lifetime_.guard([this, task] { continueAutomaticTask(task); }));
}

void SoftwareUpdateController::continueAutomaticTask(const std::shared_ptr<AutomaticTask>& task) {
    if (task->cancelled) return;
    auto next = lifetime_.guard([this, task] { continueAutomaticTask(task); });
    const double delay = automaticCheckDelay();
    if (delay > 0) {
        // With the last attempt 20 hours ago, 14400 seconds remain: the task sleeps 3600 and then
        // works out the rest anew.
        task->sleep = scheduler_.after(fromSeconds(std::min(delay, kLongestAutomaticWaitSeconds)), next);
        return;
    }
    // Passing `next` as `done` closes the loop: after the check the task computes its delay again,
    // now about a day because the attempt has been stored.
    check(true, task, next);
}

double SoftwareUpdateController::automaticCheckDelay() {
    const WallTime now = scheduler_.wallNow();
    // While a check runs, the delay must not be zero: check() would refuse and call the task back
    // at once, over and over.
    const double floor = isChecking_ ? kBusyFloorSeconds : 0;
    auto last = readOptional(defaults_, keys::softwareUpdateLastAttempt, channel_);
    if (!last) return floor;
    if (*last > now) {
        // The clock went back: count a full day from now.
        write(defaults_, keys::softwareUpdateLastAttempt, channel_, now);
        return kDaySeconds;
    }
    // An attempt 30 hours ago gives 86400 - 108000 = -21600, which the floor raises to exactly 0;
    // check() relies on that by comparing with 0.
    return std::max(kDaySeconds - toSeconds(now - *last), floor);
}

void SoftwareUpdateController::checkManually() {
    scheduler_.after(Duration::zero(), lifetime_.guard([this] { check(false, nullptr, nullptr); }));
}

void SoftwareUpdateController::check(bool automatically, const std::shared_ptr<AutomaticTask>& task,
                                     std::function<void()> done) {
    // Refusals call `done` as well, because the automatic chain has no other wake-up pending at
    // that point and would end silently.
    auto finish = [&done] {
        if (done) done();
    };
    if (isChecking_) return finish();
    // The conditions are tested again here, so an automatic check without a live task, or one that
    // is not due, starts nothing.
    if (automatically && !(automaticallyChecks_ && task && !task->cancelled && automaticCheckDelay() == 0)) return finish();

    const std::int64_t revision = preferenceRevision_;
    isChecking_ = true;
    // Stored before fetching, so that after any check the next automatic one is a day away.
    write(defaults_, keys::softwareUpdateLastAttempt, channel_, scheduler_.wallNow());
    if (!automatically) status_ = L10n::text("正在检查…");
    Q_EMIT changed();

    // Owner and callback are set before the fetch starts, so that finishCheck() finds them
    // whenever the outcome arrives.
    checkOwner_ = task;
    checkDone_ = std::move(done);
    currentFetch_ = fetch_(lifetime_.guard([this, automatically, revision](FetchOutcome outcome) {
        finishCheck(automatically, revision, outcome);
    }));
}

void SoftwareUpdateController::finishCheck(bool automatically, std::int64_t revision, const FetchOutcome& outcome) {
    currentFetch_ = {};
    checkOwner_.reset();
    // Taken out of the member first, so that a check started from `done` can store a callback of
    // its own.
    auto done = std::exchange(checkDone_, nullptr);

    if (const auto* result = std::get_if<SoftwareUpdateResult>(&outcome)) {
        // An automatic check that outlived a change of the switch keeps nothing.
        const bool discarded = automatically && (!automaticallyChecks_ || preferenceRevision_ != revision);
        if (!discarded && result->kind == SoftwareUpdateResult::Kind::available) {
            status_ = formatted("发现新版本 %@", result->version);
            downloadURL_ = result->url;
            availableVersion_ = result->version;
            OrderedJson cached;
            cached["version"] = result->version;
            cached["url"] = result->url;
            cached["installedIdentity"] = installedIdentity_;
            // dump() throws on text that is not valid UTF-8; the offer then holds for this run but
            // is not stored.
            try {
                const std::string text = cached.dump();
                write(defaults_, keys::softwareUpdateAvailable, channel_, Bytes(text.begin(), text.end()));
            } catch (const Json::exception&) {
            }
        } else if (!discarded) {
            status_ = formatted("已是最新版本（%@）", result->version);
            downloadURL_.reset();
            availableVersion_.reset();
            // The stored offer goes too, or the next start would restore it.
            remove(defaults_, keys::softwareUpdateAvailable, channel_);
        }
        // The new id tells two manual results apart even when their text is the same.
        if (!discarded && !automatically) manualFeedback_ = Feedback{uuid::makeV4(), status_};
    } else if (!automatically) {
        // A failure replaces only the status, and only for a manual check; an offer found earlier
        // stays available.
        status_ = formatted("检查失败：%@", std::get<SoftwareUpdateFailure>(outcome).description);
        manualFeedback_ = Feedback{uuid::makeV4(), status_};
    }
    // Cleared before changed() and `done`, so that whoever they reach sees the check as finished
    // and can start another.
    isChecking_ = false;
    Q_EMIT changed();
    if (done) done();
}

bool SoftwareUpdateController::showsUpdateNotice() const {
    if (!availableVersion_ || !downloadURL_) return false;
    // After "1.5" was dismissed, an offer of "1.5" compares equal and stays hidden, while "1.6"
    // brings the notice back.
    return !dismissedVersion_ || SoftwareUpdateOrdering::compareNumeric(*availableVersion_, *dismissedVersion_) > 0;
}

void SoftwareUpdateController::dismissUpdateNotice() {
    if (!availableVersion_) return;
    // Only the notice goes away: the offer and its address stay, so openDownloadURL() still works.
    dismissedVersion_ = availableVersion_;
    write(defaults_, keys::softwareUpdateDismissed, channel_, *availableVersion_);
    Q_EMIT changed();
}

bool SoftwareUpdateController::openDownloadURL(const std::function<void(const std::string&)>& openInBrowser) const {
    // finishCheck() keeps the address as delivered and the download host is read from the
    // settings, so the address is tested at the moment of use.
    if (!downloadURL_ || !isAllowedCachedURL(*downloadURL_, channel_, TelemetryEndpoints::downloadHost(defaults_)))
        return false;
    openInBrowser(*downloadURL_);
    return true;
}

SoftwareUpdateController::Fetch SoftwareUpdateController::websiteFeedFetch(HttpTransport& transport,
                                                                           const SettingsStore& defaults,
                                                                           BundleInfo bundle) {
    // `transport` and `defaults` are held by reference and must outlive the returned function;
    // `bundle` is its own copy.
    return [&transport, &defaults, bundle = std::move(bundle)](std::function<void(FetchOutcome)> completion) {
        // Read anew for each request and passed on to the completion, so the release is validated
        // against the host that was asked, even if the setting changes meanwhile.
        const std::string host = TelemetryEndpoints::downloadHost(defaults);
        HttpRequest request;
        request.url = "https://" + host + "/updates/website.json";
        request.timeout = std::chrono::seconds(20);
        request.reloadIgnoringCache = true;
        request.followRedirects = true;
        request.maxResponseBytes = kFeedLimit;
        return transport.send(std::move(request), [completion = std::move(completion), host, bundle](HttpResult result) {
            const SoftwareUpdateFailure badServerResponse{HttpError::make(HttpErrorCode::badServerResponse).description};
            if (const auto* error = std::get_if<HttpError>(&result)) {
                // A reply above the size limit is reported as a bad server response, other
                // transport errors with their own description.
                return completion(error->code == HttpErrorCode::dataLengthExceedsMaximum ? badServerResponse
                                                                                        : SoftwareUpdateFailure{error->description});
            }
            const auto& response = std::get<HttpResponse>(result);
            if (response.status != 200) return completion(badServerResponse);
            try {
                auto release = WebsiteUpdateRelease::decode(response.body);
                if (!release.isValid(host)) return completion(badServerResponse);
                completion(SoftwareUpdateOrdering::order(release, bundle));
            } catch (const JsonReadError&) {
                completion(SoftwareUpdateFailure{L10n::text("无法读取更新信息，因为它的格式不正确。")});
            }
        });
    };
}

}  // namespace tessaly
