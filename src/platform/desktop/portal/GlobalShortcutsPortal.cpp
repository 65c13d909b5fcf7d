/*
 * Registers the application's shortcuts with the XDG desktop portal and passes presses and
 * releases on as signals, without blocking on the bus. An attempt runs as a chain of asynchronous
 * steps: probe the interface, create a session, bind the shortcuts, list what the desktop kept.
 * Each step after the probe goes through request(), which files a handler in pending_ under the
 * path its answer will come from; responseArrived() finds it there and runs it, and the handler
 * starts the next step. attempt_ numbers the chains, so a late answer cannot act on a newer one.
 * session_ is empty until a session exists, and that decides whether a change can be bound at once
 * or needs a new chain.
 */
#include "platform/desktop/portal/GlobalShortcutsPortal.h"

#include "foundation/Log.h"
#include "platform/desktop/portal/DesktopPortal.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QMetaObject>
#include <QPointer>

namespace tessaly {
namespace {

const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");
const QString tokenPrefix = QStringLiteral("tessaly");

constexpr std::uint32_t responseSuccess = 0;
constexpr std::uint32_t responseCancelled = 1;
// Also used for failures noticed on this side, such as a refused call or an answer without a
// session handle, so that they go through failed() like the portal's own.
constexpr std::uint32_t responseOther = 2;

Logger& log() {
    static Logger logger("GlobalShortcutsPortal");
    return logger;
}

// One entry of the a(sa{sv}) list BindShortcuts takes.
struct ShortcutEntry {
    // The fields go over the bus in this order, as the "(sa{sv})" structure; both stream operators
    // have to keep to it.
    QString id;
    QVariantMap values;
};

}  // namespace
}  // namespace tessaly

// Specialises a Qt template, which has to happen at global scope, so both namespaces close before
// it and open again after it.
Q_DECLARE_METATYPE(tessaly::ShortcutEntry)

namespace tessaly {
namespace {

// Qt D-Bus needs this operator and its counterpart below to register the type and to derive its
// signature.
QDBusArgument& operator<<(QDBusArgument& argument, const ShortcutEntry& entry) {
    argument.beginStructure();
    argument << entry.id << entry.values;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ShortcutEntry& entry) {
    argument.beginStructure();
    argument >> entry.id >> entry.values;
    argument.endStructure();
    return argument;
}

QList<ShortcutEntry> entries(const std::vector<PortalShortcut>& shortcuts) {
    QList<ShortcutEntry> list;
    for (const PortalShortcut& shortcut : shortcuts) {
        QVariantMap values{{QStringLiteral("description"), QString::fromStdString(shortcut.description)}};
        // The key is left out when there is no wish, rather than sent with an empty trigger.
        if (!shortcut.preferredTrigger.empty()) {
            values.insert(QStringLiteral("preferred_trigger"), QString::fromStdString(shortcut.preferredTrigger));
        }
        list.push_back({QString::fromStdString(shortcut.id), values});
    }
    return list;
}

// The portal's values are variants of any type: a missing key or a value that is not a string
// reads as empty instead of being converted.
std::string text(const QVariantMap& values, const QString& key) {
    const QVariant value = values.value(key);
    return value.userType() == QMetaType::QString ? value.toString().toStdString() : std::string();
}

// The session handle of CreateSession's answer: a string today, an object path in early portals.
QString sessionHandle(const QVariantMap& results) {
    const QVariant value = results.value(QStringLiteral("session_handle"));
    if (value.userType() == qMetaTypeId<QDBusObjectPath>()) return value.value<QDBusObjectPath>().path();
    if (value.userType() == QMetaType::QString) return value.toString();
    return {};
}

}  // namespace

GlobalShortcutsPortal::GlobalShortcutsPortal(QDBusConnection bus, QObject* parent)
    : QObject(parent),
      bus_(std::move(bus)),
      watcher_(new QDBusServiceWatcher(DesktopPortal::service, bus_, QDBusServiceWatcher::WatchForOwnerChange, this)) {
    // The entry and its list both need registering before bindShortcuts() can put them in a
    // message.
    qDBusRegisterMetaType<ShortcutEntry>();
    qDBusRegisterMetaType<QList<ShortcutEntry>>();
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this, &GlobalShortcutsPortal::ownerChanged);
    // Without a bus there is nothing to subscribe to; start() then ends in State::unavailable
    // through connectToPortal().
    if (!bus_.isConnected()) return;
    // Only the portal's owner is heard (the bus resolves the name and follows its owner).
    bus_.connect(DesktopPortal::service, QString(), requestInterface, QStringLiteral("Response"), this,
                 SLOT(responseArrived(QDBusMessage)));
    // These signals all come from the portal's one object, whichever session they concern, so
    // their slots sort them with isOurSession(). The slots take the raw message and therefore
    // check the argument count and types themselves.
    bus_.connect(DesktopPortal::service, DesktopPortal::path, shortcutsInterface, QStringLiteral("Activated"), this,
                 SLOT(activatedArrived(QDBusMessage)));
    bus_.connect(DesktopPortal::service, DesktopPortal::path, shortcutsInterface, QStringLiteral("Deactivated"), this,
                 SLOT(deactivatedArrived(QDBusMessage)));
    bus_.connect(DesktopPortal::service, DesktopPortal::path, shortcutsInterface, QStringLiteral("ShortcutsChanged"), this,
                 SLOT(shortcutsChangedArrived(QDBusMessage)));
    // The empty path matches every object, as no session exists yet whose path could be named;
    // sessionClosed() compares the path instead.
    bus_.connect(DesktopPortal::service, QString(), sessionInterface, QStringLiteral("Closed"), this,
                 SLOT(sessionClosed(QDBusMessage)));
}

