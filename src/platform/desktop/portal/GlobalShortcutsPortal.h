#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QDBusMessage;
class QDBusServiceWatcher;

namespace tessaly {

// One shortcut as the app offers it to the desktop: an id of its own, what it does (shown in the
// desktop's dialog) and the trigger it would like, written as the XDG shortcuts format has it
// ("CTRL+ALT+Up", "XF86AudioRaiseVolume"); empty for none.
struct PortalShortcut {
    std::string id;
    std::string description;
    std::string preferredTrigger;
    friend bool operator==(const PortalShortcut&, const PortalShortcut&) = default;
};

// One shortcut as the desktop bound it: the trigger as the desktop describes it to people, empty
// when the desktop gave it none.
struct BoundPortalShortcut {
    std::string id;
    std::string description;
    std::string triggerDescription;
    friend bool operator==(const BoundPortalShortcut&, const BoundPortalShortcut&) = default;
};

// The desktop's global shortcuts under Wayland: the XDG desktop portal's GlobalShortcuts interface
// on the session bus. One session for the run, made again whenever the portal's service gets a new
// owner (a restart); the shortcuts are bound in it, what the desktop bound is read back (the bind's
// answer, ListShortcuts, ShortcutsChanged) and presses arrive as `activated`.
//
// Every portal request answers through a Request object's Response signal; the path is known
// before the call (handle_token), so no answer can arrive unheard. Only the portal's own owner is
// heard, and only for this session. Nothing ever waits on the bus. Main thread.
class GlobalShortcutsPortal final : public QObject {
    Q_OBJECT
public:
    enum class State {
        idle,         // not started
        connecting,   // asking whether the interface is there, making the session, binding
        bound,        // the desktop answered the bind; `bound()` holds its triggers
        cancelled,    // the person closed the desktop's dialog
        refused,      // the desktop refused or failed the request, or closed the session
        unavailable,  // no portal on the bus, or one without GlobalShortcuts
    };

    explicit GlobalShortcutsPortal(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~GlobalShortcutsPortal() override;

    // Starts with `shortcuts`: makes a session and binds them. Again after a restart of the portal.
    void start(std::vector<PortalShortcut> shortcuts);
    // New shortcuts (another preferred trigger): bound again on a later turn when they differ.
    void setShortcuts(std::vector<PortalShortcut> shortcuts);
    // Asks the desktop to let the person change the triggers: a new bind in the session (a new
    // session when there is none).
    void requestChange();

    State state() const { return state_; }
    const std::vector<BoundPortalShortcut>& bound() const { return bound_; }
    const std::vector<PortalShortcut>& shortcuts() const { return shortcuts_; }

    // The shortcuts of an a(sa{sv}) list as the portal sends them; nothing when the argument has
    // another signature. Entries with an empty id are left out, unknown keys ignored.
    static std::optional<std::vector<BoundPortalShortcut>> readShortcuts(const QDBusArgument& list);
    // Where the portal answers a request made with `token` by a connection named `uniqueName`.
    static QString requestPath(const QString& uniqueName, const QString& token);

Q_SIGNALS:
    void stateChanged(State state);
    void boundChanged();
    void activated(const QString& id);
    void deactivated(const QString& id);

private Q_SLOTS:
    void responseArrived(const QDBusMessage& message);
    void activatedArrived(const QDBusMessage& message);
    void deactivatedArrived(const QDBusMessage& message);
    void shortcutsChangedArrived(const QDBusMessage& message);
    void sessionClosed(const QDBusMessage& message);

private:
    using ResponseHandler = std::function<void(std::uint32_t response, const QVariantMap& results)>;

    void connectToPortal();
    void createSession();
    void bindShortcuts();
    void listShortcuts();
    std::uint64_t shortcutsChanges_ = 0;  // ShortcutsChanged heard, so that an older list never wins
    // Calls `method` with `arguments`, its last being the options that get a fresh handle_token,
    // and hands the Request's answer to `handler` while this session attempt is current.
    void request(const QString& method, QVariantList arguments, ResponseHandler handler);
    void failed(std::uint32_t response, const char* what);
    void setState(State state);
    void setBound(std::vector<BoundPortalShortcut> bound);
    void ownerChanged(const QString& service, const QString& oldOwner, const QString& newOwner);
    bool isOurSession(const QDBusMessage& message) const;

    QDBusConnection bus_;
    QDBusServiceWatcher* watcher_;
    State state_ = State::idle;
    std::vector<PortalShortcut> shortcuts_;
    std::vector<PortalShortcut> boundRequest_;
    std::vector<BoundPortalShortcut> bound_;
    QString session_;
    // Each attempt (start, restart) has its own number: answers to an older one are dropped.
    std::uint64_t attempt_ = 0;
    std::uint64_t tokens_ = 0;
    std::map<QString, std::pair<std::uint64_t, ResponseHandler>> pending_;
    bool rebindQueued_ = false;
};

}  // namespace tessaly
