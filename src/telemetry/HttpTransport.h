#pragma once

#include "foundation/concurrency/Clock.h"

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tessaly {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Longest wait for the next bytes, and for the whole exchange when set.
    Duration timeout = std::chrono::seconds(60);
    std::optional<Duration> resourceTimeout;
    // Always ask the server, never a cached answer.
    bool reloadIgnoringCache = false;
    // When false, a redirect completes the request with the 3xx answer itself.
    bool followRedirects = false;
    // A longer body fails the request while it is being read (dataLengthExceedsMaximum).
    std::size_t maxResponseBytes = std::numeric_limits<std::size_t>::max();
};

struct HttpResponse {
    int status = 0;
    std::string body;
};

// Failures before an HTTP answer, numbered as URL-loading errors usually are so that logs
// read alike everywhere.
enum class HttpErrorCode {
    unknown = -1,
    cancelled = -999,
    badURL = -1000,
    timedOut = -1001,
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005,
    dnsLookupFailed = -1006,
    notConnectedToInternet = -1009,
    badServerResponse = -1011,
    dataLengthExceedsMaximum = -1103,
    secureConnectionFailed = -1200,
};

struct HttpError {
    HttpErrorCode code = HttpErrorCode::unknown;
    // The localised description of `code`.
    std::string description;

    static HttpError make(HttpErrorCode code);
};

using HttpResult = std::variant<HttpResponse, HttpError>;

// One request in flight. cancel() stops it; its completion then never runs.
class HttpRequestHandle {
public:
    HttpRequestHandle() = default;
    explicit HttpRequestHandle(std::function<void()> cancel)
        : cancel_(std::make_shared<std::function<void()>>(std::move(cancel))) {}
    void cancel() const {
        if (cancel_ && *cancel_) std::exchange(*cancel_, nullptr)();
    }

private:
    std::shared_ptr<std::function<void()>> cancel_;
};

// HTTPS requests. The completion runs once, later, on the thread that called send() (its event
// loop), never inside send() itself; the caller's thread is never blocked.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    virtual HttpRequestHandle send(HttpRequest request, std::function<void(HttpResult)> completion) = 0;
};

}  // namespace tessaly
