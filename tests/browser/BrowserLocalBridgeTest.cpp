/*
 * Exercises the loopback WebSocket bridge through which the Chromium extension pairs with the app
 * and reports its tabs. Sockets and files are real, the files under a temporary home, while the
 * bridge's time comes from a manual scheduler. A typical test starts the bridge, gets a token with
 * pairToken(), builds a message with report() and sends it with exchangeOnce(), which ends on a
 * reply or a close. Bridge and clients share one thread, so waits have to run the Qt event loop.
 * Tests that act as another user fork a child and need root.
 */
#include "BrowserTabFixtures.h"

#include "browser/BrowserExtensionSetupHistory.h"
#include "browser/BrowserLocalBridge.h"
#include "browser/ChromiumLocalExtension.h"
#include "browser/SettingsKeys.h"
#include "browser/core/BrowserBridgeMessage.h"
#include "browser/core/BrowserPairingCredential.h"
#include "foundation/Files.h"
#include "foundation/Identity.h"
#include "foundation/Log.h"
#include "foundation/settings/SettingsStore.h"
#include "foundation/text/Uuid.h"
#include "telemetry/core/AppAnalytics.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <set>
#include <regex>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessaly {
namespace {

using namespace test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int patience = 20000;  // ms: generous, the waits end on the awaited event
const QString ownOrigin = QStringLiteral("chrome-extension://") + identity::chromiumExtensionID;

// A WebSocket client with what it received and whether the bridge closed it.
struct Client {
    std::unique_ptr<QWebSocket> socket;
    std::vector<std::string> received;
    // Stays true after a later close, so a refused client is one with `closed` set and `open`
    // still false.
    bool open = false;
    bool closed = false;
};

class BrowserLocalBridgeTest : public ::testing::Test {
protected:
    // Declared first, so the temporary home is in place before the members below are built and is
    // removed after they are gone.
    ScopedXdgHome home;
    ManualScheduler scheduler;
    SettingsStore settings;
    RecordingAppAnalytics usage;
    fs::path exchange = home.root() / "exchange";
    // Whose the test says a connection is, once the real lookup found it; unset: whose it really is.
    std::function<std::optional<uid_t>()> owner = [] { return ::getuid(); };
    // Declared last because makeBridge() hands out the members above; the bridge is thus also
    // destroyed before them. Port 0 lets the system pick a free port, which tests read from
    // bridge->port() once the bridge listens.
    std::unique_ptr<BrowserLocalBridge> bridge = makeBridge(0);

    std::unique_ptr<BrowserLocalBridge> makeBridge(quint16 port) {
        // The ready revisions are static and would carry over from an earlier test. Without the
        // reset, a first reply could already contain an extensionRevision.
        ChromiumLocalExtension::resetReadyRevisions();
        fs::create_directories(exchange);
        return std::make_unique<BrowserLocalBridge>(BrowserLocalBridge::Dependencies{
            scheduler,
            settings,
            [this]() -> AppAnalytics& { return usage; },
            std::string(identity::developmentBundleID),
            [this] { return exchange; },
            ChromiumLocalExtension::readyRevision,
            [this](const QHostAddress& address, quint16 port, const QHostAddress& local, quint16 localPort) {
                // The real lookup must find the client; the test then decides whose it is.
                const auto real = tcpPeerOwner(address, port, local, localPort);
                // Three outcomes: a failed lookup stays a failure whatever the test wants, an
                // empty `owner` passes the real uid through, and otherwise `owner` decides. With
                // the default `owner` the answer is this process's uid.
                return real && owner ? owner() : real;
            },
            port});
    }

    // Reads the bridge's own clock, so a report built with it is fresh until a test advances the
    // scheduler.
    double now() const { return secondsSince1970(scheduler.clock().wallNow()); }