GlobalShortcutsPortal::~GlobalShortcutsPortal() {
    // Sent without waiting for a reply, so destruction does not block on the portal.
    if (!session_.isEmpty() && bus_.isConnected()) {
        bus_.asyncCall(QDBusMessage::createMethodCall(DesktopPortal::service, session_, sessionInterface, QStringLiteral("Close")));
    }
}

// Follows the portal's rule for request paths: the leading colon goes and dots become underscores.
// A connection ":1.42" with the token "tessaly3" gives
// "/org/freedesktop/portal/desktop/request/1_42/tessaly3".
QString GlobalShortcutsPortal::requestPath(const QString& uniqueName, const QString& token) {
    QString sender = uniqueName.startsWith(u':') ? uniqueName.mid(1) : uniqueName;
    sender.replace(u'.', u'_');
    return DesktopPortal::path + QStringLiteral("/request/") + sender + u'/' + token;
}

std::optional<std::vector<BoundPortalShortcut>> GlobalShortcutsPortal::readShortcuts(const QDBusArgument& list) {
    // Reading with the wrong layout would fail midway, so the signature is checked first. Callers
    // keep the shortcuts they have on nullopt, while a valid empty list replaces them with none.
    if (list.currentSignature() != QLatin1String("a(sa{sv})")) return std::nullopt;
    std::vector<BoundPortalShortcut> shortcuts;
    list.beginArray();
    while (!list.atEnd()) {
        ShortcutEntry entry;
        list >> entry;
        // The entry has already been taken off the argument here, so skipping it still moves the
        // loop on.
        if (entry.id.isEmpty()) continue;
        shortcuts.push_back({entry.id.toStdString(), text(entry.values, QStringLiteral("description")),
                             text(entry.values, QStringLiteral("trigger_description"))});
    }
    list.endArray();
    return shortcuts;
}

void GlobalShortcutsPortal::start(std::vector<PortalShortcut> shortcuts) {
    shortcuts_ = std::move(shortcuts);
    connectToPortal();
}

void GlobalShortcutsPortal::setShortcuts(std::vector<PortalShortcut> shortcuts) {
    // Even when nothing can be bound yet the new list is kept: bindShortcuts() reads shortcuts_
    // when the session is ready.
    if (shortcuts == shortcuts_) return;
    shortcuts_ = std::move(shortcuts);
    // Registrations come one by one: they are bound together, once.
    if (state_ == State::idle || state_ == State::unavailable || session_.isEmpty() || rebindQueued_) return;
    rebindQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            rebindQueued_ = false;
            // Checked again because the turn in between may have lost the session, or a bind may
            // already have sent this list. A change that was taken back before this turn also
            // needs no bind.
            if (!session_.isEmpty() && shortcuts_ != boundRequest_) bindShortcuts();
        },
        Qt::QueuedConnection);
}

void GlobalShortcutsPortal::requestChange() {
    // Before start() there are no shortcuts to offer, so nothing is asked.
    if (state_ == State::idle) return;
    if (session_.isEmpty()) return connectToPortal();
    // Passing through connecting makes the outcome a change again: a second cancelled dialog would
    // otherwise leave the state equal and setState() would emit nothing.
    setState(State::connecting);
    bindShortcuts();
}

