#include "support/StandInShortcutsPortal.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QTimer>

namespace tessaly::test {

// Writes the (sa{sv}) structure; the field order must match the reading operator below.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcutEntry& entry) {
    argument.beginStructure();
    argument << entry.id << entry.values;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcutEntry& entry) {
    argument.beginStructure();
    argument >> entry.id >> entry.values;
    argument.endStructure();
    return argument;
}

namespace {

const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString path = QStringLiteral("/org/freedesktop/portal/desktop");

// The GlobalShortcuts interface on the portal's object, handing each call to the stand-in.
class ShortcutsObject final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
    Q_PROPERTY(uint version READ version)
public:
    explicit ShortcutsObject(StandInShortcutsPortal& portal) : portal_(portal) {}
    uint version() const { return 1; }

public Q_SLOTS:
    // QtDBus fills the trailing QDBusMessage with the call itself; it is not one of the caller's
    // arguments, and it supplies the sender's name for the request path.
    QDBusObjectPath CreateSession(const QVariantMap& options, const QDBusMessage& message) {
        return portal_.createSession(options, message);
    }
    // moc records parameter types as written, so the entry type carries its full namespace to
    // match the registered metatype. The unnamed string is taken for the signature and ignored.
    QDBusObjectPath BindShortcuts(const QDBusObjectPath& session, const QList<tessaly::test::PortalShortcutEntry>& shortcuts,
                                  const QString&, const QVariantMap& options, const QDBusMessage& message) {
        return portal_.bindShortcuts(session, shortcuts, options, message);
    }
    QDBusObjectPath ListShortcuts(const QDBusObjectPath& session, const QVariantMap& options,
                                  const QDBusMessage& message) {
        return portal_.listShortcuts(session, options, message);
    }

private:
    StandInShortcutsPortal& portal_;
};

// A portal of other interfaces only (here the settings'), as on desktops without global shortcuts.
class SettingsOnlyObject final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
    Q_PROPERTY(uint version READ version)
public:
    uint version() const { return 2; }
};

class SessionObject final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Session")
public:
    SessionObject(StandInShortcutsPortal& portal, QString handle) : portal_(portal), handle_(std::move(handle)) {}

public Q_SLOTS:
    // Drops the session's entry in the portal but leaves this object alive, so it is not destroyed
    // inside its own slot.
    void Close() { portal_.closeSession(handle_); }

private:
    StandInShortcutsPortal& portal_;
    QString handle_;
};

// Turns a unique bus name into an object path element: ":1.42" loses its colon and becomes "1_42",
// since a path element may hold neither colons nor dots.
QString senderPart(const QString& uniqueName) {
    QString sender = uniqueName.mid(1);
    sender.replace(u'.', u'_');
    return sender;
}

QString desktopDescription(const QString& trigger) {
    // The desktop words a trigger its own way ("CTRL+ALT+Up" -> "Ctrl+Alt+Up").
    QStringList parts = trigger.split(u'+');
    // Just these four uppercase modifier names are reworded; other parts, such as a key name, pass
    // through, and an empty trigger stays empty.
    for (QString& part : parts) {
        if (part == QLatin1String("CTRL")) part = QStringLiteral("Ctrl");
        else if (part == QLatin1String("ALT")) part = QStringLiteral("Alt");
        else if (part == QLatin1String("SHIFT")) part = QStringLiteral("Shift");
        else if (part == QLatin1String("LOGO")) part = QStringLiteral("Meta");
    }
    return parts.join(u'+');
}

}  // namespace

StandInShortcutsPortal::StandInShortcutsPortal(const QString& busAddress, bool offersShortcuts)
    : address_(busAddress), offersShortcuts_(offersShortcuts) {
    // Both the entry and its list must be registered before a call arrives, or QtDBus cannot
    // marshal the shortcut arguments and results.
    qDBusRegisterMetaType<PortalShortcutEntry>();
    qDBusRegisterMetaType<QList<PortalShortcutEntry>>();
    bringUp();
}

StandInShortcutsPortal::~StandInShortcutsPortal() { takeDown(); }

