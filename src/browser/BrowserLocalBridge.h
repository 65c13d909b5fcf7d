#pragma once

#include "model/applications/BrowserKind.h"
#include "browser/core/BrowserTabExchange.h"
#include "foundation/concurrency/Clock.h"
#include "foundation/concurrency/Scheduler.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <sys/types.h>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace tessaly {

class AppAnalytics;
class SettingsStore;

// The listener could not be opened (the port is held, or the address cannot be bound).
class BrowserBridgeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The uid owning the far end of a TCP connection on this machine: the kernel's socket whose local
// end is the peer's and whose remote end is ours, looked up alone (sock_diag); where the kernel
// cannot be asked, the /proc/net/tcp line of that socket. nullopt when there is no such socket.
std::optional<uid_t> tcpPeerOwner(const QHostAddress& peerAddress, quint16 peerPort, const QHostAddress& localAddress,
                                  quint16 localPort);
// The uid owning a listening socket on 127.0.0.1:`port`, when /proc/net/tcp lists one.
std::optional<uid_t> tcpListenerOwner(quint16 port);

// The WebSocket server the Chromium-family extensions talk to, on 127.0.0.1 only. A plain TCP
// listener takes each connection first: at most 8 at once (a ninth closes the oldest that has not
// reported, and is refused when every one has), only from a process of this user, and
// only with exactly one Origin header naming the program's own extension; then the WebSocket
// server completes the handshake. The extension pairs (gets the pairing code, then the connection
// closes) and afterwards reports its tabs on a new connection; each report is stored in the tab
// exchange folder and answered with the commands waiting for its session. Connections silent for
// more than 10 s are closed by a sweep every 3 s. Main thread only.
class BrowserLocalBridge final : public QObject {
    Q_OBJECT

public:
    using PeerOwnerLookup = std::function<std::optional<uid_t>(const QHostAddress& peerAddress, quint16 peerPort,
                                                              const QHostAddress& localAddress, quint16 localPort)>;
    struct Dependencies {
        Scheduler& scheduler;
        SettingsStore& settings;
        std::function<AppAnalytics&()> usage;
        std::optional<std::string> bundleIdentifier;
        BrowserTabExchange::DirectoryProvider exchangeDirectory;
        std::function<std::optional<std::string>(BrowserKind)> readyRevision;
        PeerOwnerLookup peerOwner = tcpPeerOwner;
        // 0 picks a free port (tests).
        quint16 port = 0;
    };

    static constexpr std::size_t maximumPeers = 8;
    static constexpr std::size_t maximumWaitingMessages = 8;
    static constexpr std::size_t maximumRequestHeadBytes = 8 * 1024;
    // What one connection may leave unread (its replies, the pongs to its pings) before it is
    // closed: far more than any reply, far less than a flood.
    static constexpr qint64 maximumUnsentBytes = 1024 * 1024;
    static constexpr Duration idleLimit = std::chrono::seconds(10);
    static constexpr Duration sweepInterval = std::chrono::seconds(3);
    // A session whose snapshot file is younger than this may still belong to a running connection.
    static constexpr Duration sessionClaimAge = std::chrono::seconds(5);

    explicit BrowserLocalBridge(Dependencies dependencies, QObject* parent = nullptr);
    ~BrowserLocalBridge() override;

    // The app's bridge: 49672, 49673 for a development bundle identifier.
    static quint16 portFor(const std::optional<std::string>& bundleIdentifier);

    // Start-up: removes Chromium-family snapshot files an earlier run left behind, loads the stored
    // token and opens the listener; a failure becomes errorMessage().
    void resume();
    // Opens the listener when none runs; throws BrowserBridgeError with the user's text.
    void start();
    // The user's text for a listener that could not be opened on `port`, by who holds it: another
    // user's session (one user of a machine at a time can pair, as the extension knows one port),
    // another program of this user, or nobody known.
    static std::string listenFailureText(quint16 port, std::optional<uid_t> holder);
    // Forgets the pairing: removes the pairing file (a missing one counts as removed; any other
    // failure throws BrowserPairingCredential::Error and changes nothing), clears the token and
    // "browserChromeSetupCompleted", stops the listener and the sweep, and closes every connection,
    // whose snapshots go. start() opens the listener again.
    void disconnect();

    bool isListening() const;
    quint16 port() const;
    std::size_t peerCount() const { return peers_.size(); }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }

Q_SIGNALS:
    void errorMessageChanged();

private:
    struct Peer {
        QPointer<QTcpSocket> raw;
        QPointer<QWebSocket> socket;
        std::optional<std::string> session;
        MonotonicTime lastSeen;
        std::deque<QString> waiting;
        bool inWork = false;
        qint64 unsentBytes = 0;
        bool closeWhenSent = false;
    };

    void acceptPending();
    void inspectRequest(std::uint64_t id);
    void adoptWebSocket();
    void receive(std::uint64_t id, const QString& message);
    void pump(std::uint64_t id);
    void handle(std::uint64_t id, const std::string& message);
    void pair(std::uint64_t id);
    void send(std::uint64_t id, const std::string& text, bool closeAfter);
    void written(std::uint64_t id, qint64 bytes);
    void close(std::uint64_t id);
    // At the limit of connections: closes the oldest one that has not reported, if any.
    bool makeRoom();
    void limitUnsent(std::uint64_t id);
    void sweep();
    bool sessionIsFree(const std::string& session, std::uint64_t asking) const;
    void removeSnapshot(const std::string& session) const;
    void removeLeftoverSnapshots() const;
    void setErrorMessage(std::optional<std::string> message);
    Peer* find(std::uint64_t id);

    Dependencies dependencies_;
    std::optional<std::string> token_;
    std::unique_ptr<QTcpServer> listener_;
    std::unique_ptr<QWebSocketServer> webSockets_;
    std::map<std::uint64_t, Peer> peers_;
    std::uint64_t nextID_ = 1;
    OwnedTimer sweep_;
    std::optional<std::string> errorMessage_;
};

}  // namespace tessaly
