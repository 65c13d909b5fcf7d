#pragma once

#include "telemetry/HttpTransport.h"

#include <memory>

class QNetworkAccessManager;

namespace tessaly {

// HttpTransport over Qt Network. No cookies are loaded or stored and nothing is cached.
// Lives on the thread that creates it.
class QtHttpTransport final : public HttpTransport {
public:
    QtHttpTransport();
    ~QtHttpTransport() override;
    HttpRequestHandle send(HttpRequest request, std::function<void(HttpResult)> completion) override;

private:
    std::unique_ptr<QNetworkAccessManager> manager_;
};

}  // namespace tessaly
