#pragma once

#include <functional>
#include <utility>

namespace tessaly {

// A two-way binding of a control to a value it does not own: `get` reads the source's current
// value, `set` asks the source to change it. A control shows get() again after each set(), so a
// refused or clamped change is visible. Main thread, like the views that hold it.
template <typename Value>
struct Binding {
    std::function<Value()> get;
    std::function<void(const Value&)> set;

    // A binding over a plain variable (previews, tests).
    static Binding over(Value& storage) {
        return {[&storage] { return storage; }, [&storage](const Value& value) { storage = value; }};
    }
};

}  // namespace tessaly