void StandInShortcutsPortal::bringUp() {
    connectionName_ = QStringLiteral("stand-in portal %1").arg(++generation_);
    QDBusConnection bus = QDBusConnection::connectToBus(address_, connectionName_);
    if (offersShortcuts_) root_ = std::make_unique<ShortcutsObject>(*this);
    else root_ = std::make_unique<SettingsOnlyObject>();
    // The object goes on the bus before the name is taken, so a client that reacts to the name
    // appearing finds the object already there.
    bus.registerObject(path, root_.get(), QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
    bus.registerService(service);
}

void StandInShortcutsPortal::takeDown() {
    if (connectionName_.isEmpty()) return;
    QDBusConnection bus(connectionName_);
    bus.unregisterService(service);
    bus.unregisterObject(path);
    // The order list also holds closed sessions, whose objects are still registered; they must
    // leave the bus before they are destroyed below.
    for (const QString& session : sessionOrder_) bus.unregisterObject(session);
    QDBusConnection::disconnectFromBus(connectionName_);
    connectionName_.clear();
    root_.reset();
    sessionObjects_.clear();
    // Sessions go, but assigned triggers, a pending bind answer, held list answers and the
    // counters carry over a restart.
    sessions_.clear();
    sessionOrder_.clear();
}

void StandInShortcutsPortal::restart() {
    takeDown();
    bringUp();
}

bool StandInShortcutsPortal::isUp() const {
    return !connectionName_.isEmpty() && QDBusConnection(connectionName_).isConnected();
}

QString StandInShortcutsPortal::currentSession() const {
    // Newest first, skipping closed sessions: with A then B created and B closed, the result is A.
    for (auto it = sessionOrder_.rbegin(); it != sessionOrder_.rend(); ++it) {
        if (sessions_.contains(*it)) return *it;
    }
    return {};
}

// The request path joins the caller's name and its handle_token, so a caller ":1.7" with token
// "t1" gets ".../request/1_7/t1" and can subscribe before calling. The response code is 0 for
// success; other codes carry the scripted bind answer.
QDBusObjectPath StandInShortcutsPortal::respondLater(const QDBusMessage& message, const QVariantMap& options, uint response,
                                            QVariantMap results) {
    const QString request = path + QStringLiteral("/request/") + senderPart(message.service()) + u'/' +
                            options.value(QStringLiteral("handle_token")).toString();
    // Copied now, so a Response still pending when the portal restarts is not sent from the new
    // connection.
    const QString name = connectionName_;
    // As the real portal: the method's reply first, the Request's Response after it.
    QTimer::singleShot(0, this, [name, request, response, results] {
        QDBusMessage signal = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                         QStringLiteral("Response"));
        signal << response << results;
        QDBusConnection(name).send(signal);
    });
    return QDBusObjectPath(request);
}

QDBusObjectPath StandInShortcutsPortal::createSession(const QVariantMap& options, const QDBusMessage& message) {
    const QString handle = path + QStringLiteral("/session/") + senderPart(message.service()) + u'/' +
                           options.value(QStringLiteral("session_handle_token")).toString();
    ++sessionsCreated_;
    sessions_[handle] = {};
    sessionOrder_.push_back(handle);
    sessionObjects_.push_back(std::make_unique<SessionObject>(*this, handle));
    QDBusConnection(connectionName_).registerObject(handle, sessionObjects_.back().get(), QDBusConnection::ExportAllSlots);
    return respondLater(message, options, 0, {{QStringLiteral("session_handle"), handle}});
}

QDBusObjectPath StandInShortcutsPortal::bindShortcuts(const QDBusObjectPath& session, const QList<PortalShortcutEntry>& shortcuts,
                                             const QVariantMap& options, const QDBusMessage& message) {
    const auto found = sessions_.find(session.path());
    // A closed or unknown session gets an error instead of a Request, and the call neither counts
    // as a bind nor uses up the scripted answer.
    if (found == sessions_.end()) {
        message.setDelayedReply(true);
        QDBusConnection(connectionName_).send(message.createErrorReply(QDBusError::AccessDenied, "Invalid session"));
        return {};
    }
    ++binds_;
    lastBind_.assign(shortcuts.begin(), shortcuts.end());
    const Answer answer = nextBindAnswer_.value_or(Answer::granted);
    nextBindAnswer_.reset();
    // A cancelled or refused bind is still counted and recorded in lastBind_, but the shortcuts
    // bound earlier stay as they were.
    if (answer != Answer::granted) return respondLater(message, options, static_cast<uint>(answer), {});
    std::vector<PortalShortcutEntry> bound;
    for (const PortalShortcutEntry& shortcut : shortcuts) {
        // An assigned trigger is given word for word, while a preferred one is reworded:
        // "CTRL+ALT+Up" becomes "Ctrl+Alt+Up". Without either, the description is empty.
        const QString trigger = assigned_.contains(shortcut.id)
                                    ? assigned_.at(shortcut.id)
                                    : desktopDescription(shortcut.values.value(QStringLiteral("preferred_trigger")).toString());
        bound.push_back({shortcut.id,
                         {{QStringLiteral("description"), shortcut.values.value(QStringLiteral("description"))},
                          {QStringLiteral("trigger_description"), trigger}}});
    }
    // Replaces the session's whole list, so shortcuts missing from this bind are gone.
    found->second = bound;
    return respondLater(message, options, 0,
                        {{QStringLiteral("shortcuts"), QVariant::fromValue(boundList(session.path()))}});
}

