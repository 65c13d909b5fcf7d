/*
 * Serves browser extensions over a loopback WebSocket, taking tab snapshots and answering with
 * commands. A TCP connection passes an owner check and an Origin check, goes to Qt's WebSocket
 * server for the handshake and is adopted back under the same peer id. Messages queue per peer,
 * and a reply must be written out before the next message is handled. Refused messages end in
 * close(), which also removes the session's snapshot file, and a periodic sweep closes idle peers.
 * Callbacks carry the id instead of a pointer, because the peer may be gone when they run.
 */
#include "browser/BrowserLocalBridge.h"

#include "browser/BrowserExtensionSetupHistory.h"
#include "browser/SettingsKeys.h"
#include "browser/core/BrowserBridgeMessage.h"
#include "browser/core/BrowserBridgePolicy.h"
#include "browser/core/BrowserPairingCredential.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/l10n/L10n.h"
#include "telemetry/core/AppAnalytics.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaly {

namespace {

const Logger log("BrowserLocalBridge");
constexpr std::string_view unavailableText = "浏览器连接不可用，请重试。";

// One /proc/net/tcp end point: "0100007F:C208" (the IPv4 address in host byte order, the port).
std::string procEndpoint(const QHostAddress& address, quint16 port) {
    char text[32];
    std::snprintf(text, sizeof text, "%08X:%04X", ::htonl(address.toIPv4Address()), port);
    return text;
}

struct TcpLine {
    std::string local, remote, state;
    uid_t uid = 0;
};

// The table is only the way out where the kernel cannot be asked for one socket: read at most
// this many lines of it, so that thousands of connections cannot stall the caller.
constexpr int maximumTcpLines = 65536;

// Calls visit for each line that parses, until it answers true. A table that cannot be opened
// yields no lines, and a line that does not parse is passed over.
template <typename Visit> void forEachTcpLine(Visit visit) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    for (int read = 0; read < maximumTcpLines && std::getline(table, line); ++read) {
        std::istringstream fields(line);
        std::string slot, queues, timer, retransmits;
        TcpLine entry;
        // The uid is the eighth column. The queue and timer columns are pairs joined by a colon,
        // so each reads as one text.
        if (fields >> slot >> entry.local >> entry.remote >> entry.state >> queues >> timer >> retransmits >> entry.uid)
            if (visit(entry)) return;
    }
}

// Asks the kernel (sock_diag) for the one TCP socket whose own end is `source` and whose far end is
// `destination`: an exact lookup, whatever the number of connections. The outer nullopt when the
// kernel cannot be asked; the inner one when there is no such socket.
std::optional<std::optional<uid_t>> socketOwner(const QHostAddress& source, quint16 sourcePort,
                                                const QHostAddress& destination, quint16 destinationPort) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without the dump flag the kernel answers for the one socket described by the id below, not
    // with a list.
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.request.sdiag_family = AF_INET;
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = ~0u;
    query.request.id.idiag_sport = htons(sourcePort);
    query.request.id.idiag_dport = htons(destinationPort);
    query.request.id.idiag_src[0] = htonl(source.toIPv4Address());
    query.request.id.idiag_dst[0] = htonl(destination.toIPv4Address());
    // No cookie is known beforehand; this value tells the kernel to match on addresses and ports
    // alone.
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    // The caller waits at most one second for the answer. A timeout leaves owner empty, which
    // counts as "the kernel cannot be asked".
    const timeval patience{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<std::optional<uid_t>> owner;
    alignas(nlmsghdr) char reply[4096];
    if (::sendto(fd, &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == sizeof query) {
        const ssize_t length = ::recv(fd, reply, sizeof reply, 0);
        const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
        // The length the header claims is compared with the bytes received before anything behind
        // the header is read.
        if (length >= static_cast<ssize_t>(sizeof(nlmsghdr)) && header->nlmsg_len >= sizeof(nlmsghdr) &&
            header->nlmsg_len <= static_cast<std::size_t>(length)) {
            if (header->nlmsg_type == NLMSG_ERROR && header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                // ENOENT is a real answer, "no such socket": emplace() sets the outer optional and
                // leaves the inner one empty. Other errors leave the outer one empty, so that the
                // caller turns to the table.
                if (static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error == -ENOENT) owner.emplace();
            } else if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                       header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                owner.emplace(static_cast<const inet_diag_msg*>(NLMSG_DATA(header))->idiag_uid);
            }
        }
    }
    ::close(fd);
    return owner;
}

}  // namespace

