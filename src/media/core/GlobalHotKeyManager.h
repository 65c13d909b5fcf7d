#pragma once

#include "media/core/GlobalHotKeyManaging.h"
#include "media/core/GlobalHotKeyPolicy.h"
#include "media/core/GlobalHotKeyRegistering.h"

#include <QObject>

#include <map>

namespace tessaly {

class SettingsStore;

using HotKeyStatuses = std::map<GlobalHotKeyAction, GlobalHotKeyStatus>;

// Keeps the user's global shortcuts registered: loads them, registers each through the registrar,
// reports a status per action, takes new definitions and clears, stores every accepted change, and
// hands the action of a pressed shortcut to its owner. Main thread.
class GlobalHotKeyManager final : public QObject, public GlobalHotKeyManaging {
    Q_OBJECT
public:
    GlobalHotKeyManager(SettingsStore& defaults, GlobalHotKeyRegistering& registrar);

    void start(std::function<void(GlobalHotKeyAction)> handler) override;
    void setShortcut(const HotKeyDefinition& definition, GlobalHotKeyAction action);
    void clearShortcut(GlobalHotKeyAction action);
    void resumeRegistrations(bool preservingAttemptFeedback);

    const HotKeyShortcuts& shortcuts() const { return shortcuts_; }
    const HotKeyStatuses& statuses() const { return statuses_; }
    GlobalHotKeyStatus status(GlobalHotKeyAction action) const { return statuses_.at(action); }
    GlobalHotKeyRegistering& registrar() { return registrar_; }

Q_SIGNALS:
    void shortcutsChanged();
    void statusesChanged();

private:
    // Registers every shortcut; false when presses cannot reach the registrar at all.
    bool installOrFail();
    void desktopChanged();
    void setStatus(GlobalHotKeyAction action, GlobalHotKeyStatus status);
    void publishStatuses(const HotKeyStatuses& statuses);
    void save();

    SettingsStore& defaults_;
    GlobalHotKeyRegistering& registrar_;
    HotKeyShortcuts shortcuts_;
    HotKeyStatuses statuses_;
    std::function<void(GlobalHotKeyAction)> actionHandler_;
};

}  // namespace tessaly
