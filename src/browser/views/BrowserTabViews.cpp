/*
 * Creates the panel's two browser widgets, moving the arguments into each; only the tab list
 * receives the bridge, which is passed on even when null.
 */
#include "browser/views/BrowserTabViews.h"

#include "browser/views/BrowserExtensionMenu.h"
#include "browser/views/BrowserTabVolumeView.h"

namespace tessaly {

BrowserTabListView* BrowserTabViews::makeTabList(BrowserTabListArguments arguments, QWidget* parent) {
    return new BrowserTabVolumeView(std::move(arguments), bridge_, parent);
}

QWidget* BrowserTabViews::makeExtensionMenu(BrowserExtensionMenuArguments arguments, QWidget* parent) {
    return new BrowserExtensionMenu(std::move(arguments), parent);
}

}  // namespace tessaly
