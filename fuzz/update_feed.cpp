// The update feed as the update check receives it: the body of a successful download of
// https://<download host>/updates/website.json, decoded, checked and ordered against the running
// version by the check's own completion (a malformed feed is reported as a failed check).

#include "FuzzSupport.h"

#include "foundation/SettingsStore.h"
#include "telemetry/SoftwareUpdateController.h"
#include "telemetry/TelemetryEndpoints.h"

#include <functional>
#include <optional>
#include <string>

using namespace tessaly;

namespace {

// Answers the one request with the fuzz input as its body, after send() has returned, as a
// transport does.
class FeedTransport final : public HttpTransport {
public:
    explicit FeedTransport(std::string body) : body_(std::move(body)) {}

    HttpRequestHandle send(HttpRequest request, std::function<void(HttpResult)> completion) override {
        request_ = std::move(request);
        completion_ = std::move(completion);
        return {};
    }

    void answer() {
        if (!completion_) return;
        if (body_.size() > request_.maxResponseBytes) {
            completion_(HttpError::make(HttpErrorCode::dataLengthExceedsMaximum));
        } else {
            completion_(HttpResponse{200, body_});
        }
    }

private:
    std::string body_;
    HttpRequest request_;
    std::function<void(HttpResult)> completion_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::initialize();
    InMemorySettingsStore defaults;
    FeedTransport transport{std::string(fuzz::text(data, size))};
    BundleInfo bundle;
    bundle.shortVersion = "1.4.2";
    bundle.build = "30";
    auto fetch = SoftwareUpdateController::websiteFeedFetch(transport, defaults, bundle);
    std::optional<SoftwareUpdateController::FetchOutcome> outcome;
    fetch([&](SoftwareUpdateController::FetchOutcome result) { outcome = std::move(result); });
    transport.answer();
    fuzz::expect(outcome.has_value(), "the check completes");
    if (const auto* result = std::get_if<SoftwareUpdateResult>(&*outcome)) {
        fuzz::expect(result->kind == SoftwareUpdateResult::Kind::upToDate ||
                         SoftwareUpdateController::isAllowedCachedURL(result->url, "website",
                                                                      TelemetryEndpoints::downloadHost(defaults)),
                     "an offered release can be remembered", result->url);
    }
    return 0;
}
