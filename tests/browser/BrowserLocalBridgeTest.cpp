#include "BrowserTabFixtures.h"

#include "browser/BrowserExtensionSetupHistory.h"
#include "browser/BrowserLocalBridge.h"
#include "browser/ChromiumBrowserConnection.h"
#include "browser/core/BrowserBridgeMessage.h"
#include "browser/core/BrowserPairingCredential.h"
#include "foundation/Files.h"
#include "foundation/Identity.h"
#include "foundation/Log.h"
#include "foundation/settings/SettingsStore.h"
#include "telemetry/core/AppAnalytics.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <regex>

#include <sys/stat.h>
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
    bool open = false;
    bool closed = false;
};

class BrowserLocalBridgeTest : public ::testing::Test {
protected:
    ScopedXdgHome home;
    ManualScheduler scheduler;
    SettingsStore settings;
    RecordingAppAnalytics usage;
    fs::path exchange = home.root() / "exchange";
    std::map<BrowserKind, std::string> revisions;
    std::function<std::optional<uid_t>()> owner = [] { return ::getuid(); };
    std::unique_ptr<BrowserLocalBridge> bridge = makeBridge(0);

    std::unique_ptr<BrowserLocalBridge> makeBridge(quint16 port) {
        fs::create_directories(exchange);
        return std::make_unique<BrowserLocalBridge>(BrowserLocalBridge::Dependencies{
            scheduler,
            settings,
            [this]() -> AppAnalytics& { return usage; },
            std::string(identity::developmentBundleID),
            [this] { return exchange; },
            [this](BrowserKind browser) -> std::optional<std::string> {
                const auto found = revisions.find(browser);
                return found == revisions.end() ? std::nullopt : std::optional(found->second);
            },
            [this](const QHostAddress& address, quint16 port, const QHostAddress& local, quint16 localPort) {
                // The real lookup must find the client; the test then decides whose it is.
                const auto real = tcpPeerOwner(address, port, local, localPort);
                return real ? owner() : std::nullopt;
            },
            port});
    }

    double now() const { return secondsSince1970(scheduler.clock().wallNow()); }

    std::unique_ptr<Client> connectClient(const QString& origin = ownOrigin) {
        auto client = std::make_unique<Client>();
        client->socket = std::make_unique<QWebSocket>(origin);
        Client* c = client.get();
        QObject::connect(c->socket.get(), &QWebSocket::connected, [c] { c->open = true; });
        QObject::connect(c->socket.get(), &QWebSocket::disconnected, [c] { c->closed = true; });
        QObject::connect(c->socket.get(), &QWebSocket::textMessageReceived,
                         [c](const QString& text) { c->received.push_back(text.toStdString()); });
        c->socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(bridge->port())));
        EXPECT_TRUE(QTest::qWaitFor([c] { return c->open || c->closed; }, patience));
        return client;
    }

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

    Json report(const std::string& token, BrowserKind browser = BrowserKind::chrome, std::vector<std::string> events = {}) {
        Json message{{"token", token}, {"snapshot", snapshot(sessionS, now(), {tab(3, 0.5)}, browser).toJson()}};
        if (!events.empty()) message["events"] = events;
        return message;
    }

    // Sends `message` and waits for the reply or the close.
    void exchangeOnce(Client& client, const Json& message) {
        const auto before = client.received.size();
        client.socket->sendTextMessage(QString::fromStdString(message.dump()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return client.received.size() > before || client.closed; }, patience));
    }

    // Sends a handshake by hand and answers the status line of the reply ("" when closed silently).
    std::string handshakeStatus(const std::vector<std::string>& headers) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, bridge->port());
        EXPECT_TRUE(socket.waitForConnected(patience));
        std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
        for (const auto& header : headers) request += header + "\r\n";
        request += "\r\n";
        socket.write(request.data(), qint64(request.size()));
        (void)QTest::qWaitFor(
            [&] { return socket.canReadLine() || socket.state() != QAbstractSocket::ConnectedState; }, patience);
        return socket.readLine().trimmed().toStdString();
    }
};

