#pragma once

#include "model/applications/BrowserKind.h"
#include "foundation/Lifetime.h"
#include "foundation/concurrency/Scheduler.h"
#include "telemetry/BundleInfo.h"

#include <QObject>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaly {

class BrowserTabSource;
class SettingsViewState;

// The rules of the General tab, apart from its widgets.
namespace GeneralPaneModel {

// "2.1 (45)"; "2.1" without a build or with an empty one; "—" for a missing version.
std::string appVersion(const BundleInfo& bundle);
// The build's copyright line verbatim (also empty), else the app's own line.
std::string appCopyright(const BundleInfo& bundle);
// "https://<host>/app/tessaly".
std::string productPage(const std::string& webHost);

// The browsers the browser-tab card lists, in order: Chrome and Edge when their
// extension is connected or an application with one of their installation identifiers (the
// desktop ids of their Linux packages among them) is installed; never Brave.
std::vector<BrowserKind> listedBrowsers(const std::set<BrowserKind>& connected,
                                        const std::function<bool(const std::string& bundleID)>& installed);

}  // namespace GeneralPaneModel

// The General tab's half of a browser-tab request: while the tab shows in a visible window, each
// raised counter starts a run that yields once to the scheduler and then, unless a newer run took
// over meanwhile, scrolls the browser-tab card to the top, records the counter as handled and
// opens the guide of the browser asked for (none for Brave, which only refreshes). Main thread.
class BrowserTabsRequestTask : public QObject {
    Q_OBJECT
public:
    // `scrollToBrowserTabs` puts the card at the top of the visible area.
    BrowserTabsRequestTask(SettingsViewState& state, Scheduler& scheduler, std::function<void()> scrollToBrowserTabs,
                           QObject* parent = nullptr);
    // Runs started so far (tests).
    int runs() const { return runs_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void restart();
    void act(std::uint64_t run, int request);

    SettingsViewState& state_;
    Scheduler& scheduler_;
    std::function<void()> scroll_;
    std::uint64_t currentRun_ = 0;
    int runs_ = 0;
    Lifetime lifetime_;
};

// What the browser-tab card keeps doing while it is on screen: refresh the window's tab
// controller at once and 3 s after each round, read Safari's extension state 3 s after each
// answer (never for demonstration data), and follow the controller's changes: a new error
// identifier with a message is toasted, a change of the connections or of Safari's state reads
// an open guide again. `rebuild` is called when the listed browsers or their statuses may have
// changed. Everything stops while the card is off screen and starts over when it returns.
// Main thread.
class BrowserTabsSectionUpkeep : public QObject {
    Q_OBJECT
public:
    static constexpr Duration interval = std::chrono::seconds(3);

    BrowserTabsSectionUpkeep(SettingsViewState& state, Scheduler& scheduler, std::function<void()> rebuild,
                             QObject* parent = nullptr);
    bool isRunning() const { return running_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    void start();
    void stop();
    void refreshRound(std::uint64_t generation);
    void safariRound(std::uint64_t generation);
    void controllerChanged();

    SettingsViewState& state_;
    Scheduler& scheduler_;
    std::function<void()> rebuild_;
    bool running_ = false;
    std::uint64_t generation_ = 0;
    OwnedTimer refreshTimer_;
    OwnedTimer safariTimer_;
    // What the observers compare against; none fires for the values current at the start.
    std::string errorID_;
    std::set<BrowserKind> previouslyConnected_;
    std::set<BrowserKind> connected_;
    std::optional<bool> safariEnabled_;
    Lifetime lifetime_;
};

}  // namespace tessaly
