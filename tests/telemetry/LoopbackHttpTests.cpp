// The real transport against a real HTTP server on 127.0.0.1: what the fake transport of the
// other tests stands in for.

#include "telemetry/SettingsKeys.h"
#include "TelemetryFakes.h"
#include "foundation/text/Json.h"
#include "foundation/concurrency/Scheduler.h"
#include "telemetry/analytics/AnalyticsDeliveryPolicy.h"
#include "telemetry/analytics/AppAnalyticsClient.h"
#include "telemetry/analytics/FirebaseTelemetry.h"
#include "telemetry/QtHttpTransport.h"
#include "telemetry/TelemetryConsent.h"
#include "telemetry/TelemetryEndpoints.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

// Answers every complete request with what `answer` gives and keeps the requests' text.
class LoopbackServer {
public:
    // Listens on a port the system picks, so parallel runs do not collide; origin() tells the
    // tests which one it is. All handlers run inside the Qt event loop, so nothing is answered
    // until a test processes events.
    explicit LoopbackServer(std::function<std::string(const std::string& request)> answer) : answer_(std::move(answer)) {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost));
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                // One buffer per connection, shared with the handler, because a request may arrive
                // in several pieces and must survive between readyRead signals.
                auto buffer = std::make_shared<std::string>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll().toStdString();
                    // An unfinished request just waits for the next readyRead, which appends to
                    // the same buffer and tests again.
                    if (!isComplete(*buffer)) return;
                    // Stored before the answer goes out, so a client that has its answer can rely
                    // on the request being listed here.
                    requests.push_back(*buffer);
                    socket->write(QByteArray::fromStdString(answer_(*buffer)));
                    // Closes only after the written bytes have been sent, so a long body is not
                    // cut off.
                    socket->disconnectFromHost();
                });
                // Deletes the socket from the event loop, not from within its own signal, where it
                // would still be in use.
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(server_.serverPort()); }
    quint16 port() const { return server_.serverPort(); }

    std::vector<std::string> requests;

    // Content-Length is taken from the real body size, so the client can tell when the body is
    // complete. Each line in extraHeaders must bring its own CRLF, since the blank line that ends
    // the headers follows directly.
    static std::string reply(int status, const std::string& body, const std::string& extraHeaders = {}) {
        return "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
    }

private:
    // A request is complete once the blank line and as many body bytes as Content-Length announces
    // have arrived. With the headers ending at offset 100 and a length of 20, that takes 100 + 4 +
    // 20 = 124 bytes. Without the header the length is 0, and the blank line alone completes it.
    static bool isComplete(const std::string& text) {
        auto end = text.find("\r\n\r\n");
        if (end == std::string::npos) return false;
        std::size_t length = 0;
        std::string headers = text.substr(0, end);
        // Header names are case-insensitive, so they are lowered before the search; the cast is
        // needed because tolower is undefined for negative char values.
        for (auto& c : headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (auto at = headers.find("content-length:"); at != std::string::npos)
            length = std::stoul(headers.substr(at + 15));
        return text.size() >= end + 4 + length;
    }

    QTcpServer server_;
    std::function<std::string(const std::string&)> answer_;
};

