#pragma once

#include <QObject>

#include <type_traits>
#include <utility>

namespace tessaly {

// A published value's assignment: `objectWillChange` first, equal values included, so that an
// observer re-reads its owner; then the value and its `...Changed` signal when it really changed.
template <typename Owner, typename T, typename Signal>
void publishValue(Owner& owner, T& field, T value, Signal changed) {
    Q_EMIT owner.objectWillChange();
    if (field == value) return;
    field = std::move(value);
    Q_EMIT(owner.*changed)(field);
}

// The same for a value handed over again and again (a poll's reading): an equal one announces
// nothing, not even `objectWillChange`. Answers whether the value changed.
template <typename Owner, typename T, typename Value, typename Signal>
bool publishChangedValue(Owner& owner, T& field, Value&& value, Signal changed) {
    if (field == value) return false;
    publishValue(owner, field, T(std::forward<Value>(value)), changed);
    return true;
}

// A stored value taken over: published as above when `announce` (an import, a reloaded profile),
// else assigned silently (at construction, before anyone observes the owner).
template <typename Owner, typename T, typename Signal>
void adoptValue(Owner& owner, bool announce, T& field, std::type_identity_t<T> value, Signal changed) {
    if (announce)
        publishValue(owner, field, std::move(value), changed);
    else
        field = std::move(value);
}

}  // namespace tessaly
