#pragma once

#include "foundation/Lifetime.h"
#include "foundation/concurrency/Scheduler.h"
#include "foundation/settings/SettingsStore.h"
#include "telemetry/BundleInfo.h"
#include "telemetry/HttpTransport.h"
#include "telemetry/updates/WebsiteUpdateRelease.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tessaly {

// A failed update check, with the text shown after "检查失败：".
struct SoftwareUpdateFailure {
    std::string description;
};

// Finds out whether a newer release can be downloaded, remembers the offer across launches,
// checks by itself once a day while the user allows it and on demand from the settings window,
// and tells the quick panel whether to show its update notice. A release is only ever offered
// as an address to open in the browser; nothing is downloaded or run.
//
// Main thread only; changed() follows every change of the published state. Scheduled work holds
// the controller weakly.
class SoftwareUpdateController final : public QObject {
    Q_OBJECT
public:
    struct Feedback {
        std::string id;  // a fresh UUID per manual check
        std::string message;
        friend bool operator==(const Feedback&, const Feedback&) = default;
    };

    using FetchOutcome = std::variant<SoftwareUpdateResult, SoftwareUpdateFailure>;
    // One check against the release source. Completes once, later, on the main thread, unless
    // the returned handle is cancelled.
    using Fetch = std::function<HttpRequestHandle(std::function<void(FetchOutcome)> completion)>;

    static constexpr std::size_t kCachedUpdateLimit = 4096;
    static constexpr std::size_t kFeedLimit = 65536;

    SoftwareUpdateController(SettingsStore& defaults, std::string channel, std::string installedIdentity,
                             Scheduler& scheduler, Fetch fetch);
    ~SoftwareUpdateController() override;

    // "<short version> (<build>)" of the running build, each "0" when unknown.
    static std::string installedIdentity(const BundleInfo& bundle);

    void startAutomaticChecks();
    void setAutomaticallyChecks(bool on);
    void scheduleAutomaticChecks();
    // Seconds until the next automatic check is due (never negative).
    double automaticCheckDelay();
    // Starts a check the user asked for; it runs after the current work returns.
    void checkManually();

    bool showsUpdateNotice() const;
    void dismissUpdateNotice();
    // Opens the offered archive address in the default browser, only when it is a trusted
    // address of the channel. False when there is nothing (trusted) to open. The view passes the
    // browser opener (QDesktopServices::openUrl), so telemetry needs no GUI library.
    bool openDownloadURL(const std::function<void(const std::string&)>& openInBrowser) const;

    // Whether a remembered offer's address may be shown again.
    static bool isAllowedCachedURL(const std::string& url, const std::string& channel, const std::string& downloadHost);
    // The feed check against the download host: GET https://<host>/updates/website.json.
    static Fetch websiteFeedFetch(HttpTransport& transport, const SettingsStore& defaults, BundleInfo bundle);

    bool automaticallyChecks() const { return automaticallyChecks_; }
    bool isChecking() const { return isChecking_; }
    const std::optional<std::string>& downloadURL() const { return downloadURL_; }
    const std::optional<std::string>& availableVersion() const { return availableVersion_; }
    const std::string& status() const { return status_; }
    const std::optional<Feedback>& manualFeedback() const { return manualFeedback_; }
    const std::optional<std::string>& dismissedVersion() const { return dismissedVersion_; }
    bool hasStarted() const { return hasStarted_; }
    std::int64_t preferenceRevision() const { return preferenceRevision_; }
    SettingsStore& defaults() const { return defaults_; }

Q_SIGNALS:
    void changed();

private:
    struct AutomaticTask {
        bool cancelled = false;
        TimerHandle sleep;
    };

    void restoreRememberedOffer();
    void continueAutomaticTask(const std::shared_ptr<AutomaticTask>& task);
    void check(bool automatically, const std::shared_ptr<AutomaticTask>& task, std::function<void()> done);
    void finishCheck(bool automatically, std::int64_t revision, const FetchOutcome& outcome);
    void cancelAutomaticTask();

    SettingsStore& defaults_;
    std::string channel_;
    std::string installedIdentity_;
    Scheduler& scheduler_;
    Fetch fetch_;

    bool automaticallyChecks_ = true;
    bool isChecking_ = false;
    std::optional<std::string> downloadURL_;
    std::optional<std::string> availableVersion_;
    std::string status_;
    std::optional<Feedback> manualFeedback_;
    std::optional<std::string> dismissedVersion_;
    std::shared_ptr<AutomaticTask> automaticTask_;
    bool hasStarted_ = false;
    std::int64_t preferenceRevision_ = 0;

    // The check in flight: its fetch, and the automatic task that runs it (none for a manual one).
    HttpRequestHandle currentFetch_;
    std::shared_ptr<AutomaticTask> checkOwner_;
    std::function<void()> checkDone_;
    Lifetime lifetime_;  // last: scheduled work and answers are dropped once the object is gone
};

}  // namespace tessaly