    // Returns once the handshake has succeeded or been refused, without judging which, so callers
    // have to check `open`.
    std::unique_ptr<Client> connectClient(const QString& origin = ownOrigin) {
        auto client = std::make_unique<Client>();
        client->socket = std::make_unique<QWebSocket>(origin);
        // The signal handlers keep this raw pointer. The Client lives on the heap so that its
        // address stays the same when the unique_ptr moves, for instance into a vector.
        Client* c = client.get();
        QObject::connect(c->socket.get(), &QWebSocket::connected, [c] { c->open = true; });
        QObject::connect(c->socket.get(), &QWebSocket::disconnected, [c] { c->closed = true; });
        QObject::connect(c->socket.get(), &QWebSocket::textMessageReceived,
                         [c](const QString& text) { c->received.push_back(text.toStdString()); });
        c->socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(bridge->port())));
        EXPECT_TRUE(QTest::qWaitFor([c] { return c->open || c->closed; }, patience));
        return client;
    }

    // Pairs over a connection of its own, which the bridge closes after the reply. Answers the
    // bare token without its "qz1.dev." prefix, or an empty string together with a test failure
    // when there was not exactly one reply. The bridge must already be listening.
    std::string pairToken() {
        auto client = connectClient();
        EXPECT_TRUE(client->open);
        client->socket->sendTextMessage(QStringLiteral(R"({"type":"pair"})"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return client->closed; }, patience));
        if (client->received.size() != 1) {
            ADD_FAILURE() << "no pairing reply";
            return {};
        }
        const Json reply = Json::parse(client->received[0]);
        return reply.value("pairingCode", std::string()).substr(std::string("qz1.dev.").size());
    }

    // Builds a report that the bridge accepts as it stands, always for `sessionS`. Tests for
    // refusals change one field of the returned message; tests with several connections replace
    // the session.
    Json report(const std::string& token, BrowserKind browser = BrowserKind::chrome, std::vector<std::string> events = {}) {
        Json message{{"token", token}, {"snapshot", snapshot(sessionS, now(), {tab(3, 0.5)}, browser).toJson()}};
        if (!events.empty()) message["events"] = events;
        return message;
    }

    // Sends `message` and waits for the reply or the close.
    void exchangeOnce(Client& client, const Json& message) {
        // Counted before sending, so replies from earlier exchanges are not taken for the answer
        // to this one.
        const auto before = client.received.size();
        client.socket->sendTextMessage(QString::fromStdString(message.dump()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return client.received.size() > before || client.closed; }, patience));
    }

    // Sends a handshake by hand and answers the status line of the reply ("" when closed silently).
    std::string handshakeStatus(const std::vector<std::string>& headers) {
        // Uses a plain TCP socket because QWebSocket writes the headers itself, and these tests
        // need the Origin left out, repeated or spelled differently.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, bridge->port());
        // Succeeds before the bridge has handled anything: the kernel completes connections to a
        // listening socket by itself. The bridge gets to run only in the qWaitFor below.
        EXPECT_TRUE(socket.waitForConnected(patience));
        std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
        for (const auto& header : headers) request += header + "\r\n";
        request += "\r\n";
        socket.write(request.data(), qint64(request.size()));
        (void)QTest::qWaitFor(
            [&] { return socket.canReadLine() || socket.state() != QAbstractSocket::ConnectedState; }, patience);
        // With nothing received, readLine() gives an empty array, which becomes the "" that stands
        // for a silent close.
        return socket.readLine().trimmed().toStdString();
    }
};

TEST_F(BrowserLocalBridgeTest, PairingHandsOutTheStoredTokenThenCloses) {
    bridge->start();
    ASSERT_TRUE(bridge->isListening());
    // With the umask cleared, the modes checked below can only come from the code that creates the
    // file and its folder. A usual umask such as 022 would strip bits by itself and blur the
    // check.
    const mode_t previous = ::umask(0);
    auto client = connectClient();
    ASSERT_TRUE(client->open);
    // The extra spaces show that the request is read as JSON and not compared as a fixed string.
    client->socket->sendTextMessage(QStringLiteral(" { \"type\" : \"pair\" } "));
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->closed; }, patience));
    ::umask(previous);
    ASSERT_EQ(client->received.size(), 1u);
    const std::string reply = client->received[0];
    std::smatch match;
    // Matches the whole reply, so an additional field fails too. The failure text gives only the
    // size, which keeps the token out of the test log.
    ASSERT_TRUE(std::regex_match(reply, match, std::regex(R"re(^\{"pairingCode":"(qz1\.dev\.([A-Za-z0-9_-]{43}))"\}$)re")))
        << "reply of " << reply.size() << " bytes";
    // The 8 characters of "qz1.dev." plus the 43 of the token.
    EXPECT_EQ(match[1].length(), 51);
    const auto file = home.root() / "XDG_DATA_HOME" / "tessaly" / "BrowserConnection" / "pairing-v1";
    std::error_code error;
    // The file holds the bare token; the prefix exists only in the reply.
    EXPECT_EQ(files::readFile(file, error), match[2].str());
    EXPECT_EQ(files::permissions(file), 0600u);
    EXPECT_EQ(files::permissions(file.parent_path()), 0700u);
    EXPECT_EQ(pairToken(), match[2].str()) << "a second pairing hands out the same token";
}

