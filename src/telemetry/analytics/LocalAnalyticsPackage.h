#pragma once

#include "foundation/concurrency/Clock.h"
#include "telemetry/analytics/AnalyticsPackage.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace tessaly {

// The analytics and crash-report package of this program: everything stays on this machine,
// in one owner-only folder. Events go to "events.jsonl", breadcrumbs to "breadcrumbs.log",
// custom values and user properties to "session.json". When the previous run died of a fatal
// signal, configuring turns that run's breadcrumbs and values into a pending crash report in
// "crash-reports/pending/". Nothing is ever sent: "sending" a report moves it to
// "crash-reports/kept/", where it stays for the user or a developer to read.
//
// Main thread only. Before configuration every operation but deleting reports is ignored.
class LocalAnalyticsPackage final : public AnalyticsPackage {
public:
    LocalAnalyticsPackage(std::filesystem::path directory, std::optional<WallTime> previousCrash, const Clock& clock);

    std::optional<Options> loadOptions(const std::filesystem::path& file) override;
    void configure(const Options& options) override;

    void setConsent(const ConsentMap& consent) override { consent_ = consent; }
    void setAnalyticsCollectionEnabled(bool enabled) override { analyticsEnabled_ = enabled; }
    void resetAnalyticsData() override;
    void setUserProperty(const std::string& value, const std::string& name) override;
    void logEvent(const std::string& name, const std::map<std::string, std::string>& parameters) override;

    void setCrashCollectionEnabled(bool enabled) override { crashCollectionEnabled_ = enabled; }
    void sendUnsentReports() override;
    void deleteUnsentReports() override;
    void setCustomValue(const std::string& value, const std::string& key) override;
    void logBreadcrumb(const std::string& line) override;

    std::vector<std::filesystem::path> unsentReports() const;
    const std::filesystem::path& directory() const { return directory_; }

    // Breadcrumbs kept for a crash report.
    static constexpr std::size_t kBreadcrumbLimit = 64;

private:
    void appendLine(const std::filesystem::path& file, const std::string& line);
    void writeSession();
    void fileCrashReportOfPreviousRun();

    std::filesystem::path directory_;
    std::optional<WallTime> previousCrash_;
    const Clock& clock_;
    bool configured_ = false;
    bool analyticsEnabled_ = false;
    bool crashCollectionEnabled_ = false;
    ConsentMap consent_;
    std::map<std::string, std::string> customValues_;
    std::map<std::string, std::string> userProperties_;
};

}  // namespace tessaly
