#pragma once

#include "panel/BrowserTabViewFactory.h"

namespace tessaly {

class BrowserLocalBridge;

// The browser work's views for the panel's application lists: BrowserTabVolumeView over the given
// controller and this app's loopback bridge, and BrowserExtensionMenu. Main thread.
class BrowserTabViews final : public BrowserTabViewFactory {
public:
    // `bridge` may be null: the tab rows then pass on only the controller's failures.
    explicit BrowserTabViews(BrowserLocalBridge* bridge) : bridge_(bridge) {}

    BrowserTabListView* makeTabList(BrowserTabListArguments arguments, QWidget* parent) override;
    QWidget* makeExtensionMenu(BrowserExtensionMenuArguments arguments, QWidget* parent) override;

private:
    BrowserLocalBridge* bridge_;
};

}  // namespace tessaly