TEST_F(BrowserLocalBridgeTest, HandshakeNeedsExactlyTheOwnOrigin) {
    bridge->start();
    const std::string origin = "Origin: " + ownOrigin.toStdString();
    EXPECT_EQ(handshakeStatus({origin}).substr(0, 12), "HTTP/1.1 101");
    // HTTP header names are case-insensitive, so the odd spelling has to be accepted.
    EXPECT_EQ(handshakeStatus({"oRiGiN: " + ownOrigin.toStdString()}).substr(0, 12), "HTTP/1.1 101");
    // Refused are a missing Origin, the right one sent twice, the right one with a trailing slash,
    // and a website's. The slash row shows that the value is compared whole and not by its
    // beginning.
    for (const auto& headers : std::vector<std::vector<std::string>>{
             {}, {origin, origin}, {origin + "/"}, {"Origin: https://example.com"}})
        EXPECT_EQ(handshakeStatus(headers).find("101"), std::string::npos) << headers.size();
    EXPECT_EQ(handshakeStatus({}), "HTTP/1.1 403 Forbidden");
    EXPECT_FALSE(connectClient(QStringLiteral("https://example.com"))->open);
}

TEST_F(BrowserLocalBridgeTest, ConnectionsOfOtherUsersAreClosedBeforeTheHandshake) {
    bridge->start();
    // The lookup still finds the real client; the fixture then reports a neighbouring uid in its
    // place.
    owner = [] { return ::getuid() + 1; };
    // Empty means that not even an HTTP status was sent. A wrong Origin, by contrast, is answered
    // with 403, so the owner is checked before the request is answered.
    EXPECT_EQ(handshakeStatus({"Origin: " + ownOrigin.toStdString()}), "");
    owner = [] { return std::nullopt; };
    EXPECT_FALSE(connectClient()->open) << "no /proc/net/tcp line";
}

// Runs a handshake from a child process as `uid` and answers the status line it read back ("" when
// the bridge closed the connection first). The child makes only system calls.
std::string handshakeAs(uid_t uid, gid_t gid, quint16 port) {
    int result[2];
    // The pipe carries the child's result back, since the two processes share no memory after the
    // fork.
    if (::pipe(result) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(result[0]);
        // Failures of the child's own setup get a text of their own, so they cannot pass for the
        // empty answer that means a refusal.
        std::string line = "setuid failed";
        // The order is fixed: groups, then gid, then uid. Once setuid() has given up root, the
        // process may no longer change its groups.
        if (::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0) {
            line = "connect failed";
            const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // Limits a read to 30 seconds, so the child ends by itself within the 60 seconds the
            // parent waits.
            const timeval patience{30, 0};
            ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
            if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                            "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                            "Sec-WebSocket-Version: 13\r\nOrigin: " + ownOrigin.toStdString() + "\r\n\r\n";
                (void)!::write(socket, request.data(), request.size());
                char status[12];
                std::size_t got = 0;
                // TCP may deliver the 12 bytes of "HTTP/1.1 101" in pieces, so reading goes on
                // until they are complete or the connection ends. A close before the first byte
                // leaves `got` at 0 and the answer empty.
                while (got < sizeof status) {
                    const ssize_t n = ::read(socket, status + got, sizeof status - got);
                    if (n <= 0) break;
                    got += std::size_t(n);
                }
                line.assign(status, got);
            }
        }
        (void)!::write(result[1], line.data(), line.size());
        ::_exit(0);
    }
    ::close(result[1]);
    int status = 0;
    // The bridge answers on this thread's event loop while the child waits for it.
    (void)QTest::qWaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 60000);
    std::string line(64, '\0');
    // The child's text stays in the pipe after it exits. If the child wrote nothing, this returns
    // 0 and does not block, because the parent has closed its own write end.
    const ssize_t n = ::read(result[0], line.data(), line.size());
    ::close(result[0]);
    line.resize(n > 0 ? std::size_t(n) : 0);
    return line;
}

TEST_F(BrowserLocalBridgeTest, AnotherUsersProcessGetsNoHandshake) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    owner = nullptr;  // the real owner of each connection decides
    bridge->start();
    // The control case: the same harness under the current user gets through, so the empty answer
    // for nobody below is due to the uid and not to a broken child.
    EXPECT_EQ(handshakeAs(::getuid(), ::getgid(), bridge->port()), "HTTP/1.1 101") << "the harness reaches the bridge";
    EXPECT_EQ(handshakeAs(nobody->pw_uid, nobody->pw_gid, bridge->port()), "");
}

