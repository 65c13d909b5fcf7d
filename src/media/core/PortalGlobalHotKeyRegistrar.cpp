/*
 * Offers the hot-key actions and the volume keys to the desktop portal as one list, and turns each
 * activation it reports back into a volume-key signal or a hot-key id for the handler. Registering
 * writes a trigger into preferred_ and hands over the whole list again, as a start while the
 * portal is idle and as a replacement afterwards. The shortcut ids tie both directions together,
 * so the list and the lookups must use the same strings.
 */
#include "media/core/PortalGlobalHotKeyRegistrar.h"

#include "foundation/l10n/L10n.h"
#include "media/core/HotKeyKeyMapping.h"

#include <array>

namespace tessaly {
namespace {

using State = GlobalShortcutsPortal::State;

// The id comes back from the portal on a press; it must differ from the raw values of the hot-key
// actions, because activated() looks here first.
struct VolumeKey {
    MediaKeyAction action;
    const char* id;
    const char* trigger;
    GlobalHotKeyAction sameAs;  // the hot-key action doing the same, for its title
};
constexpr std::array<VolumeKey, 3> volumeKeys{{
    {MediaKeyAction::volumeUp, "volumeKeyUp", "XF86AudioRaiseVolume", GlobalHotKeyAction::masterVolumeUp},
    {MediaKeyAction::volumeDown, "volumeKeyDown", "XF86AudioLowerVolume", GlobalHotKeyAction::masterVolumeDown},
    {MediaKeyAction::toggleMute, "volumeKeyMute", "XF86AudioMute", GlobalHotKeyAction::masterMute},
}};

}  // namespace

// The portal is held by reference and must outlive this object. Both of its change signals become
// the one changed(), so listeners read the state again themselves.
PortalGlobalHotKeyRegistrar::PortalGlobalHotKeyRegistrar(GlobalShortcutsPortal& portal) : portal_(portal) {
    connect(&portal_, &GlobalShortcutsPortal::stateChanged, this, &PortalGlobalHotKeyRegistrar::changed);
    connect(&portal_, &GlobalShortcutsPortal::boundChanged, this, &PortalGlobalHotKeyRegistrar::changed);
    connect(&portal_, &GlobalShortcutsPortal::activated, this, &PortalGlobalHotKeyRegistrar::activated);
}

bool PortalGlobalHotKeyRegistrar::bindsAction(GlobalHotKeyAction action) {
    return action != GlobalHotKeyAction::foregroundApplicationVolumeUp &&
           action != GlobalHotKeyAction::foregroundApplicationVolumeDown;
}

std::vector<PortalShortcut> PortalGlobalHotKeyRegistrar::shortcuts(
    const std::map<GlobalHotKeyAction, std::string>& preferred) {
    std::vector<PortalShortcut> list;
    for (const VolumeKey& key : volumeKeys) {
        list.push_back({key.id, L10n::formatted("键盘音量键：%@", {L10n::text(GlobalHotKeyActions::title(key.sameAs))}),
                        key.trigger});
    }
    // An action without a preferred trigger is still offered, with an empty one, so that the
    // desktop knows its id.
    for (GlobalHotKeyAction action : GlobalHotKeyActions::allCases) {
        if (!bindsAction(action)) continue;
        const auto found = preferred.find(action);
        list.push_back({std::string(GlobalHotKeyActions::rawValue(action)), L10n::text(GlobalHotKeyActions::title(action)),
                        found == preferred.end() ? std::string() : found->second});
    }
    return list;
}

std::string PortalGlobalHotKeyRegistrar::volumeKeyID(MediaKeyAction action) {
    for (const VolumeKey& key : volumeKeys) {
        if (key.action == action) return key.id;
    }
    return {};
}

std::optional<MediaKeyAction> PortalGlobalHotKeyRegistrar::volumeKey(const std::string& id) {
    for (const VolumeKey& key : volumeKeys) {
        if (id == key.id) return key.action;
    }
    return std::nullopt;
}

bool PortalGlobalHotKeyRegistrar::installHandler() {
    // Only an idle portal is started. The state is read again afterwards, and anything but
    // unavailable counts as success, even before the shortcuts are bound.
    if (portal_.state() == State::idle) portal_.start(shortcuts(preferred_));
    return portal_.state() != State::unavailable;
}

bool PortalGlobalHotKeyRegistrar::registerHotKey(const HotKeyDefinition& definition, std::uint32_t id) {
    const std::optional<GlobalHotKeyAction> action = GlobalHotKeyActions::fromHotKeyID(id);
    // These checks come before preferred_ is touched, so a refused definition leaves the action's
    // earlier trigger in place.
    if (!action || !bindsAction(*action) || portal_.state() == State::unavailable) return false;
    const std::optional<std::string> trigger = HotKeyKeyMapping::portalTrigger(definition);
    if (!trigger) return false;
    // Stored first, because shortcuts() builds the list from this map. The true returned below
    // means the trigger was offered; desktopTrigger() tells what the desktop bound.
    preferred_[*action] = *trigger;
    if (portal_.state() == State::idle) portal_.start(shortcuts(preferred_));
    else portal_.setShortcuts(shortcuts(preferred_));
    return true;
}

// Only forgotten here: what the desktop bound stays until the next bind (see the class comment).
void PortalGlobalHotKeyRegistrar::unregisterHotKey(std::uint32_t id) {
    // Nothing is sent to the portal; the next list built offers the action with an empty trigger.
    // An unknown id is ignored.
    if (const auto action = GlobalHotKeyActions::fromHotKeyID(id)) preferred_.erase(*action);
}

void PortalGlobalHotKeyRegistrar::unregisterAll() { preferred_.clear(); }

std::optional<std::string> PortalGlobalHotKeyRegistrar::desktopTrigger(GlobalHotKeyAction action) const {
    if (!bindsAction(action)) return std::nullopt;
    const std::string id(GlobalHotKeyActions::rawValue(action));
    for (const BoundPortalShortcut& shortcut : portal_.bound()) {
        if (shortcut.id == id) return shortcut.triggerDescription;
    }
    return std::nullopt;
}

bool PortalGlobalHotKeyRegistrar::canRequestChange() const {
    const State state = portal_.state();
    return state == State::bound || state == State::cancelled || state == State::refused;
}

void PortalGlobalHotKeyRegistrar::activated(const QString& id) {
    const std::string name = id.toStdString();
    if (const std::optional<MediaKeyAction> key = volumeKey(name)) return Q_EMIT volumeKeyPressed(*key);
    const std::optional<GlobalHotKeyAction> action = GlobalHotKeyActions::fromRawValue(name);
    // preferred_ is not consulted, so an action to which the desktop itself gave a key is reported
    // too.
    if (action && bindsAction(*action) && handler_) handler_(GlobalHotKeyActions::hotKeyID(*action));
}

}  // namespace tessaly
