/*
 * Loads the hidden flag once and keeps it in memory; an assignment is written to the settings
 * before a change is signalled, so listeners run after the write.
 */
#include "design/appearance/MenuBarVisibilityStore.h"

#include "design/SettingsKeys.h"

namespace tessaly {

MenuBarVisibilityStore::MenuBarVisibilityStore(std::shared_ptr<SettingsStore> settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), isHidden_(read(*settings_, keys::hideStatusBarIcon)) {}

void MenuBarVisibilityStore::setHidden(bool hidden) {
    bool changed = hidden != isHidden_;
    isHidden_ = hidden;
    write(*settings_, keys::hideStatusBarIcon, hidden);
    if (changed) Q_EMIT isHiddenChanged(hidden);
}

}  // namespace tessaly