// The socket looked for is the peer's, not ours, so the ends are swapped: its own end is our peer
// address and its far end is our local address. An answer of "no such socket" from the kernel is
// final, and the table is read only when the kernel could not be asked.
std::optional<uid_t> tcpPeerOwner(const QHostAddress& peerAddress, quint16 peerPort, const QHostAddress& localAddress,
                                  quint16 localPort) {
    if (const auto owner = socketOwner(peerAddress, peerPort, localAddress, localPort)) return *owner;
    // A static initialiser runs once, so the message is logged once per process and not for each
    // connection.
    static const bool logged = [] {
        log.error("the kernel cannot be asked for a socket's owner (sock_diag); reading /proc/net/tcp instead");
        return true;
    }();
    (void)logged;
    const auto local = procEndpoint(peerAddress, peerPort);
    const auto remote = procEndpoint(localAddress, localPort);
    std::optional<uid_t> owner;
    forEachTcpLine([&](const TcpLine& line) {
        if (line.local != local || line.remote != remote) return false;
        owner = line.uid;
        return true;
    });
    return owner;
}

std::optional<uid_t> tcpListenerOwner(quint16 port) {
    const auto local = procEndpoint(QHostAddress(QHostAddress::LocalHost), port);
    const auto any = procEndpoint(QHostAddress(QHostAddress::AnyIPv4), port);
    std::optional<uid_t> owner;
    forEachTcpLine([&](const TcpLine& line) {
        if (line.state != "0A" || (line.local != local && line.local != any)) return false;  // 0A: listening
        owner = line.uid;
        return true;
    });
    return owner;
}

BrowserLocalBridge::BrowserLocalBridge(Dependencies dependencies, QObject* parent)
    : QObject(parent), dependencies_(std::move(dependencies)) {}

BrowserLocalBridge::~BrowserLocalBridge() {
    // The sweep's callback uses this object, so it is stopped before the peers are taken down.
    sweep_.cancel();
    while (!peers_.empty()) close(peers_.begin()->first);
}

// A development build gets a port of its own and can run beside the normal app:
// "org.example.app.dev" gives 49673, while "org.example.app" or no identifier gives 49672.
quint16 BrowserLocalBridge::portFor(const std::optional<std::string>& bundleIdentifier) {
    return bundleIdentifier && bundleIdentifier->ends_with(".dev") ? 49673 : 49672;
}

bool BrowserLocalBridge::isListening() const { return listener_ && listener_->isListening(); }

quint16 BrowserLocalBridge::port() const { return listener_ ? listener_->serverPort() : 0; }

// Emits only on a real change, and after the member is set, so a slot that reads the message sees
// the new one.
void BrowserLocalBridge::setErrorMessage(std::optional<std::string> message) {
    if (message == errorMessage_) return;
    errorMessage_ = std::move(message);
    Q_EMIT errorMessageChanged();
}

// Does nothing while a listener exists. Leftover snapshots are cleared before listening starts,
// when no new connection can have written one yet. A failed start becomes the error message
// instead of an exception for the caller.
void BrowserLocalBridge::resume() {
    if (listener_) return;
    removeLeftoverSnapshots();
    token_ = BrowserPairingCredential::load();
    try {
        start();
    } catch (const BrowserBridgeError& error) {
        setErrorMessage(std::string(error.what()));
    }
}

