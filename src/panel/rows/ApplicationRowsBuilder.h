#pragma once

#include "model/applications/BrowserKind.h"
#include "model/applications/AudioApplication.h"
#include "panel/ApplicationMenu.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class ApplicationOutputDragSession;
class PanelContext;
class PanelWindowServices;

// What the rows of one application list are wired to: each row's menu snapshot and gestures, the
// drag marks, and the reorder drop. It keeps nothing: every answer reads the panel anew, so a
// change of demonstration mode reaches every row and callback at once. Main thread only.
class ApplicationRowsBuilder {
public:
    ApplicationRowsBuilder(PanelContext& panel, ApplicationOutputDragSession& session);

    // The menu snapshot of `application`'s row.
    ApplicationMenuState menuState(const AudioApplication& application) const;
    // Rows may be dragged: not in demonstration mode, and only while controls are active.
    bool dragEnabled() const;
    // The slider's value: `volumeChanged` first (the ordering hears of it), then the controller or
    // the demonstration model.
    void setVolume(const std::string& bundleID, float volume, const std::function<void()>& volumeChanged) const;
    void toggleMute(const std::string& bundleID) const;
    // Collapses or expands the browser group of the browser `application`'s row represents.
    void toggleBrowser(const AudioApplication& application) const;
    void perform(const ApplicationMenuAction& action, const AudioApplication& application) const;

    // The row's opacity: 0.25 while it is the one dragged, else 1 with active controls, else 0.55.
    double rowOpacity(const std::string& bundleID) const;
    // The insertion mark's distance below the top of `bundleID`'s row, or none when it shows no mark.
    std::optional<double> insertionMarkOffset(const std::string& bundleID) const;
    // The row has just landed from a reorder and takes its place without motion.
    bool isLanding(const std::string& bundleID) const;

    // Whether the row of `anchor` in a list of `listed` identifiers takes the drop now: never in
    // demonstration mode, with inactive controls, on the dragged row itself, or for a row of
    // another list.
    bool canAcceptReorder(const std::string& dragged, const std::string& anchor,
                          const std::vector<std::string>& listed) const;
    // Asks the controller to move `dragged` next to `anchor`; true when the stored order changed.
    bool reorder(const std::string& dragged, const std::string& anchor, bool after,
                 const std::vector<std::string>& visibleOrder) const;

    // The order handed with a reorder: the rows as the list shows them, top to bottom, with the
    // rows the search hides kept in their places in the list's unfiltered order (`unfiltered`,
    // sorted as the list sorts). Not the panel-wide order, which puts playing rows first and would
    // move rows the user never touched.
    static std::vector<std::string> visibleOrder(const std::vector<std::string>& displayed,
                                                 const std::vector<std::string>& unfiltered);

    PanelContext& panel() const { return panel_; }
    ApplicationOutputDragSession& session() const { return session_; }

private:
    PanelContext& panel_;
    ApplicationOutputDragSession& session_;
};

// The tab groups under browser rows and the browser-extension prompt: which browser has tabs to
// show, when the prompt shows and what its buttons do. Reads the panel anew on every call. Main
// thread only.
class BrowserTabGroups {
public:
    BrowserTabGroups(PanelContext& panel, PanelWindowServices& windows);

    // The displayed tab controller lists a tab of `browser`.
    bool hasBrowserDetails(BrowserKind browser) const;
    // The prompt shows for a running browser (never Brave) without a connected extension and
    // without tabs, unless it was dismissed; Safari only once its extension is known to be off.
    bool showsBrowserPrompt(BrowserKind browser) const;
    bool isExpanded(BrowserKind browser) const;
    // Expanded and with tabs to show.
    bool isShownOpen(BrowserKind browser) const;
    // The group's background shows while it is open or its prompt shows.
    bool showsBackground(BrowserKind browser) const;
    void toggle(BrowserKind browser) const;

    // "不再提示": hides the prompt of every browser from then on.
    void dismissPrompt() const;
    // "去开启": the settings window at `browser`'s set-up guide.
    void enable(BrowserKind browser) const;
    // A tab view's or the extension menu's message as the panel's toast (a new toast each time);
    // none or an empty one clears the toast.
    void feedback(const std::optional<std::string>& message) const;

private:
    PanelContext& panel_;
    PanelWindowServices& windows_;
};

}  // namespace tessaly
