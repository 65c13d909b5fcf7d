#pragma once

#include "design/controls/Binding.h"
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

// The same over a binding: reads pass straight through, every write reaches `binding.set` (an
// unchanged value too) and records `kind` only when the value read before differs from the one
// written. Values compare with their own equality: doubles exactly, an absent optional equals
// only an absent one.
template <typename Value>
Binding<Value> tracking(Binding<Value> binding, AnalyticsControl control, AnalyticsInteraction kind) {
    auto get = binding.get;
    return {std::move(binding.get), tracking<Value>(control, kind, std::move(get), std::move(binding.set))};
}

}  // namespace AnalyticsUI

}  // namespace tessaly
