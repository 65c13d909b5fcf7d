/*
 * Answers what the rows of an application list need to know, such as menu contents, opacity, drag
 * marks and whether a drop fits, and passes their gestures on to the panel. Both classes hold only
 * references and look up the current state in each call, so copies of them stay in step. Row marks
 * depend on the shared drag session, while browser groups and prompts follow the panel's collapsed
 * set, the displayed tabs and the dismissal flag. For a reorder, canAcceptReorder judges the drop,
 * visibleOrder works out the order to send with it, and reorder passes the request to the
 * application list.
 */
#include "panel/rows/ApplicationRowsBuilder.h"

#include "controller/components/applications/ApplicationListControls.h"
#include "design/controls/AnalyticsUI.h"
#include "model/tone/ToneEqualizerStore.h"
#include "panel/BrowserTabSource.h"
#include "panel/DisplayedAudio.h"
#include "panel/PanelAudioSource.h"
#include "panel/PanelContext.h"
#include "panel/PanelServices.h"
#include "panel/rows/ApplicationOutputDragSession.h"

#include <algorithm>
#include <set>

namespace tessaly {

ApplicationRowsBuilder::ApplicationRowsBuilder(PanelContext& panel, ApplicationOutputDragSession& session)
    : panel_(panel), session_(session) {}

ApplicationMenuState ApplicationRowsBuilder::menuState(const AudioApplication& application) const {
    DisplayedAudio& audio = panel_.displayed();
    ApplicationMenuState state;
    state.bundleID = application.bundleID();
    state.name = application.name();
    state.isPinned = audio.pinnedApplications().contains(application.bundleID());
    state.controlEnabled = panel_.controlsActive();
    state.supportsProcessing = panel_.supportsVolume();
    ToneEqualizerStore& store = audio.equalizer();
    state.equalizer = store.snapshot();
    state.soundOptions = store.soundOptions();
    state.browser = panel_.rowBrowser(application);
    state.outputDevices = audio.menuOutputs(application.bundleID());
    state.outputDeviceUID = audio.applicationRoute(application.bundleID());
    return state;
}

bool ApplicationRowsBuilder::dragEnabled() const { return panel_.displayed().acceptsDrags() && panel_.controlsActive(); }

void ApplicationRowsBuilder::setVolume(const std::string& bundleID, float volume,
                                       const std::function<void()>& volumeChanged) const {
    // Calling an empty std::function throws, so a missing listener is skipped and the volume is
    // still set.
    if (volumeChanged) volumeChanged();
    panel_.displayed().setApplicationVolume(bundleID, volume);
}

void ApplicationRowsBuilder::toggleMute(const std::string& bundleID) const {
    panel_.displayed().toggleApplicationMute(bundleID);
}

void ApplicationRowsBuilder::toggleBrowser(const AudioApplication& application) const {
    const auto browser = panel_.rowBrowser(application);
    // An application that stands for no browser has no group to fold. Otherwise the new state is
    // the opposite of the present one: a browser found in the collapsed set is passed false and
    // opens.
    if (!browser) return;
    panel_.setBrowserCollapsed(*browser, !panel_.collapsedBrowsers().contains(*browser));
}

void ApplicationRowsBuilder::perform(const ApplicationMenuAction& action, const AudioApplication& application) const {
    panel_.performApplicationMenuAction(action, application);
}

double ApplicationRowsBuilder::rowOpacity(const std::string& bundleID) const {
    // The drag test comes first, so the dragged row stays at 0.25 even when the controls are
    // inactive.
    if (session_.bundleID() == bundleID) return 0.25;
    return panel_.controlsActive() ? 1.0 : 0.55;
}

std::optional<double> ApplicationRowsBuilder::insertionMarkOffset(const std::string& bundleID) const {
    if (session_.reorderTarget() != bundleID) return std::nullopt;
    return session_.reorderAfter() ? 32.0 : 0.0;
}

bool ApplicationRowsBuilder::isLanding(const std::string& bundleID) const { return session_.landedBundleID() == bundleID; }

// An empty list refuses the drop, since neither identifier is found in it. With a, b and c listed,
// a may drop on c, but c on c and an unlisted x on c are refused.
bool ApplicationRowsBuilder::canAcceptReorder(const std::string& dragged, const std::string& anchor,
                                              const std::vector<std::string>& listed) const {
    if (!dragEnabled()) return false;
    if (dragged == anchor) return false;
    auto has = [&](const std::string& id) { return std::find(listed.begin(), listed.end(), id) != listed.end(); };
    return has(dragged) && has(anchor);
}

// The checks of canAcceptReorder are not repeated here, so ask it first.
bool ApplicationRowsBuilder::reorder(const std::string& dragged, const std::string& anchor, bool after,
                                     const std::vector<std::string>& visibleOrder) const {
    return panel_.applicationList().reorderApplication(dragged, anchor, after, visibleOrder);
}

std::vector<std::string> ApplicationRowsBuilder::visibleOrder(const std::vector<std::string>& displayed,
                                                              const std::vector<std::string>& unfiltered) {
    // The shown rows fill, in their shown order, the places the unfiltered order gives them.
    const std::set<std::string> shown(displayed.begin(), displayed.end());
    // With a, b, c, d unfiltered and d, b displayed, the walk keeps a, puts d in b's place, keeps
    // c and puts b in d's place, giving a, d, c, b.
    std::vector<std::string> result;
    result.reserve(std::max(displayed.size(), unfiltered.size()));
    auto next = displayed.begin();
    std::set<std::string> placed;
    for (const auto& id : unfiltered) {
        // A repeated identifier counts once; a second visit would use up the next shown row too
        // early.
        if (!placed.insert(id).second) continue;
        if (shown.contains(id)) {
            if (next != displayed.end()) result.push_back(*next++);
        } else {
            result.push_back(id);
        }
    }
    // Displayed rows that found no place go last, so none is lost: x, b displayed over a, b gives
    // a, x and then b.
    result.insert(result.end(), next, displayed.end());
    return result;
}

BrowserTabGroups::BrowserTabGroups(PanelContext& panel, PanelWindowServices& windows) : panel_(panel), windows_(windows) {}

bool BrowserTabGroups::hasBrowserDetails(BrowserKind browser) const {
    const auto entries = panel_.displayedBrowserTabs().entries();
    return std::any_of(entries.begin(), entries.end(), [&](const auto& entry) { return entry.browser == browser; });
}

bool BrowserTabGroups::showsBrowserPrompt(BrowserKind browser) const {
    if (browser == BrowserKind::brave) return false;
    BrowserTabSource& tabs = panel_.displayedBrowserTabs();
    if (!tabs.runningBrowsers().contains(browser)) return false;
    if (panel_.browserPromptDismissed()) return false;
    if (tabs.connectedBrowsers().contains(browser)) return false;
    if (hasBrowserDetails(browser)) return false;
    if (browser == BrowserKind::safari) return tabs.safariExtensionEnabled() == false;
    return true;
}

// The panel stores only the collapsed browsers, so one it has not recorded counts as expanded.
bool BrowserTabGroups::isExpanded(BrowserKind browser) const { return !panel_.collapsedBrowsers().contains(browser); }

bool BrowserTabGroups::isShownOpen(BrowserKind browser) const { return isExpanded(browser) && hasBrowserDetails(browser); }

// The two cases exclude each other: an open group needs tabs, and the prompt needs their absence.
bool BrowserTabGroups::showsBackground(BrowserKind browser) const {
    return isShownOpen(browser) || showsBrowserPrompt(browser);
}

// The present expanded state is passed as the new collapsed state, which flips it: an expanded
// group passes true and closes.
void BrowserTabGroups::toggle(BrowserKind browser) const { panel_.setBrowserCollapsed(browser, isExpanded(browser)); }

void BrowserTabGroups::dismissPrompt() const { panel_.dismissBrowserPrompt(); }

void BrowserTabGroups::enable(BrowserKind browser) const { windows_.showSettings(false, browser); }

void BrowserTabGroups::feedback(const std::optional<std::string>& message) const { panel_.showFeedback(message); }

}  // namespace tessaly