// A port another user's session holds (a second user on the machine) is reported as such: as root,
// a child made to hold the port as nobody.
TEST_F(BrowserLocalBridgeTest, APortAnotherUserHoldsIsReportedAsTheirs) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hold the port as another user";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::close(ready[0]);
        // Stays 0 unless the user switch, bind, listen and getsockname all succeeded; the parent
        // takes 0 for a failure.
        quint16 port = 0;
        if (::setgroups(0, nullptr) == 0 && ::setgid(nobody->pw_gid) == 0 && ::setuid(nobody->pw_uid) == 0) {
            const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            // The address has port 0, so the kernel chooses one and getsockname() reads it back.
            // The child then sleeps, which keeps the port taken until the parent kills it.
            if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(socket, 1) == 0 &&
                ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
                port = ntohs(address.sin_port);
            }
        }
        (void)!::write(ready[1], &port, sizeof port);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    quint16 port = 0;
    // Blocks until the child has written, so the port is known to be held before the bridge tries
    // it.
    const bool reported = ::read(ready[0], &port, sizeof port) == sizeof port && port != 0;
    ::close(ready[0]);
    if (reported) {
        bridge = makeBridge(port);
        // resume() keeps a listen failure in errorMessage(), where start() would throw it.
        bridge->resume();
        EXPECT_EQ(bridge->errorMessage(), BrowserLocalBridge::listenFailureText(port, nobody->pw_uid));
        // Shows that the text depends on who holds the port; the check above would also pass if
        // the uid made no difference.
        EXPECT_NE(bridge->errorMessage(), BrowserLocalBridge::listenFailureText(port, ::getuid()));
    }
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // Asserted only after the holder is killed and reaped, because a failing ASSERT leaves the
    // function at once and would leave the child running.
    ASSERT_TRUE(reported) << "the holder could not listen as nobody";
}

TEST_F(BrowserLocalBridgeTest, ReportsAreStoredAndAnswered) {
    bridge->start();
    const std::string token = pairToken();
    ASSERT_EQ(token.size(), 43u);
    auto client = connectClient();
    exchangeOnce(*client, report(token, BrowserKind::chrome, {"browser.extension.more", "browser.extension.more", "x"}));
    ASSERT_EQ(client->received.size(), 1u);
    EXPECT_EQ(client->received[0], R"({"commands":[]})");
    std::error_code error;
    // The manual clock has not moved since the report was built, so now() gives the same timestamp
    // and the whole stored snapshot can be compared.
    EXPECT_EQ(BrowserTabSnapshot::decode(*files::readFile(exchange / (sessionS + ".snapshot"), error)),
              snapshot(sessionS, now(), {tab(3, 0.5)}, BrowserKind::chrome));
    // An accepted report also records its browser as set up in the settings.
    EXPECT_EQ(BrowserExtensionSetupHistory::load(settings), std::set<BrowserKind>{BrowserKind::chrome});
    EXPECT_EQ(usage.entries().size(), 1u) << "duplicate events count once, unknown ones not at all";

    // The revision of the Chrome folder the user prepared goes back with every reply.
    const auto prepared = ChromiumLocalExtension::preparedFolder(BrowserKind::chrome);
    const auto revisionR = ChromiumLocalExtension::revision(prepared);
    ASSERT_TRUE(revisionR);
    exchangeOnce(*client, report(token));
    ASSERT_EQ(client->received.size(), 2u);
    EXPECT_EQ(client->received[1], R"({"commands":[],"extensionRevision":")" + *revisionR + R"("})");

    std::string oneOff = token;
    // Swaps one character for another valid one: an 'a' becomes 'b', anything else becomes 'a'.
    // Length and alphabet stay right, so only comparing the token itself can refuse it.
    oneOff[10] = oneOff[10] == 'a' ? 'b' : 'a';
    exchangeOnce(*client, report(oneOff));
    EXPECT_TRUE(client->closed);
    EXPECT_EQ(client->received.size(), 2u) << "closed unanswered";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !fs::exists(exchange / (sessionS + ".snapshot")); }, patience))
        << "the closed session's snapshot goes";
}