std::string BrowserLocalBridge::listenFailureText(quint16 port, std::optional<uid_t> holder) {
    if (!holder) return L10n::text(unavailableText);
    // The extension knows one port: a second user's session on the machine cannot have its own.
    if (*holder != ::getuid()) {
        return L10n::formatted("另一位用户的会话正在使用浏览器连接（端口 %d）。同一台电脑上一次只能有一位用户调节浏览器标签页。",
                               {std::int64_t{port}});
    }
    return L10n::formatted("浏览器连接的端口 %d 已被其他程序占用。", {std::int64_t{port}});
}

// Throws BrowserBridgeError when the port cannot be opened. The new listener stays in a local
// variable until everything is connected, so listener_ remains null after a failure and a later
// call can try again.
void BrowserLocalBridge::start() {
    if (listener_) return;
    setErrorMessage(std::nullopt);
    auto listener = std::make_unique<QTcpServer>();
    listener->setMaxPendingConnections(maximumPeers);
    if (!listener->listen(QHostAddress(QHostAddress::LocalHost), dependencies_.port)) {
        std::string line = "cannot listen on 127.0.0.1:" + std::to_string(dependencies_.port) + ": " +
                           listener->errorString().toStdString();
        // Port 0 lets the system choose a free port, so there is no holder to look for when that
        // fails.
        const std::optional<uid_t> holder =
            dependencies_.port != 0 ? tcpListenerOwner(dependencies_.port) : std::optional<uid_t>();
        if (holder) line += " (held by uid " + std::to_string(*holder) + ")";
        log.error(line);
        throw BrowserBridgeError(listenFailureText(dependencies_.port, holder));
    }
    // This server never listens itself. It only performs handshakes on sockets that have passed
    // the checks made here.
    webSockets_ = std::make_unique<QWebSocketServer>(QStringLiteral("Tessaly"), QWebSocketServer::NonSecureMode);
    webSockets_->setMaxPendingConnections(maximumPeers);
    connect(webSockets_.get(), &QWebSocketServer::newConnection, this, &BrowserLocalBridge::adoptWebSocket);
    connect(listener.get(), &QTcpServer::newConnection, this, &BrowserLocalBridge::acceptPending);
    connect(listener.get(), &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        log.error("the browser bridge's listener failed: " + listener_->errorString().toStdString());
        setErrorMessage(L10n::text(unavailableText));
        // This runs inside a signal of the listener, so the object must outlive the handler and is
        // deleted later by the event loop. With listener_ null, resume() can open a new one;
        // connected peers are left as they are.
        listener_.release()->deleteLater();
    });
    listener_ = std::move(listener);
    log.notice("the browser bridge listens on 127.0.0.1:" + std::to_string(listener_->serverPort()));
    // A timer from an earlier start may still run, since a listener that failed does not stop it.
    sweep_.cancel();
    sweep_ = dependencies_.scheduler.every(sweepInterval, [this] { sweep(); });
}

// Forgets the pairing as well as the connections: with the stored credential and token_ gone, an
// extension must pair again before its snapshots are accepted. The listener is closed before the
// peers, so that the port is shut when they are dropped.
void BrowserLocalBridge::disconnect() {
    BrowserPairingCredential::remove();
    token_.reset();
    write(dependencies_.settings, keys::browserChromeSetupCompleted, false);
    if (listener_) {
        listener_->close();
        listener_.reset();
        log.notice("the browser bridge stopped listening: the browsers were disconnected");
    }
    sweep_.cancel();
    while (!peers_.empty()) close(peers_.begin()->first);
}

BrowserLocalBridge::Peer* BrowserLocalBridge::find(std::uint64_t id) {
    const auto found = peers_.find(id);
    return found == peers_.end() ? nullptr : &found->second;
}

