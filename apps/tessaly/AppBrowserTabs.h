#pragma once

#include "browser/BrowserLocalBridge.h"
#include "browser/BrowserTabController.h"
#include "browser/RunningBrowsers.h"
#include "browser/SafariExtensionService.h"
#include "platform/desktop/workspace/XdgWorkspace.h"
#include "platform/processes/ProcfsProcessInformation.h"

#include <memory>

namespace tessaly {

class AppAnalytics;
class Executor;
class SettingsStore;

// The browser-tab services of the running app: the shared folder of its own bundle identifier's
// group, the browsers that run (desktop entries and /proc), and the Safari stand-in, which on this
// system reports no state. The quick panel and the settings window each take their own tab
// controller from here. Main thread.
class AppBrowserTabs {
public:
    // `analytics` (the app's statistics client) counts what the browser bridge sees; it outlives this.
    AppBrowserTabs(const Clock& clock, SettingsStore& settings, Executor& mainThread, AppAnalytics& analytics);
    AppBrowserTabs(const AppBrowserTabs&) = delete;
    AppBrowserTabs& operator=(const AppBrowserTabs&) = delete;

    std::unique_ptr<BrowserTabController> makeController(QObject* parent = nullptr);
    // The app's loopback bridge for the Chromium-family extensions (127.0.0.1:49672, 49673 for a
    // development build); start-up calls resume() on it.
    BrowserLocalBridge& bridge() { return *bridge_; }

private:
    const Clock& clock_;
    SettingsStore& settings_;
    Executor& mainThread_;
    std::string bundleIdentifier_;
    ProcfsProcessInformation processes_;
    XdgWorkspace workspace_;
    SystemRunningBrowsers running_;
    UnavailableSafariExtensionService safari_;
    QtScheduler scheduler_;
    std::unique_ptr<BrowserLocalBridge> bridge_;
};

}  // namespace tessaly