TEST_F(BrowserLocalBridgeTest, EveryFailedCheckClosesTheConnectionUnanswered) {
    bridge->start();
    auto early = connectClient();
    // The right length with the wrong content. No token has been handed out yet, and the refusal
    // must not create a pairing file as a side effect, which is why this runs before pairToken().
    exchangeOnce(*early, report(std::string(43, 'A')));
    EXPECT_TRUE(early->closed) << "a report before any pairing, with no pairing file";
    EXPECT_FALSE(fs::exists(home.root() / "XDG_DATA_HOME" / "tessaly" / "BrowserConnection" / "pairing-v1"));

    const std::string token = pairToken();
    // Each row spoils one thing in a report that would otherwise be accepted, so a refusal can be
    // traced to that one check.
    struct Row {
        const char* name;
        std::function<void(Client&)> send;
    } rows[] = {
        {"Safari's snapshot", [&](Client& c) { exchangeOnce(c, report(token, BrowserKind::safari)); }},
        {"no browser", [&](Client& c) {
             Json message = report(token);
             message["snapshot"].erase("browser");
             exchangeOnce(c, message);
         }},
        {"nine events", [&](Client& c) { exchangeOnce(c, report(token, BrowserKind::chrome, std::vector<std::string>(9, "x"))); }},
        {"a stale snapshot", [&](Client& c) {
             Json message = report(token);
             // Five seconds behind the bridge's clock, although the message arrives at once.
             message["snapshot"]["updatedAt"] = now() - 5;
             exchangeOnce(c, message);
         }},
        {"a session that is no UUID", [&](Client& c) {
             Json message = report(token);
             // The session becomes part of a file name in the exchange folder, so this value would
             // lead to a path outside it.
             message["snapshot"]["session"] = "../../settings";
             exchangeOnce(c, message);
         }},
        {"no token", [&](Client& c) {
             Json message = report(token);
             message.erase("token");
             exchangeOnce(c, message);
         }},
        {"a binary message", [&](Client& c) {
             // exchangeOnce() sends text only, so this row sends the same valid report as binary
             // and waits for the close itself.
             c.socket->sendBinaryMessage(QByteArray::fromStdString(report(token).dump()));
             EXPECT_TRUE(QTest::qWaitFor([&] { return c.closed; }, patience));
         }},
    };
    for (const auto& row : rows) {
        // A new connection per row, because the previous row's was closed.
        auto client = connectClient();
        ASSERT_TRUE(client->open) << row.name;
        row.send(*client);
        EXPECT_TRUE(client->closed) << row.name;
        EXPECT_TRUE(client->received.empty()) << row.name;
    }
    // Checked once after the loop: had any row stored its snapshot and left it there, the folder
    // would not be empty.
    EXPECT_TRUE(fs::is_empty(exchange)) << "nothing was stored";

    // A bound connection may neither pair nor speak for another session; its own session's file
    // goes with it.
    for (const char* step : {"pair", "other session"}) {
        auto bound = connectClient();
        // The first accepted report binds the connection to `sessionS`. From then on a pairing
        // request or another session ends it, though both messages are valid on a fresh
        // connection.
        exchangeOnce(*bound, report(token));
        ASSERT_EQ(bound->received.size(), 1u) << step;
        if (std::string(step) == "pair") {
            bound->socket->sendTextMessage(QStringLiteral(R"({"type":"pair"})"));
            EXPECT_TRUE(QTest::qWaitFor([&] { return bound->closed; }, patience));
        } else {
            Json message = report(token);
            message["snapshot"]["session"] = sessionT;
            exchangeOnce(*bound, message);
        }
        EXPECT_TRUE(bound->closed) << step;
        EXPECT_EQ(bound->received.size(), 1u) << step;
        // Waits because the client can notice the close before the bridge has removed the file.
        EXPECT_TRUE(QTest::qWaitFor([&] { return fs::is_empty(exchange); }, patience)) << step;
    }

    auto first = connectClient();
    exchangeOnce(*first, report(token));
    ASSERT_EQ(first->received.size(), 1u);
    // The token is valid and only the browser differs, so the refusal comes from the session
    // already in use. The newcomer loses and the first connection stays open.
    auto second = connectClient();
    exchangeOnce(*second, report(token, BrowserKind::edge));
    EXPECT_TRUE(second->closed) << "the session is held by an open connection";
    EXPECT_FALSE(first->closed);
}

