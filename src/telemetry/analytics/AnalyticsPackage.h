#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tessaly {

// What the analytics and crash-report adapter needs of an analytics and crash-report package:
// only these operations. Main thread.
class AnalyticsPackage {
public:
    struct Options {
        std::string bundleIdentifier;
        std::optional<std::string> projectIdentifier;
    };
    struct ConsentMap {
        bool analyticsStorage = false;
        bool adStorage = false;
        bool adUserData = false;
        bool adPersonalization = false;
    };

    virtual ~AnalyticsPackage() = default;

    // Configuration: options from the package's configuration file; configure once per process.
    virtual std::optional<Options> loadOptions(const std::filesystem::path& file) = 0;
    virtual void configure(const Options& options) = 0;

    // Analytics side.
    virtual void setConsent(const ConsentMap& consent) = 0;
    virtual void setAnalyticsCollectionEnabled(bool enabled) = 0;
    virtual void resetAnalyticsData() = 0;
    virtual void setUserProperty(const std::string& value, const std::string& name) = 0;
    virtual void logEvent(const std::string& name, const std::map<std::string, std::string>& parameters) = 0;

    // Crash-report side.
    virtual void setCrashCollectionEnabled(bool enabled) = 0;
    virtual void sendUnsentReports() = 0;
    virtual void deleteUnsentReports() = 0;
    virtual void setCustomValue(const std::string& value, const std::string& key) = 0;
    virtual void logBreadcrumb(const std::string& line) = 0;
};

}  // namespace tessaly
