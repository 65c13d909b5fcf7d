#pragma once

#include "model/applications/BrowserKind.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace tessaly {

class BrowserTabSource;
class Scheduler;

// A message for the panel's toast (none: nothing to show).
using PanelFeedback = std::function<void(const std::optional<std::string>& message)>;

// What the application list gives a browser's tab rows.
struct BrowserTabListArguments {
    BrowserTabSource& tabs;  // the displayed controller (the demonstration's in demonstration mode)
    BrowserKind browser;
    Scheduler& scheduler;     // steps the name help's delay
    double tabRowHeight = 30;
    double tabRowSpacing = 4;
    double topSpacing = 4;  // above the first row; 4 below the last
    std::function<void(bool editing)> editingChanged{};
    std::function<void()> volumeChanged{};
    PanelFeedback feedback{};
};

// The tab rows of one browser, 24 points of gutter on their leading side included.
class BrowserTabListView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // False disables every row; the list still shows.
    virtual void setControlsEnabled(bool enabled) = 0;
    // The controller the list shows and commands.
    virtual BrowserTabSource& tabs() const = 0;
    virtual int tabCount() const = 0;
};

// What the application list gives the "more" button of a browser listed without a row of its own.
struct BrowserExtensionMenuArguments {
    BrowserTabSource& tabs;  // the panel's own controller
    BrowserKind browser;
    std::function<void()> openTabSettings{};  // the settings window at its browser-tab section
    PanelFeedback feedback{};
};

// The browser work's views in the application list: a browser's tab rows under its row, and the
// extension menu at the end of a browser group without an application row. The app hands the
// browser work's implementation to the panel; without one a list shows neither. Main thread.
class BrowserTabViewFactory {
public:
    virtual ~BrowserTabViewFactory() = default;
    virtual BrowserTabListView* makeTabList(BrowserTabListArguments arguments, QWidget* parent) = 0;
    virtual QWidget* makeExtensionMenu(BrowserExtensionMenuArguments arguments, QWidget* parent) = 0;
};

}  // namespace tessaly
