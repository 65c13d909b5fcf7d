#pragma once

#include "model/applications/BrowserKind.h"
#include "panel/ApplicationMenu.h"
#include "panel/BrowserTabViewFactory.h"
#include "panel/menus/ApplicationNativeMenu.h"

#include <functional>

namespace tessaly {

// The "…" of a browser row: a borderless menu button announced as a menu button named
// "<browser> · 更多", whose menu, built anew at each opening, holds one item: "标签页扩展", which
// records its usage and sends `tabSettings` to `perform`. Main thread.
class BrowserExtensionMenuAnchor final : public ApplicationMenuButton {
    Q_OBJECT
public:
    BrowserExtensionMenuAnchor(BrowserKind browser, ApplicationMenuPerform perform, QWidget* parent = nullptr);
    void update(BrowserKind browser, ApplicationMenuPerform perform);
    BrowserKind browser() const { return browser_; }

private:
    BrowserKind browser_;
};

// The extension menu at the end of the row of a browser listed for its tabs without an application
// row of its own: the anchor in a 24 × 34 frame; choosing its item opens the settings window at
// its browser-tab section. It keeps no state. Main thread.
class BrowserExtensionMenu final : public QWidget {
    Q_OBJECT
public:
    explicit BrowserExtensionMenu(BrowserExtensionMenuArguments arguments, QWidget* parent = nullptr);

    BrowserExtensionMenuAnchor* anchor() const { return anchor_; }
    // The menu's action handler.
    void perform(const ApplicationMenuAction& action) const;

private:
    BrowserExtensionMenuArguments arguments_;
    BrowserExtensionMenuAnchor* anchor_;
};

}  // namespace tessaly