void BrowserLocalBridge::acceptPending() {
    // One signal may stand for several waiting connections, so the queue is drained. listener_ is
    // tested on each round because it can be reset in between.
    while (listener_ && listener_->hasPendingConnections()) {
        QTcpSocket* raw = listener_->nextPendingConnection();
        if (!raw) return;
        // Qt makes the socket a child of the listener; without this it would be deleted together
        // with the listener while a peer still refers to it.
        raw->setParent(nullptr);
        // Only a process of this user may talk to the bridge: the Origin header can be forged by
        // any local program, the socket's owner cannot.
        const auto owner =
            dependencies_.peerOwner(raw->peerAddress(), raw->peerPort(), raw->localAddress(), raw->localPort());
        if (!owner || *owner != ::getuid()) {
            log.notice(owner ? "refused a browser bridge connection of uid " + std::to_string(*owner)
                             : std::string("refused a browser bridge connection of unknown owner"));
            raw->abort();
            raw->deleteLater();
            continue;
        }
        if (peers_.size() >= maximumPeers && !makeRoom()) {
            raw->abort();
            raw->deleteLater();
            continue;
        }
        const auto id = nextID_++;
        Peer& peer = peers_[id];
        peer.raw = raw;
        // Counts as the first sign of life, so a connection that never reports is closed by the
        // sweep once idleLimit has passed.
        peer.lastSeen = dependencies_.scheduler.clock().now();
        connect(raw, &QTcpSocket::readyRead, this, [this, id] { inspectRequest(id); });
        connect(raw, &QTcpSocket::disconnected, this, [this, id] { close(id); });
        connect(raw, &QTcpSocket::errorOccurred, this, [this, id](QAbstractSocket::SocketError) { close(id); });
        // The request may have arrived with the connection.
        if (raw->bytesAvailable() > 0) inspectRequest(id);
    }
}

// May run several times while a request head trickles in, and decides once the blank line has
// arrived.
void BrowserLocalBridge::inspectRequest(std::uint64_t id) {
    Peer* peer = find(id);
    if (!peer || !peer->raw || peer->socket) return;
    QTcpSocket* raw = peer->raw;
    // Peeking leaves the bytes in the socket, since the WebSocket server must read the whole
    // handshake itself. The one extra byte tells a head that has outgrown the limit from one that
    // just fills it.
    const QByteArray head = raw->peek(maximumRequestHeadBytes + 1);
    const auto end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() > qsizetype(maximumRequestHeadBytes)) close(id);
        return;
    }
    // The decision is made once, so bytes that arrive later must not start another inspection.
    QObject::disconnect(raw, &QTcpSocket::readyRead, this, nullptr);
    // Qt's own origin callback sees one header folded and lower-cased: the rule needs the raw ones.
    if (!BrowserBridgePolicy::acceptsOrigin(BrowserBridgePolicy::handshakeHeaders(head.left(end).toStdString()))) {
        raw->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        // Closes after the pending reply has been written; the disconnected signal then leads to
        // close(), which drops the peer.
        raw->disconnectFromHost();
        return;
    }
    // From here the WebSocket reports errors and the end of the connection. The peer stays listed
    // with raw set and no socket until adoptWebSocket() finds it.
    QObject::disconnect(raw, nullptr, this, nullptr);
    webSockets_->handleConnection(raw);
}

void BrowserLocalBridge::adoptWebSocket() {
    while (webSockets_ && webSockets_->hasPendingConnections()) {
        QWebSocket* socket = webSockets_->nextPendingConnection();
        if (!socket) return;
        socket->setParent(nullptr);
        std::optional<std::uint64_t> owner;
        // The finished WebSocket carries no peer id, so it is matched by its remote port to a peer
        // that still waits for its handshake. Without a match it is dropped.
        for (auto& [id, peer] : peers_)
            if (!peer.socket && peer.raw && peer.raw->peerPort() == socket->peerPort()) owner = id;
        if (!owner) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const auto id = *owner;
        Peer& peer = peers_[id];
        peer.socket = socket;
        socket->setMaxAllowedIncomingMessageSize(browserBridgeMaximumMessageBytes);
        connect(socket, &QWebSocket::textMessageReceived, this, [this, id](const QString& text) { receive(id, text); });
        // The protocol is text only, so a binary message ends the connection.
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this, id](const QByteArray&) { close(id); });
        connect(socket, &QWebSocket::disconnected, this, [this, id] { close(id); });
        connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, id](QAbstractSocket::SocketError) { close(id); });
        connect(socket, &QWebSocket::bytesWritten, this, [this, id](qint64 bytes) { written(id, bytes); });
        // After the WebSocket's own reading: what it read may have queued answers (pongs) to a
        // peer that never reads them.
        if (peer.raw) connect(peer.raw, &QTcpSocket::readyRead, this, [this, id] { limitUnsent(id); });
    }
}