TEST_F(BrowserLocalBridgeTest, PairingHandsOutTheStoredTokenThenCloses) {
    bridge->start();
    ASSERT_TRUE(bridge->isListening());
    const mode_t previous = ::umask(0);
    auto client = connectClient();
    ASSERT_TRUE(client->open);
    client->socket->sendTextMessage(QStringLiteral(" { \"type\" : \"pair\" } "));
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->closed; }, patience));
    ::umask(previous);
    ASSERT_EQ(client->received.size(), 1u);
    const std::string reply = client->received[0];
    std::smatch match;
    ASSERT_TRUE(std::regex_match(reply, match, std::regex(R"re(^\{"pairingCode":"(qz1\.dev\.([A-Za-z0-9_-]{43}))"\}$)re")))
        << "reply of " << reply.size() << " bytes";
    EXPECT_EQ(match[1].length(), 51);
    const auto file = home.root() / "XDG_DATA_HOME" / "tessaly" / "BrowserConnection" / "pairing-v1";
    std::error_code error;
    EXPECT_EQ(files::readFile(file, error), match[2].str());
    EXPECT_EQ(files::permissions(file), 0600u);
    EXPECT_EQ(files::permissions(file.parent_path()), 0700u);
    EXPECT_EQ(pairToken(), match[2].str()) << "a second pairing hands out the same token";
}

TEST_F(BrowserLocalBridgeTest, HandshakeNeedsExactlyTheOwnOrigin) {
    bridge->start();
    const std::string origin = "Origin: " + ownOrigin.toStdString();
    EXPECT_EQ(handshakeStatus({origin}).substr(0, 12), "HTTP/1.1 101");
    EXPECT_EQ(handshakeStatus({"oRiGiN: " + ownOrigin.toStdString()}).substr(0, 12), "HTTP/1.1 101");
    for (const auto& headers : std::vector<std::vector<std::string>>{
             {}, {origin, origin}, {origin + "/"}, {"Origin: https://example.com"}})
        EXPECT_EQ(handshakeStatus(headers).find("101"), std::string::npos) << headers.size();
    EXPECT_EQ(handshakeStatus({}), "HTTP/1.1 403 Forbidden");
    EXPECT_FALSE(connectClient(QStringLiteral("https://example.com"))->open);
}

TEST_F(BrowserLocalBridgeTest, ConnectionsOfOtherUsersAreClosedBeforeTheHandshake) {
    bridge->start();
    owner = [] { return ::getuid() + 1; };
    EXPECT_EQ(handshakeStatus({"Origin: " + ownOrigin.toStdString()}), "");
    owner = [] { return std::nullopt; };
    EXPECT_FALSE(connectClient()->open) << "no /proc/net/tcp line";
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
    EXPECT_EQ(BrowserTabSnapshot::decode(*files::readFile(exchange / (sessionS + ".snapshot"), error)),
              snapshot(sessionS, now(), {tab(3, 0.5)}, BrowserKind::chrome));
    EXPECT_EQ(BrowserExtensionSetupHistory::load(settings), std::set<BrowserKind>{BrowserKind::chrome});
    EXPECT_EQ(usage.entries().size(), 1u) << "duplicate events count once, unknown ones not at all";

    revisions[BrowserKind::chrome] = "R7";
    exchangeOnce(*client, report(token));
    ASSERT_EQ(client->received.size(), 2u);
    EXPECT_EQ(Json::parse(client->received[1]).value("extensionRevision", ""), "R7");

    std::string oneOff = token;
    oneOff[10] = oneOff[10] == 'a' ? 'b' : 'a';
    exchangeOnce(*client, report(oneOff));
    EXPECT_TRUE(client->closed);
    EXPECT_EQ(client->received.size(), 2u) << "closed unanswered";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !fs::exists(exchange / (sessionS + ".snapshot")); }, patience))
        << "the closed session's snapshot goes";
}

TEST_F(BrowserLocalBridgeTest, RefusesForeignBrowsersAndSessionsInUse) {
    bridge->start();
    const std::string token = pairToken();
    auto safari = connectClient();
    exchangeOnce(*safari, report(token, BrowserKind::safari));
    EXPECT_TRUE(safari->closed);

    auto first = connectClient();
    exchangeOnce(*first, report(token));
    ASSERT_EQ(first->received.size(), 1u);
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
    }
    auto ninth = connectClient();
    EXPECT_FALSE(ninth->open);
    EXPECT_TRUE(ninth->closed);
    EXPECT_EQ(bridge->peerCount(), 8u);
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
    for (int i = 0; i < 5; ++i) {
        scheduler.advance(3s);
        steadyReport();
    }
    EXPECT_TRUE(silent->closed || QTest::qWaitFor([&] { return silent->closed; }, patience)) << "silent for 15 s";
    EXPECT_FALSE(fs::exists(silentFile));
    EXPECT_FALSE(steady->closed);
    EXPECT_EQ(steady->received.size(), 6u);
}

TEST_F(BrowserLocalBridgeTest, SilentConnectionIsClosedByThirteenSeconds) {
    bridge->start();
    const std::string token = pairToken();
    scheduler.advance(1s);  // the sweep's phase differs from the report's
    auto silent = connectClient();
    exchangeOnce(*silent, report(token));
    scheduler.advance(10s);
    QTest::qWait(0);
    EXPECT_FALSE(silent->closed) << "10 s are not more than 10 s";
    scheduler.advance(3s);
    EXPECT_TRUE(QTest::qWaitFor([&] { return silent->closed; }, patience));
}

