#pragma once

#include <QObject>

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

}  // namespace tessaly