bool BrowserLocalBridge::makeRoom() {
    // The oldest connection that has not reported yet goes: a client that keeps connecting, or
    // holds its handshakes, cannot keep the extension out.
    for (auto& [id, peer] : peers_) {
        // A peer that has a session or whose message is being answered is spared. If that covers
        // them all, the answer is false and the new connection is turned away.
        if (peer.session || peer.inWork) continue;
        log.notice("closed the oldest browser bridge connection that has not reported, for a new one");
        close(id);
        // close() has erased an entry of the map being walked, so the loop must not continue.
        return true;
    }
    return false;
}

void BrowserLocalBridge::limitUnsent(std::uint64_t id) {
    Peer* peer = find(id);
    if (!peer || !peer->raw || peer->raw->bytesToWrite() <= maximumUnsentBytes) return;
    log.notice("closed a browser bridge connection that left more than " + std::to_string(maximumUnsentBytes) +
               " bytes unread");
    close(id);
}

void BrowserLocalBridge::receive(std::uint64_t id, const QString& message) {
    Peer* peer = find(id);
    if (!peer) return;
    // A client that sends faster than its replies are written fills this queue and is closed, so
    // the queue cannot grow without bound.
    if (peer->waiting.size() >= maximumWaitingMessages) return close(id);
    peer->waiting.push_back(message);
    pump(id);
}

// Starts the next message if none is in work. inWork stays set until written() has seen the reply
// go out, and written() then calls back here, which keeps replies in the order of the messages.
void BrowserLocalBridge::pump(std::uint64_t id) {
    Peer* peer = find(id);
    if (!peer || peer->inWork || peer->waiting.empty()) return;
    const std::string message = peer->waiting.front().toStdString();
    // Removed before handling, because handle() may close the peer and take the queue with it.
    peer->waiting.pop_front();
    peer->inWork = true;
    handle(id, message);
}