TEST_F(BrowserLocalBridgeTest, LeftoverSessionIsClaimedOnceItStoppedChanging) {
    bridge->start();
    const std::string token = pairToken();
    const auto file = exchange / (sessionS + ".snapshot");
    for (const auto& [age, claimed] : {std::pair{4s, false}, std::pair{6s, true}}) {
        SCOPED_TRACE(age.count());
        std::ofstream(file) << snapshot(sessionS, now(), {}, BrowserKind::chrome).encode();
        setModified(file, scheduler.clock().wallNow() - age);
        auto client = connectClient();
        exchangeOnce(*client, report(token));
        EXPECT_EQ(client->received.size(), claimed ? 1u : 0u);
        EXPECT_EQ(client->closed, !claimed);
    }
}

TEST_F(BrowserLocalBridgeTest, ResumeClearsChromiumLeftoversAndKeepsSafari) {
    std::ofstream(exchange / (sessionS + ".snapshot")) << snapshot(sessionS, now(), {}, BrowserKind::chrome).encode();
    std::ofstream(exchange / (sessionT + ".snapshot")) << snapshot(sessionT, now(), {}, std::nullopt).encode();
    bridge->resume();
    EXPECT_TRUE(bridge->isListening());
    EXPECT_FALSE(fs::exists(exchange / (sessionS + ".snapshot")));
    EXPECT_TRUE(fs::exists(exchange / (sessionT + ".snapshot")));
}

TEST_F(BrowserLocalBridgeTest, AHeldPortIsTheUsersErrorAndALogLine) {
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    auto blocked = makeBridge(holder.serverPort());
    LogCapture capture;
    EXPECT_THROW(blocked->start(), BrowserBridgeError);
    blocked->resume();
    EXPECT_EQ(blocked->errorMessage(), "浏览器连接不可用，请重试。");
    EXPECT_FALSE(blocked->isListening());
    const std::string port = std::to_string(holder.serverPort());
    bool logged = false;
    for (const auto& record : capture.records())
        logged |= record.message.find(":" + port) != std::string::npos &&
                  record.message.find("uid " + std::to_string(::getuid())) != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(BrowserLocalBridgeTest, DisconnectForgetsThePairing) {
    bridge->start();
    const std::string token = pairToken();
    auto client = connectClient();
    exchangeOnce(*client, report(token));
    bridge->disconnect();
    EXPECT_TRUE(QTest::qWaitFor([&] { return client->closed; }, patience));
    EXPECT_EQ(BrowserPairingCredential::load(), std::nullopt);
    EXPECT_NO_THROW(bridge->disconnect()) << "a missing file counts as removed";
    EXPECT_NE(pairToken(), token);
}

TEST_F(BrowserLocalBridgeTest, OpeningExtensionSettingsStartsTheBridgeAndTheFirstInstalledBrowser) {
    std::set<std::string> installed{"google-chrome", "microsoft-edge"};
    std::vector<std::string> started;
    std::string clipboard;
    ChromiumBrowserConnection connection(
        *bridge, {[&](const std::string& name) -> std::optional<std::string> {
                      return installed.contains(name) ? std::optional("/usr/bin/" + name) : std::nullopt;
                  },
                  [&](const std::string& program) {
                      started.push_back(program);
                      return true;
                  },
                  [&](const std::string& text) { clipboard = text; }});
    connection.openExtensionSettings(BrowserKind::chrome);
    EXPECT_TRUE(bridge->isListening());
    EXPECT_EQ(clipboard, "chrome://extensions");
    connection.openExtensionSettings(BrowserKind::edge);
    EXPECT_EQ(clipboard, "edge://extensions");
    EXPECT_EQ(started, (std::vector<std::string>{"/usr/bin/google-chrome", "/usr/bin/microsoft-edge"}));
    installed = {"chromium"};
    EXPECT_THROW(connection.openExtensionSettings(BrowserKind::edge), std::runtime_error) << "none installed";
}

TEST(BrowserLocalBridgePort, DevelopmentBuildsUseTheirOwnPort) {
    EXPECT_EQ(BrowserLocalBridge::portFor(std::string(identity::developmentBundleID)), 49673);
    EXPECT_EQ(BrowserLocalBridge::portFor(std::string(identity::productionBundleID)), 49672);
    EXPECT_EQ(BrowserLocalBridge::portFor(std::nullopt), 49672);
}

}  // namespace
}  // namespace tessaly