// Starts a chain from the beginning, dropping the session and what was bound in it. Raising
// attempt_ first makes every reply still under way count as old.
void GlobalShortcutsPortal::connectToPortal() {
    ++attempt_;
    // The previous attempt's requests stay heard, so that a session it was still given is closed.
    std::erase_if(pending_, [this](const auto& entry) { return entry.second.first + 1 < attempt_; });
    session_.clear();
    setBound({});
    if (!bus_.isConnected()) {
        log().notice("No session bus: global shortcuts through the desktop portal are unavailable");
        return setState(State::unavailable);
    }
    setState(State::connecting);
    // Reading the interface's version serves as the probe: an error means that the portal or its
    // GlobalShortcuts interface cannot be used. The number itself is only logged.
    QDBusMessage call = QDBusMessage::createMethodCall(DesktopPortal::service, DesktopPortal::path,
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << shortcutsInterface << QStringLiteral("version");
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    const std::uint64_t attempt = attempt_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, attempt](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        // An older probe's reply must neither mark the current attempt unavailable nor create a
        // second session for it.
        if (attempt != attempt_) return;
        const QDBusPendingReply<QDBusVariant> reply = *call;
        if (reply.isError()) {
            log().notice("The desktop portal offers no global shortcuts: " + reply.error().message().toStdString());
            return setState(State::unavailable);
        }
        log().info("Desktop portal global shortcuts version " +
                   std::to_string(reply.value().variant().toUInt()));
        createSession();
    });
}

// Sends one portal method call whose real result comes later as a Response signal; the direct
// reply only confirms the request's path. The arguments must not be empty, since the last one is
// read as the options map and replaced with a copy holding the token.
void GlobalShortcutsPortal::request(const QString& method, QVariantList arguments, ResponseHandler handler) {
    const QString token = tokenPrefix + QString::number(++tokens_);
    QVariantMap options = qdbus_cast<QVariantMap>(arguments.last());
    options.insert(QStringLiteral("handle_token"), token);
    arguments.last() = options;
    const QString expected = requestPath(bus_.baseService(), token);
    const std::uint64_t attempt = attempt_;
    // Filed before the call goes out, so the handler is in place however early the Response comes.
    pending_[expected] = {attempt, std::move(handler)};
    QDBusMessage call = QDBusMessage::createMethodCall(DesktopPortal::service, DesktopPortal::path, shortcutsInterface, method);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, attempt, expected, method](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                if (attempt != attempt_) return;
                const QDBusPendingReply<QDBusObjectPath> reply = *call;
                if (reply.isError()) {
                    // A refused call gets no Response, so its entry would otherwise stay behind.
                    pending_.erase(expected);
                    log().error(method.toStdString() + " failed: " + reply.error().message().toStdString());
                    return failed(responseOther, "request refused");
                }
                // An early portal answers on a path of its own choosing.
                const QString path = reply.value().path();
                if (path != expected) {
                    // The handler moves to the path the portal chose. When its answer has already
                    // been handled, extract() finds nothing and nothing is filed again.
                    if (auto found = pending_.extract(expected)) pending_[path] = std::move(found.mapped());
                }
            });
}

void GlobalShortcutsPortal::createSession() {
    // Session and request tokens come from one counter and so never coincide: the first session
    // gets "tessaly1" and its request "tessaly2".
    const QString sessionToken = tokenPrefix + QString::number(++tokens_);
    request(QStringLiteral("CreateSession"),
            {QVariantMap{{QStringLiteral("session_handle_token"), sessionToken}}},
            [this](std::uint32_t response, const QVariantMap& results) {
                const QString handle = sessionHandle(results);
                if (response != responseSuccess) return failed(response, "session not created");
                if (handle.isEmpty()) return failed(responseOther, "session answer without a handle");
                // Set before the bind, which names the session in its arguments and whose signals
                // are matched against it.
                session_ = handle;
                bindShortcuts();
            });
}

void GlobalShortcutsPortal::bindShortcuts() {
    // Remembers the list as sent, so that setShortcuts() can later tell whether the desktop has
    // already been asked for the current one.
    boundRequest_ = shortcuts_;
    request(QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(entries(shortcuts_)), QString(),
             QVariantMap{}},
            [this](std::uint32_t response, const QVariantMap& results) {
                if (response != responseSuccess) return failed(response, "shortcuts not bound");
                // The triggers are stored before the state changes, so a listener to stateChanged
                // finds them in bound(). An unreadable list leaves the earlier triggers, and the
                // state still becomes bound.
                if (auto shortcuts = readShortcuts(results.value(QStringLiteral("shortcuts")).value<QDBusArgument>())) {
                    setBound(std::move(*shortcuts));
                }
                setState(State::bound);
                // What the desktop keeps may differ from the bind's answer (its own settings win).
                listShortcuts();
            });
}

void GlobalShortcutsPortal::listShortcuts() {
    // Held against the counter when the answer comes: with 4 at the question and 5 at the answer,
    // a ShortcutsChanged came in between and the answer is dropped.
    const std::uint64_t changesBefore = shortcutsChanges_;
    request(QStringLiteral("ListShortcuts"), {QVariant::fromValue(QDBusObjectPath(session_)), QVariantMap{}},
            [this, changesBefore](std::uint32_t response, const QVariantMap& results) {
                if (response != responseSuccess) return;  // the bind's answer stands
                // A change the desktop announced after the question is newer than (or in) the answer.
                if (shortcutsChanges_ != changesBefore) return;
                if (auto shortcuts = readShortcuts(results.value(QStringLiteral("shortcuts")).value<QDBusArgument>())) {
                    setBound(std::move(*shortcuts));
                }
            });
}