void BrowserLocalBridge::handle(std::uint64_t id, const std::string& text) {
    // Pairing comes first, as a client that asks for the token cannot send it yet. Any other
    // message needs a token to compare with.
    if (BrowserBridgePolicy::isPairingRequest(text)) return pair(id);
    Peer* peer = find(id);
    if (!peer || !token_ || text.size() > browserBridgeMaximumMessageBytes) return close(id);
    BrowserBridgeMessage message;
    try {
        message = BrowserBridgeMessage::decode(text);
    } catch (const JsonReadError&) {
        return close(id);
    }
    if (!BrowserBridgePolicy::authenticates(message.token, *token_)) return close(id);
    const Clock& clock = dependencies_.scheduler.clock();
    const auto& snapshot = message.snapshot;
    // The session is checked as a UUID here, before it names any file.
    if (!snapshot.isValid(secondsSince1970(clock.wallNow()))) return close(id);
    if (!snapshot.browser || *snapshot.browser == BrowserKind::safari) return close(id);
    if (message.events.size() > browserBridgeMaximumEvents) return close(id);
    // The first accepted message claims a session that must be free; later ones must name the same
    // session, so one connection writes one snapshot file.
    if (peer->session ? *peer->session != snapshot.session : !sessionIsFree(snapshot.session, id)) return close(id);
    // Set before the exchange writes anything, so that a failure further down makes close() remove
    // the snapshot file. Only an accepted message refreshes lastSeen, so other traffic does not
    // keep a connection alive.
    peer->session = snapshot.session;
    peer->lastSeen = clock.now();
    std::vector<BrowserTabCommand> commands;
    try {
        commands = BrowserTabExchange::synchronize(snapshot, dependencies_.exchangeDirectory, clock);
    } catch (const std::exception&) {
        return close(id);
    }
    BrowserExtensionSetupHistory::record({*snapshot.browser}, dependencies_.settings);
    static const std::map<std::string, std::pair<AnalyticsControl, AnalyticsInteraction>> events = {
        {"browser.extension.more", {AnalyticsControl::browserExtensionMore, AnalyticsInteraction::click}},
        {"browser.extension.code", {AnalyticsControl::browserExtensionCode, AnalyticsInteraction::edit}},
        {"browser.extension.connect", {AnalyticsControl::browserExtensionConnect, AnalyticsInteraction::click}},
        {"browser.extension.disconnect", {AnalyticsControl::browserExtensionDisconnect, AnalyticsInteraction::click}},
    };
    // The set counts an event once per message: two "browser.extension.more" entries make one
    // click. Names outside the table are ignored.
    for (const auto& event : std::set<std::string>(message.events.begin(), message.events.end()))
        if (const auto known = events.find(event); known != events.end())
            dependencies_.usage().interaction(known->second.first, known->second.second);
    BrowserBridgeResponse response;
    response.commands = std::move(commands);
    if (dependencies_.readyRevision) response.extensionRevision = dependencies_.readyRevision(*snapshot.browser);
    std::string reply;
    try {
        reply = response.encode();
    } catch (const std::exception&) {
        return close(id);
    }
    send(id, reply, false);
}

void BrowserLocalBridge::pair(std::uint64_t id) {
    Peer* peer = find(id);
    // A connection that already reports cannot turn into a pairing one, which would be closed
    // after its reply.
    if (!peer || peer->session) return close(id);
    if (!token_) {
        // A stored token is reused before a new one is created, so browsers that are already
        // paired keep working.
        token_ = BrowserPairingCredential::load();
        if (!token_) {
            try {
                token_ = BrowserPairingCredential::create();
            } catch (const BrowserPairingCredential::Error& error) {
                log.error(std::string("cannot create the pairing token: ") + error.code().message());
                close(id);
                setErrorMessage(L10n::text(unavailableText));
                return;
            }
        }
    }
    send(id, BrowserBridgePolicy::pairingReply(*token_, dependencies_.bundleIdentifier), true);
}

void BrowserLocalBridge::send(std::uint64_t id, const std::string& text, bool closeAfter) {
    Peer* peer = find(id);
    // Without a WebSocket there is no way to answer, and inWork would stay set for good, so the
    // peer is closed.
    if (!peer || !peer->socket) return close(id);
    peer->closeWhenSent = closeAfter;
    const qint64 queued = peer->socket->sendTextMessage(QString::fromStdString(text));
    if (queued <= 0) return close(id);
    peer->unsentBytes += queued;
    limitUnsent(id);
}

void BrowserLocalBridge::written(std::uint64_t id, qint64 bytes) {
    Peer* peer = find(id);
    // Bytes reported while no reply is out, such as those of a pong, are not counted.
    if (!peer || !peer->inWork || peer->unsentBytes <= 0) return;
    peer->unsentBytes -= bytes;
    if (peer->unsentBytes > 0) return;
    // More bytes may be reported than were counted: 104 written against 100 queued leaves -4,
    // which must not be carried into the next reply.
    peer->unsentBytes = 0;
    if (peer->closeWhenSent) {
        // The pairing connection ends after its reply; a proper close frame lets the client see it.
        if (peer->socket) peer->socket->close();
        return close(id);
    }
    peer->inWork = false;
    pump(id);
}

