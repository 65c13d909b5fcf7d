/*
 * Supplies the General tab's texts and browser list, and runs its two background helpers. Both
 * helpers watch window visibility, the selected pane and the showing or hiding of their parent
 * widget, and work only while the tab is on screen. Both delay work through the scheduler and give
 * it a number that must still be current when it runs, so outdated work drops out. The request
 * task acts once for a raised counter, while the upkeep repeats its rounds until the tab leaves
 * the screen.
 */
#include "settings/panes/GeneralPaneModel.h"

#include "panel/BrowserTabSource.h"
#include "settings/SettingsViewState.h"
#include "settings/core/SettingsNavigation.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>

namespace tessaly {

namespace {

// Whether `object`'s widget belongs to the tab on show: a tab left behind is hidden at once, though
// it may be destroyed only on the next turn.
bool inShownTab(const QObject* object) {
    const auto* widget = qobject_cast<const QWidget*>(object);
    // A parent that is null or not a widget counts as shown. isVisibleTo leaves out whether the
    // window itself is visible, so callers combine this with isPaneOnScreen.
    return !widget || widget->isVisibleTo(widget->window());
}

bool showsOrHides(const QEvent* event) { return event->type() == QEvent::Show || event->type() == QEvent::Hide; }

}  // namespace

namespace GeneralPaneModel {

std::string appVersion(const BundleInfo& bundle) {
    std::string version = bundle.shortVersion.value_or("—");
    // The build is added even to a missing version: no version with build 45 gives "— (45)".
    if (bundle.build && !bundle.build->empty()) version += " (" + *bundle.build + ")";
    return version;
}

std::string appCopyright(const BundleInfo& bundle) {
    if (bundle.copyright) return *bundle.copyright;
    return "© 2026 Tessaly";
}

std::string productPage(const std::string& webHost) { return "https://" + webHost + "/app/tessaly"; }

std::vector<BrowserKind> listedBrowsers(const std::set<BrowserKind>& connected,
                                        const std::function<bool(const std::string& bundleID)>& installed) {
    std::vector<BrowserKind> listed;
    // This list fixes the order of the result; the order inside `connected` plays no part.
    for (BrowserKind browser : {BrowserKind::chrome, BrowserKind::edge}) {
        const std::vector<std::string> identifiers = browser.installationIdentifiers();
        // A connected browser is listed without asking `installed`. An empty `installed` is
        // allowed and leaves just the connected ones, whereas calling it would throw.
        if (connected.contains(browser) ||
            (installed && std::any_of(identifiers.begin(), identifiers.end(), installed))) {
            listed.push_back(browser);
        }
    }
    return listed;
}

}  // namespace GeneralPaneModel

// --- Browser-tab request

BrowserTabsRequestTask::BrowserTabsRequestTask(SettingsViewState& state, Scheduler& scheduler,
                                               std::function<void()> scrollToBrowserTabs, QObject* parent)
    : QObject(parent), state_(state), scheduler_(scheduler), scroll_(std::move(scrollToBrowserTabs)) {
    connect(&state_.navigation(), &SettingsNavigation::browserTabsRequestChanged, this, [this] { restart(); });
    connect(&state_, &SettingsViewState::windowVisibleChanged, this, [this] { restart(); });
    // A tab left behind may live until the next turn: it must not act meanwhile.
    connect(&state_, &SettingsViewState::selectedPaneChanged, this, [this] { restart(); });
    // The parent can be shown or hidden without a signal from the view state, so its own events
    // are watched as well.
    if (parent) parent->installEventFilter(this);
    // Picks up a request that was raised before this task existed.
    restart();
}

bool BrowserTabsRequestTask::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && showsOrHides(event)) restart();
    // The event is only observed and still goes on to the widget.
    return QObject::eventFilter(watched, event);
}

// The run number rises before the checks below, so a call that finds the tab off screen still
// cancels a waiting run. That run's request stays unhandled and is taken up by the next call that
// finds the tab shown.
void BrowserTabsRequestTask::restart() {
    // A newer run overtakes any run still waiting for its turn.
    const std::uint64_t run = ++currentRun_;
    if (!state_.isPaneOnScreen(SettingsPane::general) || !inShownTab(parent())) return;
    const int request = state_.navigation().browserTabsRequest();
    // With 2 handled and a request of 3 a run starts; once 3 is recorded, further calls for 3 stop
    // here.
    if (state_.handledBrowserTabsRequest() >= request) return;
    ++runs_;
    scheduler_.after(Duration::zero(), lifetime_.guard([this, run, request] { act(run, request); }));
}

void BrowserTabsRequestTask::act(std::uint64_t run, int request) {
    if (run != currentRun_) return;
    if (scroll_) scroll_();
    // Recorded before the guide is looked at, so a request that only scrolls is finished as well.
    state_.setHandledBrowserTabsRequest(request);
    SettingsNavigation& navigation = state_.navigation();
    const std::optional<BrowserKind> guide = navigation.browserGuide();
    if (!guide) return;
    // Cleared before the guide opens, so a later request without a browser does not open the old
    // one again. `guide` is a copy and keeps the value for the last step.
    navigation.setBrowserGuide(std::nullopt);
    if (BrowserTabSource* tabs = state_.browserTabs()) tabs->refresh();
    state_.openBrowserGuide(*guide);
}

