/*
 * Builds the browser-tab services once and hands out controllers over them; the bridge's directory
 * and port and each controller's directory come from the same bundle identifier, so they agree.
 */
#include "AppBrowserTabs.h"

#include "browser/ChromiumLocalExtension.h"

#include "telemetry/BundleInfo.h"
#include "telemetry/core/AppAnalytics.h"

namespace tessaly {

// Members initialise in the header's declaration order: workspace_ and running_ take processes_,
// and bridge_ takes scheduler_ and bundleIdentifier_, so each must stay declared after what it
// uses.
AppBrowserTabs::AppBrowserTabs(const Clock& clock, SettingsStore& settings, Executor& mainThread, AppAnalytics& analytics)
    : clock_(clock),
      settings_(settings),
      mainThread_(mainThread),
      bundleIdentifier_(BundleInfo::running().identifier),
      workspace_(XdgWorkspace::standardDataDirectories(), processes_),
      running_(workspace_, processes_, clock),
      scheduler_(clock),
      bridge_(std::make_unique<BrowserLocalBridge>(BrowserLocalBridge::Dependencies{
          scheduler_, settings_, [&analytics]() -> AppAnalytics& { return analytics; }, bundleIdentifier_,
          BrowserTabExchange::directoryProvider(bundleIdentifier_), ChromiumLocalExtension::readyRevision, tcpPeerOwner,
          BrowserLocalBridge::portFor(bundleIdentifier_)})) {}

std::unique_ptr<BrowserTabController> AppBrowserTabs::makeController(QObject* parent) {
    // The caller owns the new controller, but running_ and safari_ are shared by all of them.
    return std::make_unique<BrowserTabController>(
        BrowserTabController::Services{clock_, settings_, BrowserTabExchange::directoryProvider(bundleIdentifier_),
                                       running_, safari_, mainThread_, bundleIdentifier_},
        parent);
}

}  // namespace tessaly
