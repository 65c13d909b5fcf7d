/*
 * Stands in for the network and the analytics package, and supplies a fixed run environment. The
 * transport keeps each request with its completion until the test answers or cancels it, so no
 * answer arrives inside send. The analytics fake turns calls into text lines in a single list,
 * which preserves their order across consent, events and crash reports. Tests drive the telemetry
 * code and then read these records.
 */
#pragma once

#include "foundation/Identity.h"
#include "telemetry/analytics/AnalyticsPackage.h"
#include "telemetry/BundleInfo.h"
#include "telemetry/HttpTransport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tessaly::test {

// Keeps every request; the test answers them in order, later, as a network would.
class FakeHttpTransport final : public HttpTransport {
public:
    // An exchange waits as long as its completion is set. Answering and cancelling both clear it;
    // cancelled records that the handle's callback ran.
    struct Exchange {
        HttpRequest request;
        std::function<void(HttpResult)> completion;
        bool cancelled = false;
    };

    HttpRequestHandle send(HttpRequest request, std::function<void(HttpResult)> completion) override {
        // The vector and the handle's callback share the exchange, so a cancel still reaches it
        // after the vector has grown or the fake is gone.
        auto exchange = std::make_shared<Exchange>(Exchange{std::move(request), std::move(completion)});
        exchanges_.push_back(exchange);
        return HttpRequestHandle([exchange] {
            exchange->cancelled = true;
            exchange->completion = nullptr;
        });
    }

    // Answers the oldest request still waiting.
    void respond(HttpResult result) {
        for (auto& exchange : exchanges_) {
            // The completion is taken out before it runs, so this exchange no longer counts as
            // waiting if the callback sends again. Returning at once matters too: a new send may
            // reallocate the vector under this loop.
            if (exchange->completion) return std::exchange(exchange->completion, nullptr)(std::move(result));
        }
        ADD_FAILURE() << "no request is waiting";
    }
    void respond(int status, std::string body = {}) { respond(HttpResponse{status, std::move(body)}); }
    void fail(HttpErrorCode code) { respond(HttpError::make(code)); }

    std::size_t waitingCount() const {
        std::size_t count = 0;
        for (const auto& exchange : exchanges_) count += exchange->completion ? 1 : 0;
        return count;
    }
    const std::vector<std::shared_ptr<Exchange>>& exchanges() const { return exchanges_; }
    // Needs at least one earlier send, since back() on an empty vector is undefined.
    const HttpRequest& last() const { return exchanges_.back()->request; }

private:
    std::vector<std::shared_ptr<Exchange>> exchanges_;
};

// Writes every call it receives as one line, so that a test can compare the sequence.
class FakeAnalyticsPackage final : public AnalyticsPackage {
public:
    // A test can set this to nullopt to play a package without options. loadOptions ignores its
    // path and leaves no line in calls.
    std::optional<Options> options = Options{identity::productionBundleID, std::string("tessaly")};
    std::vector<std::string> calls;

    std::optional<Options> loadOptions(const std::filesystem::path&) override { return options; }
    void configure(const Options&) override { calls.push_back("configure"); }
    void setConsent(const ConsentMap& consent) override {
        // The three ad consents fold into one word: "ads=granted" appears as soon as one of them
        // is set.
        calls.push_back(std::string("consent analytics=") + (consent.analyticsStorage ? "granted" : "denied") +
                        " ads=" + (consent.adStorage || consent.adUserData || consent.adPersonalization ? "granted" : "denied"));
    }
    void setAnalyticsCollectionEnabled(bool enabled) override { calls.push_back(std::string("analytics ") + (enabled ? "on" : "off")); }
    void resetAnalyticsData() override { calls.push_back("reset analytics"); }
    void setUserProperty(const std::string& value, const std::string& name) override {
        // The value comes first in the signature, but the line reads name=value.
        calls.push_back("property " + name + "=" + value);
    }
    void logEvent(const std::string& name, const std::map<std::string, std::string>& parameters) override {
        std::string line = "event " + name;
        // std::map walks its keys in order, so b=2 and a=1 give "a=1 b=2" whatever the order of
        // insertion, and the expected line stays stable.
        for (const auto& [key, value] : parameters) line += " " + key + "=" + value;
        calls.push_back(line);
    }
    void setCrashCollectionEnabled(bool enabled) override { calls.push_back(std::string("crash collection ") + (enabled ? "on" : "off")); }
    void sendUnsentReports() override { calls.push_back("send reports"); }
    void deleteUnsentReports() override { calls.push_back("delete reports"); }
    void setCustomValue(const std::string& value, const std::string& key) override { calls.push_back("key " + key + "=" + value); }
    void logBreadcrumb(const std::string& line) override { calls.push_back("breadcrumb " + line); }

    // The calls that start with `prefix`.
    std::vector<std::string> callsStartingWith(const std::string& prefix) const {
        std::vector<std::string> matching;
        for (const auto& call : calls) {
            if (call.starts_with(prefix)) matching.push_back(call);
        }
        return matching;
    }
};

// A production run of a release 1.4.2 (57), as the telemetry code sees it in tests.
inline RunEnvironment productionEnvironment() {
    BundleInfo bundle;
    bundle.identifier = identity::productionBundleID;
    bundle.shortVersion = "1.4.2";
    bundle.build = "57";
    bundle.preferredLocalizations = {"zh-Hans"};
    bundle.resourceDirectory = "/nonexistent/resources";
    return RunEnvironment{bundle, false};
}

}  // namespace tessaly::test