// Runs the event loop until `done` holds; the deadline only guards against a hang.
bool processEventsUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(10'000);
    // The condition is tested before the deadline, so one that already holds succeeds at once. It
    // may also do work of its own, as the first test does by running its scheduler in it.
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// Keeps the CRLF after the last header, so a search for a header enclosed in CRLF on both sides
// works for the last one too. Values are lowered along with the names. The request must contain
// the blank line, which holds for those the server has stored.
std::string headerBlock(const std::string& request) {
    std::string headers = request.substr(0, request.find("\r\n\r\n") + 2);
    for (auto& c : headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return headers;
}

TEST(LoopbackHttp, TheClientPostsItsEventsToARealServer) {
    LoopbackServer collector([](const std::string&) { return LoopbackServer::reply(200, R"({"ok": true})"); });
    ManualScheduler scheduler;
    SettingsStore defaults;
    // Both the answer and the consent are stored before the client starts, and the collector
    // address is pointed at the loopback server.
    defaults.set(keys::telemetryAnswered.name, true);
    defaults.set(keys::telemetryConsent.name, true);
    defaults.set(keys::collectorOrigin.name, collector.origin());
    test::FakeAnalyticsPackage package;
    QtHttpTransport transport;
    FirebaseTelemetry adapter(defaults, scheduler, package, test::productionEnvironment());
    AppAnalyticsClient client(defaults, scheduler, transport, adapter, test::productionEnvironment());

    client.start();
    scheduler.runDue();  // the production run starts and its delivery run sends the first event
    // Two loops must turn together: Qt delivers the network answers, while the client's follow-up
    // work waits in the manual scheduler until runDue(). Waiting for isSending() to end as well
    // makes sure the last answer has been handled before the queue is checked.
    ASSERT_TRUE(processEventsUntil([&] {
        scheduler.runDue();
        return collector.requests.size() == 3 && !client.isSending();
    }));

    const std::string& first = collector.requests.front();
    EXPECT_TRUE(first.starts_with("POST /api/send HTTP/1.1\r\n")) << first;
    const std::string headers = headerBlock(first);
    EXPECT_NE(headers.find("\r\ncontent-type: application/json\r\n"), std::string::npos) << headers;
    EXPECT_NE(headers.find("\r\nx-umami-website-id: 5b1d7e30-9c42-4f86-a1e3-27d0c8f4b9a6\r\n"), std::string::npos);
    EXPECT_NE(headers.find("\r\nx-umami-hostname: tessaly.invalid\r\n"), std::string::npos);
    // The header block is in lower case, so this catches the name in any spelling.
    EXPECT_EQ(headers.find("cookie"), std::string::npos);
    const Json body = json::parse(first.substr(first.find("\r\n\r\n") + 4));
    EXPECT_EQ(body["payload"]["name"], "channel_open");
    EXPECT_EQ(body["payload"]["data"]["version"], "1.4.2");
    EXPECT_TRUE(client.queue().empty());
    // After delivery the stored outbox key is gone altogether, not left behind as an empty list.
    EXPECT_FALSE(defaults.contains(keys::analyticsOutbox.name));
}

// A row sets either status or error, and the test branches on which one is present; bodySize
// matters only together with a status.
struct TransportCase {
    const char* name;
    std::string answer;
    std::size_t limit;
    std::optional<int> status;            // an HTTP answer with this status
    std::optional<HttpErrorCode> error;   // or this failure
    std::size_t bodySize = 0;
};

class LoopbackTransport : public testing::TestWithParam<TransportCase> {};

TEST_P(LoopbackTransport, AnswersFailsOrStopsReadingAtTheLimit) {
    const auto& row = GetParam();
    LoopbackServer server([&](const std::string&) { return row.answer; });
    QtHttpTransport transport;
    HttpRequest request;
    request.url = server.origin() + "/updates/website.json";
    request.maxResponseBytes = row.limit;
    request.timeout = std::chrono::seconds(10);

    std::optional<HttpResult> result;
    transport.send(request, [&](HttpResult answer) { result = std::move(answer); });
    ASSERT_TRUE(processEventsUntil([&] { return result.has_value(); }));

    if (row.status) {
        const auto* response = std::get_if<HttpResponse>(&*result);
        // The streamed text is evaluated only when the assertion fails, so std::get<HttpError>
        // does not run while the result holds a response.
        ASSERT_TRUE(response) << std::get<HttpError>(*result).description;
        EXPECT_EQ(response->status, *row.status);
        EXPECT_EQ(response->body.size(), row.bodySize);
    } else {
        const auto* error = std::get_if<HttpError>(&*result);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, *row.error);
    }
    // The Location in the redirect row leads back to this same server, so following it would show
    // up as a second request.
    EXPECT_EQ(server.requests.size(), 1u) << "a redirect is never followed";
}

// The limit is inclusive: 65536 bytes pass and 65537 fail. Statuses 500 and 302 still count as
// answers, not as errors, and keep their bodies of 4 and 0 bytes.
INSTANTIATE_TEST_SUITE_P(
    Answers, LoopbackTransport,
    testing::Values(
        TransportCase{"BodyAtTheLimit", LoopbackServer::reply(200, std::string(65536, 'a')), 65536, 200, std::nullopt, 65536},
        TransportCase{"BodyOverTheLimit", LoopbackServer::reply(200, std::string(65537, 'a')), 65536, std::nullopt,
                      HttpErrorCode::dataLengthExceedsMaximum},
        TransportCase{"ServerError", LoopbackServer::reply(500, "oops"), 65536, 500, std::nullopt, 4},
        TransportCase{"Redirect", LoopbackServer::reply(302, "", "Location: /elsewhere\r\n"), 65536, 302, std::nullopt, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The placeholder hosts of development builds lie under the reserved "invalid" domain: such a
// request fails as an unknown host without asking a name server, never inside send().
TEST(LoopbackHttp, AReservedInvalidHostFailsWithoutALookup) {
    QtHttpTransport transport;
    // Covers a name below the reserved domain, mixed case with a trailing dot, and the bare domain
    // itself.
    for (const char* url : {"https://downloads.tessaly.invalid/updates/website.json", "https://Collector.INVALID./api/send",
                            "https://invalid/"}) {
        HttpRequest request;
        request.url = url;
        std::optional<HttpResult> result;
        transport.send(request, [&](HttpResult answer) { result = std::move(answer); });
        // The failure must come later through the event loop; a callback run inside send() would
        // already have filled result.
        EXPECT_FALSE(result) << url;
        ASSERT_TRUE(processEventsUntil([&] { return result.has_value(); })) << url;
        const auto* error = std::get_if<HttpError>(&*result);
        ASSERT_TRUE(error) << url;
        EXPECT_EQ(error->code, HttpErrorCode::cannotFindHost) << url;
    }
}

TEST(LoopbackHttp, ARefusedConnectionIsAFailureTheClientRetries) {
    quint16 closedPort = 0;
    {
        // Borrows a port from the system and gives it back when the scope ends, so that nothing is
        // listening on it when the request goes out.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    QtHttpTransport transport;
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(closedPort) + "/api/send";
    std::optional<HttpResult> result;
    transport.send(request, [&](HttpResult answer) { result = std::move(answer); });
    ASSERT_TRUE(processEventsUntil([&] { return result.has_value(); }));
    const auto* error = std::get_if<HttpError>(&*result);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, HttpErrorCode::cannotConnectToHost);
    EXPECT_TRUE(AnalyticsDeliveryPolicy::canRetry(*error));
}

}  // namespace
}  // namespace tessaly
