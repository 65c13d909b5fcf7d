#pragma once

#include "media/core/GlobalHotKeyRegistering.h"
#include "media/core/MediaKeyMonitoring.h"
#include "platform/desktop/portal/GlobalShortcutsPortal.h"

#include <QObject>

#include <map>
#include <optional>
#include <string>

namespace tessaly {

// The keys of a Wayland desktop, bound through its portal (GlobalShortcutsPortal): the hot-key
// actions, each with the user's shortcut as its preferred trigger, and the keyboard's three volume
// keys (preferred triggers XF86AudioRaiseVolume, XF86AudioLowerVolume, XF86AudioMute), all in one
// session. The desktop decides the triggers in the end; they are read back for the Keys tab.
//
// The two actions on the application in front are left out: a Wayland desktop tells no program
// which application is in front, so they could only act on a stale one.
//
// The portal cannot take back a single shortcut: a cleared one keeps the desktop's trigger until
// the desktop's settings change it. Main thread; presses are reported on the main thread.
class PortalGlobalHotKeyRegistrar final : public QObject, public GlobalHotKeyRegistering {
    Q_OBJECT
public:
    explicit PortalGlobalHotKeyRegistrar(GlobalShortcutsPortal& portal);

    void setHandler(std::function<void(std::uint32_t id)> handler) override { handler_ = std::move(handler); }
    // Starts the portal session at the first call; false once the desktop is known to offer no
    // global shortcuts.
    bool installHandler() override;
    bool registerHotKey(const HotKeyDefinition& definition, std::uint32_t id) override;
    void unregisterHotKey(std::uint32_t id) override;
    void unregisterAll() override;
    PortalGlobalHotKeyRegistrar* desktopTriggers() override { return this; }

    // Whether the portal can bind the action at all (not the two on the application in front).
    static bool bindsAction(GlobalHotKeyAction action);
    // Every shortcut offered to the desktop, with the preferred triggers of `preferred`.
    static std::vector<PortalShortcut> shortcuts(const std::map<GlobalHotKeyAction, std::string>& preferred);
    // The shortcut id of a volume key; the volume key of an id.
    static std::string volumeKeyID(MediaKeyAction action);
    static std::optional<MediaKeyAction> volumeKey(const std::string& id);

    GlobalShortcutsPortal::State state() const { return portal_.state(); }
    // The trigger the desktop bound to the action, as the desktop words it: nothing before the
    // desktop answered or for an action it does not bind; empty when it gave the action no key.
    std::optional<std::string> desktopTrigger(GlobalHotKeyAction action) const;
    // Whether the desktop can be asked to change the triggers (the portal answered).
    bool canRequestChange() const;
    void requestChange() { portal_.requestChange(); }

Q_SIGNALS:
    // The portal's state or the bound triggers changed.
    void changed();
    void volumeKeyPressed(MediaKeyAction action);

private:
    void activated(const QString& id);

    GlobalShortcutsPortal& portal_;
    std::map<GlobalHotKeyAction, std::string> preferred_;
    std::function<void(std::uint32_t)> handler_;
};

}  // namespace tessaly