TEST_F(BrowserLocalBridgeTest, OnlyEightConnectionsAtOnceAndIdleOnesGo) {
    bridge->start();
    const std::string token = pairToken();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(connectClient());
        ASSERT_TRUE(clients.back()->open) << i;
        Json message = report(token);
        // An open connection holds its session, so eight at once need eight different ones.
        message["snapshot"]["session"] = uuid::makeV4();
        exchangeOnce(*clients.back(), message);
        ASSERT_EQ(clients.back()->received.size(), 1u) << i;
    }
    auto ninth = connectClient();
    EXPECT_FALSE(ninth->open) << "all eight reported: none gives way";
    EXPECT_TRUE(ninth->closed);
    EXPECT_EQ(bridge->peerCount(), 8u);
    // Destroying the clients closes their sockets. The bridge learns of it in the event loop,
    // hence the wait before the places are used again.
    clients.clear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bridge->peerCount() == 0; }, patience));

    auto silent = connectClient();
    exchangeOnce(*silent, report(token));
    ASSERT_EQ(silent->received.size(), 1u);
    const auto silentFile = exchange / (sessionS + ".snapshot");
    ASSERT_TRUE(fs::exists(silentFile));

    auto steady = connectClient();
    auto steadyReport = [&] {
        Json message = report(token);
        message["snapshot"]["session"] = sessionT;
        exchangeOnce(*steady, message);
    };
    steadyReport();
    // Five steps of 3 s instead of one of 15 s: `steady` is never quiet for longer than 3 s, while
    // `silent` reaches 15 s. The exchange after each step also runs the event loop, so the bridge
    // can act on the new time.
    for (int i = 0; i < 5; ++i) {
        scheduler.advance(3s);
        steadyReport();
    }
    EXPECT_TRUE(silent->closed || QTest::qWaitFor([&] { return silent->closed; }, patience)) << "silent for 15 s";
    EXPECT_FALSE(fs::exists(silentFile));
    EXPECT_FALSE(steady->closed);
    // One report before the loop and five within it, each answered.
    EXPECT_EQ(steady->received.size(), 6u);
}

// A client of the user that holds connections in their handshake, or keeps opening new ones, once
// kept the extension out for 10 s at a time: the oldest connection that has not reported gives way.
TEST_F(BrowserLocalBridgeTest, HeldOrRepeatedConnectionsCannotKeepTheExtensionFromPairing) {
    bridge->start();
    // Keeps the sockets of all rounds alive, so a place becomes free only when the bridge drops a
    // connection, not because the client went away.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 8; ++i) {
            held.push_back(std::make_unique<QTcpSocket>());
            held.back()->connectToHost(QHostAddress::LocalHost, bridge->port());
            ASSERT_TRUE(held.back()->waitForConnected(patience));
            held.back()->write("GET / HTTP/1.1\r\n");  // and never the rest
        }
        // Waits until the bridge is full, so that the pairing below has to displace a connection
        // instead of finding a free place.
        ASSERT_TRUE(QTest::qWaitFor([&] { return bridge->peerCount() == 8; }, patience));
        EXPECT_FALSE(pairToken().empty()) << "round " << round;
        auto opened = connectClient();
        EXPECT_TRUE(opened->open) << "round " << round;
    }
    EXPECT_LE(bridge->peerCount(), 8u);
}

// A client that sends pings and never reads the pongs once grew the app by a gigabyte in seconds:
// past 1 MiB left unread, the connection is closed.
TEST_F(BrowserLocalBridgeTest, APeerThatNeverReadsIsClosedPastItsUnsentLimit) {
    bridge->start();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A small receive buffer fills after a few unread pongs, so the rest piles up on the bridge's
    // side. It is set before connect() because the window size is negotiated there.
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(bridge->port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: " +
                                ownOrigin.toStdString() + "\r\n\r\n";
    ASSERT_EQ(::write(fd, request.data(), request.size()), ssize_t(request.size()));
    // The reply to the handshake is left unread on purpose; the peer count shows that the bridge
    // has taken the connection.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bridge->peerCount() == 1; }, patience));
    // Masked pings of 125 bytes each, as a client sends them.
    std::string ping = {'\x89', static_cast<char>(0x80 | 125), 0, 0, 0, 0};
    ping += std::string(125, 'p');
    std::string flood;
    // A frame is 6 + 125 = 131 bytes, so 512 of them make 67,072 bytes per send.
    for (int i = 0; i < 512; ++i) flood += ping;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::size_t sent = 0;
    const bool closed = QTest::qWaitFor([&] {
        // At most 16 sends, about 1 MiB, before control returns to the event loop. The bridge runs
        // on the same thread and could not read or close anything if this loop went on.
        for (int burst = 0; burst < 16; ++burst) {
            // The socket is non-blocking, so a full buffer ends the burst instead of hanging the
            // thread. MSG_NOSIGNAL turns a write to a closed connection into an error, where
            // SIGPIPE would end the test process.
            const ssize_t n = ::send(fd, flood.data(), flood.size(), MSG_NOSIGNAL);
            if (n > 0) sent += std::size_t(n);
            else break;
        }
        // The 512 MiB cap ends the wait when the bridge never closes. `closed` is true in that
        // case as well, so the peer count checked below tells the two apart.
        return bridge->peerCount() == 0 || sent > 512u * 1024 * 1024;
    }, 60000);
    ::close(fd);
    EXPECT_TRUE(closed);
    EXPECT_EQ(bridge->peerCount(), 0u) << sent << " bytes of pings sent";
}

// The owner of a connection is the kernel's answer for that one socket.
TEST(BrowserBridgePeerOwner, IsFoundForTheOneSocketAndNoneForAnAbsentOne) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(client.waitForConnected(patience));
    ASSERT_TRUE(server.waitForNewConnection(patience));
    QTcpSocket* accepted = server.nextPendingConnection();
    // Addresses are given as the accepting side sees them: the client's end first, then the
    // server's own.
    EXPECT_EQ(tcpPeerOwner(accepted->peerAddress(), accepted->peerPort(), accepted->localAddress(), accepted->localPort()),
              ::getuid());
    // Flipping the lowest bit gives a neighbouring port that is certain to differ: 50000 becomes
    // 50001, and 50001 becomes 50000. All else stays the same, so a match on the server's end
    // alone would be caught.
    EXPECT_EQ(tcpPeerOwner(accepted->peerAddress(), quint16(accepted->peerPort() ^ 1), accepted->localAddress(),
                           accepted->localPort()),
              std::nullopt);
}

