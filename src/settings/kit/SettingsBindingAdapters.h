#pragma once

#include "design/controls/Binding.h"

#include <QCoreApplication>
#include <QThread>

#include <functional>
#include <type_traits>

namespace tessaly {

// The two operations behind every settings switch and picker that shows one published value of
// a controller and changes it through the setter named after it: read the property, call the
// setter. Written once, generic over the controller, the property and the setter (member
// pointers). Main thread only; nothing is cached, so a control always shows the controller's
// current value, and the setter is called even with the value it already holds (each setter
// decides what an unchanged value means).
namespace SettingsBindingAdapters {

inline void assertMainThread() {
    Q_ASSERT_X(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread(),
               "SettingsBindingAdapters", "controller settings are read and written on the main thread only");
}

}  // namespace SettingsBindingAdapters

// The current value of `property` (a getter) of `controller`.
template <typename Object, typename Property>
auto controllerValue(const Object& controller, Property property) {
    SettingsBindingAdapters::assertMainThread();
    return std::invoke(property, controller);
}

// Calls `setter` of `controller` once, with `value` unchanged.
template <typename Value, typename Object, typename Setter>
void callControllerSetter(const Value& value, Object& controller, Setter setter) {
    SettingsBindingAdapters::assertMainThread();
    std::invoke(setter, controller, value);
}

// The binding of a control to a published value and its setter. Wrap it with
// AnalyticsUI::tracking (a switch with `change`, a picker with `select`) before handing it on.
// `controller` outlives the controls bound to it.
template <typename Object, typename Property, typename Setter>
auto controllerBinding(Object& controller, Property property, Setter setter) {
    using Value = std::decay_t<std::invoke_result_t<Property, const Object&>>;
    return Binding<Value>{[&controller, property] { return Value(controllerValue(controller, property)); },
                          [&controller, setter](const Value& value) { callControllerSetter(value, controller, setter); }};
}

}  // namespace tessaly
