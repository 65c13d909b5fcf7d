/*
 * Wraps callbacks so that each call also records a click, asserting the main thread first. An
 * empty callback is allowed: the click is still recorded and nothing else runs.
 */
#include "design/controls/AnalyticsUI.h"

namespace tessaly::AnalyticsUI {

std::function<void()> action(AnalyticsControl control, bool afterAction, std::function<void()> action) {
    return [control, afterAction, action = std::move(action)] {
        assertMainThread();
        if (!afterAction) AppAnalytics::shared().interaction(control, AnalyticsInteraction::click);
        if (action) action();
        // Reached only if the action returns; one that throws leaves no click recorded.
        if (afterAction) AppAnalytics::shared().interaction(control, AnalyticsInteraction::click);
    };
}

std::function<void(const std::string&)> link(AnalyticsControl control, std::function<void(const std::string&)> open) {
    return [control, open = std::move(open)](const std::string& address) {
        assertMainThread();
        AppAnalytics::shared().interaction(control, AnalyticsInteraction::click);
        if (open) open(address);
    };
}

}  // namespace tessaly::AnalyticsUI
