/*
 * Sends requests through Qt's network manager and reports each outcome through a completion. A
 * request refused up front is answered from a zero-delay timer; otherwise the reply's signals
 * drive an Exchange shared by the handlers and the returned handle. Body bytes gather there as
 * they arrive, and the finished handler picks the result: our own abort reason first, then an HTTP
 * status, then Qt's error. Cancelling empties the stored completion before aborting, which is why
 * a cancelled request stays silent.
 */
#include "telemetry/QtHttpTransport.h"

#include "telemetry/TelemetryEndpoints.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <optional>

namespace tessaly {
namespace {

// Consulted only when the reply carries no HTTP status and we did not abort it with a reason of
// our own.
HttpErrorCode codeFor(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::HostNotFoundError: return HttpErrorCode::cannotFindHost;
    case QNetworkReply::ConnectionRefusedError: return HttpErrorCode::cannotConnectToHost;
    // Qt ends a request whose transfer timeout ran out as cancelled; our own cancellations
    // never report at all.
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: return HttpErrorCode::timedOut;
    case QNetworkReply::RemoteHostClosedError: return HttpErrorCode::networkConnectionLost;
    case QNetworkReply::SslHandshakeFailedError: return HttpErrorCode::secureConnectionFailed;
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::BackgroundRequestNotAllowedError: return HttpErrorCode::notConnectedToInternet;
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError: return HttpErrorCode::badURL;
    default: return HttpErrorCode::unknown;
    }
}

// A name under the reserved top-level domain "invalid" never resolves: the placeholder hosts of
// development builds and tests live there, and asking a name server about them is pointless.
bool isReservedInvalidHost(const QUrl& url) {
    const std::string host = url.host().toStdString();
    return !host.empty() && TelemetryEndpoints::isPlaceholderHost(host);
}

// State of one exchange, owned by the reply's lifetime.
struct Exchange {
    // Empty once delivered or cancelled, which limits it to one call.
    std::function<void(HttpResult)> completion;
    std::string body;
    std::size_t limit = 0;
    // Why we aborted the reply ourselves, when we did.
    std::optional<HttpErrorCode> abortReason;
};

}  // namespace

QtHttpTransport::QtHttpTransport() : manager_(std::make_unique<QNetworkAccessManager>()) {}

// Defined here because the header only forward-declares QNetworkAccessManager, and unique_ptr
// needs the complete type to delete it.
QtHttpTransport::~QtHttpTransport() = default;

HttpRequestHandle QtHttpTransport::send(HttpRequest request, std::function<void(HttpResult)> completion) {
    QUrl url(QString::fromStdString(request.url), QUrl::StrictMode);
    std::optional<HttpErrorCode> refusal;
    // Text without a scheme, such as "stats/day", parses as a valid but relative URL and cannot be
    // requested.
    if (!url.isValid() || url.isRelative()) refusal = HttpErrorCode::badURL;
    else if (isReservedInvalidHost(url)) refusal = HttpErrorCode::cannotFindHost;
    if (refusal) {
        // Completions never run inside send().
        auto pending = std::make_shared<std::function<void(HttpResult)>>(std::move(completion));
        // With the manager as context, the timer's callback is dropped if the transport is
        // destroyed first.
        QTimer::singleShot(0, manager_.get(), [pending, code = *refusal] {
            if (*pending) (*pending)(HttpError::make(code));
        });
        // The timer still fires after a cancel, but finds the shared function empty.
        return HttpRequestHandle([pending] { *pending = nullptr; });
    }

    QNetworkRequest networkRequest(url);
    for (const auto& [name, value] : request.headers)
        networkRequest.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    // Qt counts this while no bytes move, so a slow but steady download can outlast it;
    // resourceTimeout bounds the whole exchange.
    networkRequest.setTransferTimeout(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(request.timeout).count()));
    networkRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (request.reloadIgnoringCache)
        networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Under the manual policy a 3xx reaches the finished handler as an ordinary status. The other
    // policy follows redirects but refuses to go from HTTPS to HTTP.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                request.followRedirects ? QNetworkRequest::NoLessSafeRedirectPolicy
                                                        : QNetworkRequest::ManualRedirectPolicy);

    QNetworkReply* reply = manager_->sendCustomRequest(networkRequest, QByteArray::fromStdString(request.method),
                                                       QByteArray::fromStdString(request.body));
    auto exchange = std::make_shared<Exchange>();
    exchange->completion = std::move(completion);
    exchange->limit = request.maxResponseBytes;

    auto abortWith = [reply, exchange](HttpErrorCode reason) {
        // The reason is stored before abort(), which can emit finished before it returns; the
        // handler would otherwise see a plain cancellation and report timedOut. The first reason
        // wins.
        if (!exchange->abortReason) exchange->abortReason = reason;
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, exchange, abortWith] {
        // Enforce the limit while reading: never hold more than the limit plus one read.
        exchange->body += reply->readAll().toStdString();
        if (exchange->body.size() > exchange->limit) abortWith(HttpErrorCode::dataLengthExceedsMaximum);
    });
    if (request.resourceTimeout) {
        // The reply is its parent, so the timer is deleted with it and cannot fire on a dead
        // reply.
        auto* timer = new QTimer(reply);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, reply, [abortWith] { abortWith(HttpErrorCode::timedOut); });
        timer->start(std::chrono::duration_cast<std::chrono::milliseconds>(*request.resourceTimeout));
    }
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, exchange] {
        // Deletion is deferred because the reply is still emitting this signal.
        reply->deleteLater();
        auto completion = std::exchange(exchange->completion, nullptr);
        if (!completion) return;
        if (exchange->abortReason) return completion(HttpError::make(*exchange->abortReason));
        // Bytes may remain that no readyRead handler took, so the limit is checked again: with a
        // limit of 100, a body of 100 bytes passes and 101 fails.
        exchange->body += reply->readAll().toStdString();
        if (exchange->body.size() > exchange->limit) return completion(HttpError::make(HttpErrorCode::dataLengthExceedsMaximum));
        QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Qt also flags statuses such as 404 as errors, so the status is looked at first and the
        // caller gets them as responses.
        if (status.isValid()) return completion(HttpResponse{status.toInt(), std::move(exchange->body)});
        completion(HttpError::make(codeFor(reply->error())));
    });

    // The handle can outlive the reply; the pointer turns null when the reply is deleted, and a
    // late cancel() then skips the abort.
    QPointer<QNetworkReply> guarded(reply);
    return HttpRequestHandle([guarded, exchange] {
        exchange->completion = nullptr;
        if (guarded) guarded->abort();
    });
}

}  // namespace tessaly
