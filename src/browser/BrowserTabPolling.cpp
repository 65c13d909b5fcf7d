/*
 * Two independent loops start in the constructor, and each step arms the timer for the next, so
 * the interval counts from the end of a step.
 */
#include "browser/BrowserTabPolling.h"

#include "panel/BrowserTabSource.h"

namespace tessaly {

BrowserTabPolling::BrowserTabPolling(BrowserTabSource& tabs, Scheduler& scheduler, Duration refreshInterval,
                                     Duration safariStateInterval)
    : tabs_(tabs), scheduler_(scheduler), refreshInterval_(refreshInterval), safariInterval_(safariStateInterval) {
    refreshThenSleep();
    readSafariThenSleep();
}

BrowserTabPolling::~BrowserTabPolling() {
    refreshTimer_.cancel();
    safariTimer_.cancel();
}

void BrowserTabPolling::refreshThenSleep() {
    tabs_.refresh();
    refreshTimer_ = scheduler_.after(refreshInterval_, lifetime_.guard([this] { refreshThenSleep(); }));
}

void BrowserTabPolling::readSafariThenSleep() {
    // The answer arrives through a callback, and the timer is armed there: a new read is not asked
    // for until the previous one has answered.
    tabs_.readSafariExtensionEnabled(lifetime_.guard([this](std::optional<bool> enabled) {
        if (tabs_.safariExtensionEnabled() != enabled) tabs_.setSafariExtensionEnabled(enabled);
        safariTimer_ = scheduler_.after(safariInterval_, lifetime_.guard([this] { readSafariThenSleep(); }));
    }));
}

}  // namespace tessaly
