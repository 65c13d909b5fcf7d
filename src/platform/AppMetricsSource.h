#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessaly {

// One periodic report of the app's resource use, as a system metrics service delivers it.
struct AppMetricPayload {
    std::string json;  // the report as the service writes it; nothing here reads it
};

// One report of the diagnostics the system collected about the app, counted by kind.
struct AppDiagnosticPayload {
    std::int64_t crashDiagnostics = 0;
    std::int64_t hangDiagnostics = 0;
    std::int64_t cpuExceptionDiagnostics = 0;
    std::int64_t diskWriteExceptionDiagnostics = 0;
};

// Receives the reports of an AppMetricsSource, on a thread of the source's choosing.
class AppMetricsSubscriber {
public:
    virtual ~AppMetricsSubscriber() = default;
    virtual void didReceive(const std::vector<AppMetricPayload>& payloads) = 0;
    virtual void didReceive(const std::vector<AppDiagnosticPayload>& payloads) = 0;
};

// A system service that reports the app's metrics and diagnostics. A subscriber stays
// registered until it removes itself, which it must do before it is destroyed.
class AppMetricsSource {
public:
    virtual ~AppMetricsSource() = default;
    virtual void addSubscriber(AppMetricsSubscriber& subscriber) = 0;
    virtual void removeSubscriber(AppMetricsSubscriber& subscriber) = 0;
};

// Linux has no such service: subscribers are accepted and never called.
class NoAppMetricsSource final : public AppMetricsSource {
public:
    void addSubscriber(AppMetricsSubscriber&) override {}
    void removeSubscriber(AppMetricsSubscriber&) override {}
};

}  // namespace tessaly
