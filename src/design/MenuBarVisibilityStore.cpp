/*
 * Holds a hidden flag in memory, read from the settings at construction and false when nothing is
 * stored; assigning the current value writes it again but signals nothing.
 */
#include "design/MenuBarVisibilityStore.h"

#include "foundation/SettingsStore.h"

namespace tessaly {

MenuBarVisibilityStore::MenuBarVisibilityStore(std::shared_ptr<SettingsStore> settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), isHidden_(settings_->boolValue(key).value_or(false)) {}

void MenuBarVisibilityStore::setHidden(bool hidden) {
    bool changed = hidden != isHidden_;
    isHidden_ = hidden;
    if (changed) Q_EMIT isHiddenChanged(hidden);
    settings_->set(key, hidden);
}

}  // namespace tessaly