TEST_F(BrowserLocalBridgeTest, SilentConnectionIsClosedByThirteenSeconds) {
    bridge->start();
    const std::string token = pairToken();
    scheduler.advance(1s);  // the sweep's phase differs from the report's
    auto silent = connectClient();
    exchangeOnce(*silent, report(token));
    // Exactly at the limit, which has to be exceeded before a connection is dropped.
    scheduler.advance(10s);
    // Lets the event loop deliver a close that might be pending; without it, `closed` would be
    // false whether or not the bridge had acted.
    QTest::qWait(0);
    EXPECT_FALSE(silent->closed) << "10 s are not more than 10 s";
    // Now 13 s of silence. The connection has to be gone by then even though the sweep does not
    // run in step with the report.
    scheduler.advance(3s);
    EXPECT_TRUE(QTest::qWaitFor([&] { return silent->closed; }, patience));
}

TEST_F(BrowserLocalBridgeTest, LeftoverSessionIsClaimedOnceItStoppedChanging) {
    bridge->start();
    const std::string token = pairToken();
    const auto file = exchange / (sessionS + ".snapshot");
    // The two ages lie on either side of the limit: a file changed 4 s ago may still have a writer
    // and is refused, one left alone for 6 s can be taken over.
    for (const auto& [age, claimed] : {std::pair{4s, false}, std::pair{6s, true}}) {
        SCOPED_TRACE(age.count());
        std::ofstream(file) << snapshot(sessionS, now(), {}, BrowserKind::chrome).encode();
        // Has to follow the write, which sets the modification time to the real clock. The
        // temporary stream above is closed at the end of its statement, so no later flush can
        // change the time again.
        setModified(file, scheduler.clock().wallNow() - age);
        auto client = connectClient();
        exchangeOnce(*client, report(token));
        EXPECT_EQ(client->received.size(), claimed ? 1u : 0u);
        // A refused claim costs the client its connection, while an accepted one leaves it open.
        EXPECT_EQ(client->closed, !claimed);
    }
}

TEST_F(BrowserLocalBridgeTest, ResumeClearsChromiumLeftoversAndKeepsSafari) {
    // Leftovers of Chrome, Edge and Brave are removed. Safari's snapshot stays, and so does one
    // that names no browser, since nothing marks it as Chromium's.
    const struct {
        const char* session;
        std::optional<BrowserKind> browser;
        bool kept;
    } rows[] = {
        {"6F9619FF-8B86-D011-B42D-00C04FC964F1", BrowserKind::chrome, false},
        {"6F9619FF-8B86-D011-B42D-00C04FC964F2", BrowserKind::edge, false},
        {"6F9619FF-8B86-D011-B42D-00C04FC964F3", BrowserKind::brave, false},
        {"6F9619FF-8B86-D011-B42D-00C04FC964F4", BrowserKind::safari, true},
        {"6F9619FF-8B86-D011-B42D-00C04FC964F5", std::nullopt, true},
    };
    for (const auto& row : rows)
        std::ofstream(exchange / (std::string(row.session) + ".snapshot"))
            << snapshot(row.session, now(), {}, row.browser).encode();
    std::ofstream(exchange / "unreadable.snapshot") << "{";
    // resume() does both jobs, clearing the leftovers and starting to listen. No client is
    // connected, so none of these sessions is in use.
    bridge->resume();
    EXPECT_TRUE(bridge->isListening());
    for (const auto& row : rows)
        EXPECT_EQ(fs::exists(exchange / (std::string(row.session) + ".snapshot")), row.kept) << row.session;
    EXPECT_TRUE(fs::exists(exchange / "unreadable.snapshot")) << "left to the folder's own sweep";
}