// Leaves session_ alone, so after a cancelled or refused bind requestChange() can bind again in
// the same session.
void GlobalShortcutsPortal::failed(std::uint32_t response, const char* what) {
    log().notice(std::string("Global shortcuts: ") + what + " (response " + std::to_string(response) + ")");
    setState(response == responseCancelled ? State::cancelled : State::refused);
}

void GlobalShortcutsPortal::responseArrived(const QDBusMessage& message) {
    const auto found = pending_.find(message.path());
    // Responses to requests not filed here, or already answered, end at this point.
    if (found == pending_.end()) return;
    // Moved out and erased before the handler runs, because handlers file new requests and their
    // signals may lead back into connectToPortal(), both of which alter pending_.
    auto [attempt, handler] = std::move(found->second);
    pending_.erase(found);
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 2 || arguments[0].userType() != QMetaType::UInt) {
        log().error("Malformed portal response on " + message.path().toStdString());
        if (attempt == attempt_) failed(responseOther, "malformed response");
        return;
    }
    const QVariantMap results = qdbus_cast<QVariantMap>(arguments[1]);
    if (attempt != attempt_) {
        // A session made for an attempt given up (the portal restarted meanwhile): nobody uses it.
        const QString handle = sessionHandle(results);
        if (!handle.isEmpty()) {
            bus_.asyncCall(QDBusMessage::createMethodCall(DesktopPortal::service, handle, sessionInterface, QStringLiteral("Close")));
        }
        return;
    }
    handler(arguments[0].toUInt(), results);
}

// True when the first argument is the current session's object path. With no session nothing
// matches.
bool GlobalShortcutsPortal::isOurSession(const QDBusMessage& message) const {
    const QVariantList arguments = message.arguments();
    return !session_.isEmpty() && !arguments.isEmpty() &&
           arguments[0].userType() == qMetaTypeId<QDBusObjectPath>() &&
           arguments[0].value<QDBusObjectPath>().path() == session_;
}

void GlobalShortcutsPortal::activatedArrived(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    if (!isOurSession(message) || arguments.size() < 2 || arguments[1].userType() != QMetaType::QString) return;
    Q_EMIT activated(arguments[1].toString());
}

void GlobalShortcutsPortal::deactivatedArrived(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    if (!isOurSession(message) || arguments.size() < 2 || arguments[1].userType() != QMetaType::QString) return;
    Q_EMIT deactivated(arguments[1].toString());
}

void GlobalShortcutsPortal::shortcutsChangedArrived(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    // Qt leaves a list of structures undecoded as a QDBusArgument, so any other type is not the
    // expected list.
    if (!isOurSession(message) || arguments.size() < 2 || arguments[1].userType() != qMetaTypeId<QDBusArgument>()) {
        return;
    }
    if (auto shortcuts = readShortcuts(arguments[1].value<QDBusArgument>())) {
        // Counted only once the list has been read: an unreadable notice brings nothing newer, and
        // must not make listShortcuts() discard its answer.
        ++shortcutsChanges_;
        setBound(std::move(*shortcuts));
    }
}

void GlobalShortcutsPortal::sessionClosed(const QDBusMessage& message) {
    if (session_.isEmpty() || message.path() != session_) return;
    log().notice("The desktop closed the global-shortcut session");
    // Cleared before the signals go out, so a listener that calls requestChange() on the refused
    // state gets a new session instead of a bind in the closed one.
    session_.clear();
    setBound({});
    setState(State::refused);
}

void GlobalShortcutsPortal::ownerChanged(const QString&, const QString&, const QString& newOwner) {
    if (state_ == State::idle) return;
    // Sessions end with their portal: a new owner gets a new session, and a lost one is asked
    // again at once (an activatable portal starts again; otherwise the answer is "unavailable"
    // until an owner appears).
    log().info(newOwner.isEmpty() ? "The desktop portal went away" : "The desktop portal has a new owner");
    connectToPortal();
}

void GlobalShortcutsPortal::setState(State state) {
    if (state == state_) return;
    // Stored before the signal, so listeners that call state() see the new value.
    state_ = state;
    Q_EMIT stateChanged(state);
}

void GlobalShortcutsPortal::setBound(std::vector<BoundPortalShortcut> bound) {
    // The bind's answer and the list after it often agree; equal lists raise no second
    // boundChanged.
    if (bound == bound_) return;
    bound_ = std::move(bound);
    Q_EMIT boundChanged();
}

}  // namespace tessaly