void BrowserLocalBridge::close(std::uint64_t id) {
    const auto found = peers_.find(id);
    if (found == peers_.end()) return;
    // The peer leaves the map before its sockets are touched, so a second close() for the same id
    // finds nothing and returns.
    Peer peer = std::move(found->second);
    peers_.erase(found);
    if (peer.socket) {
        QObject::disconnect(peer.socket, nullptr, this, nullptr);
        // A socket that is already closing is not aborted, which would cut off the close frame
        // sent after a pairing reply.
        if (peer.socket->state() != QAbstractSocket::UnconnectedState &&
            peer.socket->state() != QAbstractSocket::ClosingState)
            peer.socket->abort();
        peer.socket->deleteLater();
    } else if (peer.raw) {
        QObject::disconnect(peer.raw, nullptr, this, nullptr);
        peer.raw->abort();
        peer.raw->deleteLater();
    }
    if (peer.session) removeSnapshot(*peer.session);
}

void BrowserLocalBridge::sweep() {
    const auto now = dependencies_.scheduler.clock().now();
    // Ids are collected first because close() erases from the map, which would break the loop over
    // it.
    std::vector<std::uint64_t> idle;
    for (const auto& [id, peer] : peers_)
        if (now - peer.lastSeen > idleLimit) idle.push_back(id);
    for (const auto id : idle) close(id);
    // Listed again after the idle peers have gone, since limitUnsent() may close peers too. This
    // catches a peer whose unsent bytes grew without a later read to trigger the check.
    std::vector<std::uint64_t> all;
    for (const auto& [id, peer] : peers_) all.push_back(id);
    for (const auto id : all) limitUnsent(id);
}

// A session is taken while another peer holds it or its snapshot file changed within
// sessionClaimAge. With no file it is free; when the file cannot be examined for another reason,
// it counts as taken.
bool BrowserLocalBridge::sessionIsFree(const std::string& session, std::uint64_t asking) const {
    for (const auto& [id, peer] : peers_)
        if (id != asking && peer.session == session) return false;
    try {
        const auto file = dependencies_.exchangeDirectory() / (session + ".snapshot");
        struct stat status {};
        if (::lstat(file.c_str(), &status) != 0) return errno == ENOENT;
        // A file no open connection holds is an earlier connection's leftover once it stopped changing.
        const WallTime modified{std::chrono::duration_cast<WallTime::duration>(
            std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec))};
        return dependencies_.scheduler.clock().wallNow() - modified > sessionClaimAge;
    } catch (const std::exception&) {
        return false;
    }
}

// Swallows failures, since it also runs from the destructor through close(), where an exception
// would end the process.
void BrowserLocalBridge::removeSnapshot(const std::string& session) const {
    try {
        std::error_code ignored;
        std::filesystem::remove(dependencies_.exchangeDirectory() / (session + ".snapshot"), ignored);
    } catch (const std::exception&) {
    }
}

void BrowserLocalBridge::removeLeftoverSnapshots() const {
    try {
        const auto folder = dependencies_.exchangeDirectory();
        std::error_code error;
        // A folder that cannot be opened gives an empty range here, not an exception.
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (entry.path().extension() != ".snapshot") continue;
            std::error_code readError;
            const auto text = files::readFile(entry.path(), readError, browserBridgeMaximumMessageBytes);
            if (!text) continue;
            try {
                const auto snapshot = BrowserTabSnapshot::decode(*text);
                // Only a snapshot that decodes and names a browser other than Safari is deleted.
                // The bridge refuses Safari's snapshots, so such a file is not one it accepted;
                // unreadable or malformed files are left alone.
                if (snapshot.browser && *snapshot.browser != BrowserKind::safari) {
                    std::error_code ignored;
                    std::filesystem::remove(entry.path(), ignored);
                }
            } catch (const JsonReadError&) {
            }
        }
    } catch (const std::exception&) {
    }
}

}  // namespace tessaly