// --- Browser-tab card upkeep

BrowserTabsSectionUpkeep::BrowserTabsSectionUpkeep(SettingsViewState& state, Scheduler& scheduler,
                                                   std::function<void()> rebuild, QObject* parent)
    : QObject(parent), state_(state), scheduler_(scheduler), rebuild_(std::move(rebuild)) {
    if (BrowserTabSource* tabs = state_.browserTabs()) {
        errorID_ = tabs->errorID();
        previouslyConnected_ = tabs->previouslyConnected();
        connected_ = tabs->connectedBrowsers();
        safariEnabled_ = tabs->safariExtensionEnabled();
        connect(tabs, &BrowserTabSource::changed, this, [this] { controllerChanged(); });
    }
    connect(&state_, &SettingsViewState::windowVisibleChanged, this, [this] { follow(); });
    connect(&state_, &SettingsViewState::selectedPaneChanged, this, [this] { follow(); });
    if (parent) parent->installEventFilter(this);
    follow();
}

bool BrowserTabsSectionUpkeep::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && showsOrHides(event)) follow();
    return QObject::eventFilter(watched, event);
}

// Acts only on a change between on and off screen, so several signals for one tab switch cannot
// start a second pair of loops. It also requires a tab source, which is why the rounds use theirs
// unchecked.
void BrowserTabsSectionUpkeep::follow() {
    const bool onScreen = state_.isPaneOnScreen(SettingsPane::general) && state_.browserTabs() && inShownTab(parent());
    if (onScreen && !running_) start();
    else if (!onScreen && running_) stop();
}

void BrowserTabsSectionUpkeep::start() {
    running_ = true;
    // Ties the rounds to this appearance. Start gives 1, stop 2 and the next start 3, so an answer
    // still carrying 1 is dropped.
    const std::uint64_t generation = ++generation_;
    refreshRound(generation);
    safariRound(generation);
}

// Cancelling the timers ends the waiting rounds, but a Safari read already under way has no timer.
// The raised generation is what discards its answer.
void BrowserTabsSectionUpkeep::stop() {
    running_ = false;
    ++generation_;
    refreshTimer_.cancel();
    safariTimer_.cancel();
}

void BrowserTabsSectionUpkeep::refreshRound(std::uint64_t generation) {
    if (generation != generation_) return;
    state_.browserTabs()->refresh();
    // refresh() may lead to a stop before it returns. Arming the timer after that would keep a
    // loop alive off screen.
    if (generation != generation_) return;
    refreshTimer_ = scheduler_.after(interval, lifetime_.guard([this, generation] { refreshRound(generation); }));
}

void BrowserTabsSectionUpkeep::safariRound(std::uint64_t generation) {
    if (generation != generation_) return;
    BrowserTabSource* tabs = state_.browserTabs();
    auto sleep = [this, generation] {
        if (generation != generation_) return;
        safariTimer_ = scheduler_.after(interval, lifetime_.guard([this, generation] { safariRound(generation); }));
    };
    // Demonstration data skips the read but keeps the round going, so the question is asked again
    // each time.
    if (tabs->presentationOnly()) {
        sleep();
        return;
    }
    tabs->readSafariExtensionEnabled(lifetime_.guard([this, generation, sleep](std::optional<bool> enabled) {
        // An answer for a card that left the screen meanwhile changes nothing.
        if (generation != generation_) return;
        BrowserTabSource* current = state_.browserTabs();
        if (enabled != current->safariExtensionEnabled()) current->setSafariExtensionEnabled(enabled);
        // The next wait begins only after the answer, so a slow read cannot overlap with another
        // one.
        sleep();
    }));
}

void BrowserTabsSectionUpkeep::controllerChanged() {
    BrowserTabSource* tabs = state_.browserTabs();
    const std::string errorID = tabs->errorID();
    const std::set<BrowserKind> previously = tabs->previouslyConnected();
    const std::set<BrowserKind> connected = tabs->connectedBrowsers();
    const std::optional<bool> safariEnabled = tabs->safariExtensionEnabled();
    if (!running_) {
        // Off screen nothing is followed; the next appearance shows the state as it is then.
        errorID_ = errorID;
        previouslyConnected_ = previously;
        connected_ = connected;
        safariEnabled_ = safariEnabled;
        return;
    }
    if (errorID != errorID_) {
        // Stored even when there is no message, so the same identifier is not toasted later.
        errorID_ = errorID;
        if (auto message = tabs->errorMessage()) state_.showToast(*message);
    }
    bool connectionsChanged = false;
    if (previously != previouslyConnected_ || connected != connected_) {
        previouslyConnected_ = previously;
        connected_ = connected;
        connectionsChanged = true;
        state_.refreshBrowserGuideStatus();
    }
    if (safariEnabled != safariEnabled_) {
        safariEnabled_ = safariEnabled;
        // A change of connections has already refreshed the guide above, so when both change at
        // once it is refreshed just once.
        if (!connectionsChanged) state_.refreshBrowserGuideStatus(true);
    }
    // Runs for every change signal while on screen, even if none of the compared values differ, so
    // the callback must cope with repeated calls.
    if (rebuild_) rebuild_();
}

}  // namespace tessaly
