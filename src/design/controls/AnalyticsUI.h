#pragma once

#include "telemetry/core/AppAnalytics.h"

#include <QCoreApplication>
#include <QThread>

#include <functional>
#include <string>

namespace tessaly {

// Ties a control of the vocabulary to a button action, to the links inside some content or
// to a value setter, so that its use is recorded without the view calling the recorder itself.
// Everything records through AppAnalytics::shared(), which decides what is kept. Main thread:
// a call from another thread is a programming error.
namespace AnalyticsUI {

inline void assertMainThread() {
    Q_ASSERT_X(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread(),
               "AnalyticsUI", "usage is recorded on the main thread only");
}

// An action that records a click of `control` and runs `action`: the record first, or (with
// `afterAction`) after the action has returned. Records on every call.
std::function<void()> action(AnalyticsControl control, bool afterAction, std::function<void()> action);

// A link opener that records a click of `control`, then hands the address, unchanged, to `open`.
std::function<void(const std::string&)> link(AnalyticsControl control, std::function<void(const std::string&)> open);

// A setter over `get`/`set` that writes the new value and, only when it differs from the value
// read just before, records `kind` for `control`. Writing an equal value records nothing.
template <typename Value>
std::function<void(const Value&)> tracking(AnalyticsControl control, AnalyticsInteraction kind,
                                           std::function<Value()> get, std::function<void(const Value&)> set) {
    return [control, kind, get = std::move(get), set = std::move(set)](const Value& next) {
        assertMainThread();
        Value previous = get();
        set(next);
        if (!(previous == next)) AppAnalytics::shared().interaction(control, kind);
    };
}

}  // namespace AnalyticsUI

}  // namespace tessaly
