/*
 * Keeps three things in step: the stored shortcuts, their registrations and one status per action.
 * Construction loads the shortcuts, start() connects the press handler and registers them, and a
 * later answer from the desktop registers them all again. Presses come back as numeric ids and are
 * turned into actions before the owner's handler is called. Status changes are built on a copy and
 * published together, so that listeners get one signal for a whole pass.
 */
#include "media/core/GlobalHotKeyManager.h"

#include "foundation/Log.h"
#include "foundation/settings/SettingsStore.h"
#include "media/core/PortalGlobalHotKeyRegistrar.h"
#include "media/core/SettingsKeys.h"

#include <QPointer>

namespace tessaly {

using Kind = GlobalHotKeyStatus::Kind;

GlobalHotKeyManager::GlobalHotKeyManager(SettingsStore& defaults, GlobalHotKeyRegistering& registrar)
    : defaults_(defaults), registrar_(registrar) {
    // A stored value that is no JSON object loads as none; it is kept aside, so that the first
    // save does not destroy what a person may still want back.
    if (const auto stored = readOptional(defaults_, keys::globalHotKeyDefinitions);
        stored && !GlobalHotKeyPolicy::isShortcutDocument(*stored)) {
        write(defaults_, keys::globalHotKeyDefinitionsUnreadable, *stored);
        Logger("GlobalHotKeys").error("Stored shortcuts are unreadable; kept as globalHotKeyDefinitions.unreadable");
    }
    shortcuts_ = GlobalHotKeyPolicy::loadShortcuts(defaults_);
    for (GlobalHotKeyAction action : GlobalHotKeyActions::allCases) {
        // Nothing is registered before start(), so a stored shortcut begins as failed. Each action
        // gets an entry here, which the lookups with at() depend on.
        statuses_[action] = GlobalHotKeyStatus{shortcuts_.contains(action) ? Kind::registrationFailed : Kind::unassigned};
    }
}

void GlobalHotKeyManager::start(std::function<void(GlobalHotKeyAction)> handler) {
    actionHandler_ = std::move(handler);
    QPointer<GlobalHotKeyManager> self(this);
    registrar_.setHandler([self](std::uint32_t id) {
        // An id outside 1 to 7 gives no action, and the press is ignored.
        const std::optional<GlobalHotKeyAction> action = GlobalHotKeyActions::fromHotKeyID(id);
        if (action && self && self->actionHandler_) self->actionHandler_(*action);
    });
    // Where the desktop answers later (the portal), its answer decides the statuses again.
    if (PortalGlobalHotKeyRegistrar* desktop = registrar_.desktopTriggers()) {
        // The unique connection keeps a second start() from running desktopChanged twice per
        // signal.
        connect(desktop, &PortalGlobalHotKeyRegistrar::changed, this, &GlobalHotKeyManager::desktopChanged,
                Qt::UniqueConnection);
    }
    if (!installOrFail()) return;
    HotKeyStatuses next = statuses_;
    for (const auto& [action, definition] : shortcuts_) {
        next[action] = GlobalHotKeyStatus{registrar_.registerHotKey(definition, GlobalHotKeyActions::hotKeyID(action))
                                              ? Kind::active
                                              : Kind::registrationFailed};
    }
    publishStatuses(next);
}

// Passing false lets the desktop's new answer replace the status of every action that has a
// shortcut.
void GlobalHotKeyManager::desktopChanged() { resumeRegistrations(false); }

// On failure only actions with a shortcut become unavailable; the rest keep their status. On
// success the registering is left to the caller.
bool GlobalHotKeyManager::installOrFail() {
    if (registrar_.installHandler()) return true;
    HotKeyStatuses next = statuses_;
    for (const auto& entry : shortcuts_) next[entry.first] = GlobalHotKeyStatus{Kind::unavailable};
    publishStatuses(next);
    return false;
}

void GlobalHotKeyManager::resumeRegistrations(bool preservingAttemptFeedback) {
    if (!installOrFail()) return;
    HotKeyStatuses next = statuses_;
    for (const auto& [action, definition] : shortcuts_) {
        const bool registered = registrar_.registerHotKey(definition, GlobalHotKeyActions::hotKeyID(action));
        const Kind current = statuses_.at(action).kind;
        // A rejected attempt leaves the old shortcut in force, so its registration may succeed
        // while the status still explains the rejection. With the flag set, that explanation
        // outlives the pass; the registration itself is renewed either way.
        const bool keepFeedback = preservingAttemptFeedback &&
                                  (current == Kind::duplicate || current == Kind::invalid || current == Kind::registrationFailed);
        if (!keepFeedback) next[action] = GlobalHotKeyStatus{registered ? Kind::active : Kind::registrationFailed};
    }
    publishStatuses(next);
}

void GlobalHotKeyManager::setShortcut(const HotKeyDefinition& definition, GlobalHotKeyAction action) {
    const HotKeyValidationResult validation = GlobalHotKeyPolicy::validate(definition, action, shortcuts_);
    if (validation.kind == HotKeyValidationResult::Kind::invalid) return setStatus(action, GlobalHotKeyStatus{Kind::invalid});
    if (validation.kind == HotKeyValidationResult::Kind::duplicate) {
        return setStatus(action, GlobalHotKeyStatus::duplicate(validation.duplicateOf));
    }
    // Nothing to grab with: no other program is to blame.
    if (!registrar_.installHandler()) return setStatus(action, GlobalHotKeyStatus{Kind::unavailable});
    const std::uint32_t id = GlobalHotKeyActions::hotKeyID(action);
    const auto previous = shortcuts_.find(action);
    // The old combination is released first because the new one uses the same id. Shortcuts are
    // changed and saved only after the registration succeeds.
    registrar_.unregisterHotKey(id);
    if (registrar_.registerHotKey(definition, id)) {
        shortcuts_[action] = definition;
        Q_EMIT shortcutsChanged();
        setStatus(action, GlobalHotKeyStatus{Kind::active});
        save();
        return;
    }
    // shortcuts_ is untouched on this path, so the former definition is still there to be
    // registered again. The status reports the failed attempt, not the outcome of this step.
    if (previous != shortcuts_.end()) registrar_.registerHotKey(previous->second, id);
    setStatus(action, GlobalHotKeyStatus{Kind::registrationFailed});
}

void GlobalHotKeyManager::clearShortcut(GlobalHotKeyAction action) {
    registrar_.unregisterHotKey(GlobalHotKeyActions::hotKeyID(action));
    // Clearing an action without a shortcut sends no shortcutsChanged, yet still resets a status
    // such as invalid.
    if (shortcuts_.erase(action) > 0) Q_EMIT shortcutsChanged();
    setStatus(action, GlobalHotKeyStatus{Kind::unassigned});
    save();
}

void GlobalHotKeyManager::setStatus(GlobalHotKeyAction action, GlobalHotKeyStatus status) {
    HotKeyStatuses next = statuses_;
    next[action] = status;
    publishStatuses(next);
}

void GlobalHotKeyManager::publishStatuses(const HotKeyStatuses& statuses) {
    // Equal statuses send no signal; otherwise the new ones are stored first, so a slot that calls
    // statuses() reads them.
    if (statuses == statuses_) return;
    statuses_ = statuses;
    Q_EMIT statusesChanged();
}

void GlobalHotKeyManager::save() { GlobalHotKeyPolicy::saveShortcuts(defaults_, shortcuts_); }

}  // namespace tessaly