TEST_F(BrowserLocalBridgeTest, AHeldPortIsTheUsersErrorAndALogLine) {
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    // A second bridge aimed at the taken port; the fixture's own bridge is not started in this
    // test.
    auto blocked = makeBridge(holder.serverPort());
    // Set up before the attempts, so the records they write are captured.
    LogCapture capture;
    // The same failure in two forms: start() throws it to the caller, whereas resume() returns
    // normally and leaves the text in errorMessage().
    EXPECT_THROW(blocked->start(), BrowserBridgeError);
    blocked->resume();
    // The user's text names the port and that another program of theirs holds it.
    EXPECT_EQ(blocked->errorMessage(), BrowserLocalBridge::listenFailureText(holder.serverPort(), ::getuid()));
    EXPECT_NE(blocked->errorMessage()->find(std::to_string(holder.serverPort())), std::string::npos);
    EXPECT_FALSE(blocked->isListening());
    const std::string port = std::to_string(holder.serverPort());
    bool logged = false;
    // One record has to name both the port and the uid; finding them in two separate records does
    // not count.
    for (const auto& record : capture.records())
        logged |= record.message.find(":" + port) != std::string::npos &&
                  record.message.find("uid " + std::to_string(::getuid())) != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(BrowserLocalBridgeTest, DisconnectForgetsThePairingAndStops) {
    bridge->start();
    const std::string token = pairToken();
    auto client = connectClient();
    exchangeOnce(*client, report(token));
    ASSERT_TRUE(fs::exists(exchange / (sessionS + ".snapshot")));
    // Set by hand so that the checks below can tell whether disconnect() cleared it.
    write(settings, keys::browserChromeSetupCompleted, true);

    // A pairing file that cannot be removed leaves everything as it was.
    const auto file = BrowserPairingCredential::fileURL();
    fs::remove(file);
    // A directory that is not empty cannot be removed like a file, not even by root, whom file
    // permissions would not stop.
    fs::create_directories(file / "inside");
    EXPECT_THROW(bridge->disconnect(), BrowserPairingCredential::Error);
    // The pairing therefore has to be removed before anything else is touched. Stopping the
    // listener or clearing the flag first would leave a half-done disconnect when the removal
    // throws.
    EXPECT_TRUE(bridge->isListening());
    EXPECT_TRUE(read(settings, keys::browserChromeSetupCompleted));
    fs::remove_all(file);

    // With the obstacle gone, the call closes the open client, removes its snapshot, stops
    // listening and clears the setup flag.
    bridge->disconnect();
    EXPECT_TRUE(QTest::qWaitFor([&] { return client->closed; }, patience));
    EXPECT_FALSE(fs::exists(exchange / (sessionS + ".snapshot")));
    EXPECT_FALSE(bridge->isListening());
    EXPECT_FALSE(read(settings, keys::browserChromeSetupCompleted));
    EXPECT_EQ(BrowserPairingCredential::load(), std::nullopt);
    EXPECT_NO_THROW(bridge->disconnect()) << "a missing file counts as removed";

    // The same bridge can be started again after a disconnect, and pairing then creates a new
    // token instead of bringing back the old one.
    bridge->start();
    const std::string next = pairToken();
    EXPECT_EQ(next.size(), 43u);
    EXPECT_NE(next, token);
    auto stale = connectClient();
    exchangeOnce(*stale, report(token));
    EXPECT_TRUE(stale->closed) << "the forgotten token is refused";
}

TEST(BrowserLocalBridgePort, DevelopmentBuildsUseTheirOwnPort) {
    EXPECT_EQ(BrowserLocalBridge::portFor(std::string(identity::developmentBundleID)), 49673);
    EXPECT_EQ(BrowserLocalBridge::portFor(std::string(identity::productionBundleID)), 49672);
    // Without a bundle id the production port is used, so only the development id leads to the
    // other one.
    EXPECT_EQ(BrowserLocalBridge::portFor(std::nullopt), 49672);
}

}  // namespace
}  // namespace tessaly
