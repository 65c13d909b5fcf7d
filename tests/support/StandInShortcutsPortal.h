#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>

#include <functional>
#include <QString>
#include <QVariantMap>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::test {

// One entry of the a(sa{sv}) shortcut lists the portal takes and gives.
struct PortalShortcutEntry {
    QString id;
    QVariantMap values;
};

// The desktop portal's global shortcuts as the real portal answers them, on a connection of its
// own to a private bus: the name org.freedesktop.portal.Desktop, the GlobalShortcuts interface
// (version 1), a Request object per call whose Response follows the method's reply, Session
// objects that can be closed. The desktop's side is scripted: the triggers it gives, the next
// answer (granted, cancelled in its dialog, refused), presses, changes and a restart (a new
// connection and owner; the sessions are gone). Main thread.
class StandInShortcutsPortal final : public QObject {
    Q_OBJECT
public:
    enum class Answer : uint { granted = 0, cancelled = 1, refused = 2 };

    // `offersShortcuts` false: a portal without the GlobalShortcuts interface.
    explicit StandInShortcutsPortal(const QString& busAddress, bool offersShortcuts = true);
    ~StandInShortcutsPortal() override;

    // Whether the name is owned (the stand-in is up).
    bool isUp() const;
    // The next BindShortcuts answers so (once).
    void answerNextBind(Answer answer) { nextBindAnswer_ = answer; }
    // The trigger the desktop gives a shortcut id, instead of its preferred trigger.
    void assignTrigger(const QString& id, const QString& trigger) { assigned_[id] = trigger; }
    // Presses a shortcut of the newest session: Activated, then Deactivated.
    void press(const QString& id);
    // The person changes a trigger in the desktop's settings: ShortcutsChanged.
    void changeTrigger(const QString& id, const QString& trigger);
    // ListShortcuts answers wait (computed when asked) until released, as a slow portal's would;
    // the release sends them at once, before anything sent after it.
    void holdListAnswers() { holdingLists_ = true; }
    void releaseListAnswers();
    int listsAsked() const { return listsAsked_; }
    // Sends one of the interface's signals as it is given, well-formed or not.
    void emitSignal(const QString& name, const QVariantList& arguments);
    // The portal ends and a new one starts: the name drops, then a new owner takes it.
    void restart();

    int sessionsCreated() const { return sessionsCreated_; }
    int binds() const { return binds_; }
    // The shortcuts of the newest bind, as sent.
    const std::vector<PortalShortcutEntry>& lastBind() const { return lastBind_; }
    // The newest open session's handle; empty when none.
    QString currentSession() const;

    // Called over the bus (the interface's methods; see the .cpp).
    QDBusObjectPath createSession(const QVariantMap& options, const QDBusMessage& message);
    QDBusObjectPath bindShortcuts(const QDBusObjectPath& session, const QList<PortalShortcutEntry>& shortcuts,
                                  const QVariantMap& options, const QDBusMessage& message);
    QDBusObjectPath listShortcuts(const QDBusObjectPath& session, const QVariantMap& options,
                                  const QDBusMessage& message);
    void closeSession(const QString& path);

private:
    void bringUp();
    bool holdingLists_ = false;
    int listsAsked_ = 0;
    std::vector<std::function<void()>> heldLists_;
    void takeDown();
    QList<PortalShortcutEntry> boundList(const QString& session) const;
    QDBusObjectPath respondLater(const QDBusMessage& message, const QVariantMap& options, uint response,
                                 QVariantMap results);

    QString address_;
    bool offersShortcuts_;
    QString connectionName_;
    int generation_ = 0;
    std::unique_ptr<QObject> root_;
    std::vector<std::unique_ptr<QObject>> sessionObjects_;
    std::map<QString, std::vector<PortalShortcutEntry>> sessions_;  // open sessions and their shortcuts
    std::vector<QString> sessionOrder_;
    std::map<QString, QString> assigned_;
    std::optional<Answer> nextBindAnswer_;
    std::vector<PortalShortcutEntry> lastBind_;
    int sessionsCreated_ = 0;
    int binds_ = 0;
};

}  // namespace tessaly::test

Q_DECLARE_METATYPE(tessaly::test::PortalShortcutEntry)