QDBusObjectPath StandInShortcutsPortal::listShortcuts(const QDBusObjectPath& session, const QVariantMap& options,
                                             const QDBusMessage& message) {
    if (!sessions_.contains(session.path())) {
        message.setDelayedReply(true);
        QDBusConnection(connectionName_).send(message.createErrorReply(QDBusError::AccessDenied, "Invalid session"));
        return {};
    }
    ++listsAsked_;
    // Taken at the time of asking, so a held answer keeps the old triggers even if one changes
    // before the release.
    const QVariantMap answer{{QStringLiteral("shortcuts"), QVariant::fromValue(boundList(session.path()))}};
    if (!holdingLists_) return respondLater(message, options, 0, answer);
    const QString request = path + QStringLiteral("/request/") + senderPart(message.service()) + u'/' +
                            options.value(QStringLiteral("handle_token")).toString();
    // Stores the ready Response without a timer; it keeps the connection name of the moment, so an
    // answer held across a restart does not go out on the new connection.
    heldLists_.push_back([name = connectionName_, request, answer] {
        QDBusMessage signal = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                         QStringLiteral("Response"));
        signal << uint(0) << answer;
        QDBusConnection(name).send(signal);
    });
    return QDBusObjectPath(request);
}

void StandInShortcutsPortal::releaseListAnswers() {
    holdingLists_ = false;
    // The held answers are moved out before they run, so a second release sends nothing twice.
    // They go out in the order they were asked.
    for (auto& answer : std::exchange(heldLists_, {})) answer();
}

QList<PortalShortcutEntry> StandInShortcutsPortal::boundList(const QString& session) const {
    const auto found = sessions_.find(session);
    if (found == sessions_.end()) return {};
    return QList<PortalShortcutEntry>(found->second.begin(), found->second.end());
}

// Removing the map entry is what closes a session: later binds and lists on the handle fail. An
// unknown handle changes nothing.
void StandInShortcutsPortal::closeSession(const QString& handle) { sessions_.erase(handle); }

void StandInShortcutsPortal::emitSignal(const QString& name, const QVariantList& arguments) {
    QDBusMessage signal =
        QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.GlobalShortcuts"), name);
    signal.setArguments(arguments);
    QDBusConnection(connectionName_).send(signal);
}

void StandInShortcutsPortal::press(const QString& id) {
    const QString session = currentSession();
    if (session.isEmpty()) return;
    // The id is not checked against the bound shortcuts, so a test can also press one the client
    // did not bind. The timestamp is a fixed 1.
    const QVariantList arguments{QVariant::fromValue(QDBusObjectPath(session)), id, QVariant::fromValue(qulonglong(1)),
                                 QVariantMap{}};
    emitSignal(QStringLiteral("Activated"), arguments);
    emitSignal(QStringLiteral("Deactivated"), arguments);
}

void StandInShortcutsPortal::changeTrigger(const QString& id, const QString& trigger) {
    const QString session = currentSession();
    if (session.isEmpty()) return;
    // Stored before the signal, so the announced list and later list answers agree. An unknown id
    // changes nothing, yet the signal is still sent. The assigned triggers stay untouched, so a
    // new bind does not remember this change.
    for (PortalShortcutEntry& entry : sessions_[session]) {
        if (entry.id == id) entry.values[QStringLiteral("trigger_description")] = trigger;
    }
    emitSignal(QStringLiteral("ShortcutsChanged"),
               {QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(boundList(session))});
}

}  // namespace tessaly::test

#include "StandInShortcutsPortal.moc"
