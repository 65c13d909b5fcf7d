#pragma once

#include "foundation/Lifetime.h"
#include "foundation/concurrency/Scheduler.h"

namespace tessaly {

class BrowserTabSource;

// What an owner of a tab controller runs while its view is shown: one task refreshes and then
// sleeps `refreshInterval`, again and again; the other reads the Safari extension's state, assigns
// it when it differs, and sleeps `safariInterval`. Both start at once and end with this object.
// The quick panel polls every 0.4 s and 3 s, the settings window every 3 s for both.
//
// Main thread (the scheduler's).
class BrowserTabPolling {
public:
    static constexpr Duration panelRefreshInterval = std::chrono::milliseconds(400);
    static constexpr Duration safariInterval = std::chrono::seconds(3);

    BrowserTabPolling(BrowserTabSource& tabs, Scheduler& scheduler, Duration refreshInterval,
                      Duration safariStateInterval = safariInterval);
    ~BrowserTabPolling();
    BrowserTabPolling(const BrowserTabPolling&) = delete;
    BrowserTabPolling& operator=(const BrowserTabPolling&) = delete;

private:
    void refreshThenSleep();
    void readSafariThenSleep();

    BrowserTabSource& tabs_;
    Scheduler& scheduler_;
    Duration refreshInterval_;
    Duration safariInterval_;
    OwnedTimer refreshTimer_;
    OwnedTimer safariTimer_;
    Lifetime lifetime_;
};

}  // namespace tessaly
