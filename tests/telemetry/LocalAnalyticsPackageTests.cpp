#include "foundation/Files.h"
#include "foundation/text/Json.h"
#include "foundation/concurrency/Scheduler.h"
#include "support/TestSupport.h"
#include "telemetry/analytics/LocalAnalyticsPackage.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using test::readText;
using test::TemporaryDirectory;
using test::writeText;

TEST(LocalAnalyticsPackage, TurnsThePreviousRunsBreadcrumbsIntoAPendingReportKeptOnThisMachine) {
    TemporaryDirectory directory;
    ManualClock clock;
    const auto folder = directory / "analytics";
    const AnalyticsPackage::Options options{"com.kovrin.corvexa", std::string("tessaly")};

    {
        LocalAnalyticsPackage run(folder, std::nullopt, clock);
        run.logBreadcrumb("ignored before configuration");
        run.configure(options);
        run.setCustomValue("settings", "last_window");
        run.logBreadcrumb("window.settings.show");
        run.logBreadcrumb("interaction.menu.status_item.click");
        EXPECT_TRUE(run.unsentReports().empty());
    }

    LocalAnalyticsPackage next(folder, wallTimeFromSecondsSince1970(1'773'144'000), clock);
    next.configure(options);
    auto reports = next.unsentReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(files::permissions(reports[0]).value_or(0) & 0777, 0600u);
    const Json report = json::parse(readText(reports[0]));
    EXPECT_EQ(report["crashedAt"], "2026-03-10T12:00:00.000Z");
    ASSERT_EQ(report["breadcrumbs"].size(), 2u);
    EXPECT_TRUE(report["breadcrumbs"][1].get<std::string>().ends_with(" interaction.menu.status_item.click"));
    EXPECT_EQ(report["customValues"]["last_window"], "settings");

    next.sendUnsentReports();
    EXPECT_TRUE(next.unsentReports().empty());
    EXPECT_TRUE(std::filesystem::exists(folder / "crash-reports" / "kept" / reports[0].filename()));
}

TEST(LocalAnalyticsPackage, RecordsEventsOnlyWhileAnalyticsIsOnAndForgetsThemOnReset) {
    TemporaryDirectory directory;
    ManualClock clock;
    LocalAnalyticsPackage package(directory / "analytics", std::nullopt, clock);
    package.configure({"com.kovrin.corvexa", std::string("tessaly")});

    package.logEvent("app_active", {});
    package.setConsent({.analyticsStorage = true});
    package.setAnalyticsCollectionEnabled(true);
    package.logEvent("feature_used", {{"feature", "playback"}});
    const Json line = json::parse(readText(directory / "analytics" / "events.jsonl"));
    EXPECT_EQ(line["name"], "feature_used");
    EXPECT_EQ(line["parameters"]["feature"], "playback");
    EXPECT_EQ(files::permissions(directory / "analytics" / "events.jsonl").value_or(0) & 0777, 0600u);

    package.resetAnalyticsData();
    EXPECT_FALSE(std::filesystem::exists(directory / "analytics" / "events.jsonl"));
}

TEST(LocalAnalyticsPackage, ReadsOptionsAndDeletesReportsEvenUnconfigured) {
    TemporaryDirectory directory;
    ManualClock clock;
    writeText(directory / "options.json", R"({"bundleIdentifier": "com.kovrin.corvexa", "projectIdentifier": "tessaly"})");
    writeText(directory / "broken.json", R"({"projectIdentifier": "tessaly"})");
    std::filesystem::create_directories(directory / "analytics" / "crash-reports" / "pending");
    writeText(directory / "analytics" / "crash-reports" / "pending" / "old.json", "{}");

    LocalAnalyticsPackage package(directory / "analytics", std::nullopt, clock);
    auto options = package.loadOptions(directory / "options.json");
    ASSERT_TRUE(options);
    EXPECT_EQ(options->bundleIdentifier, "com.kovrin.corvexa");
    EXPECT_EQ(options->projectIdentifier, "tessaly");
    EXPECT_FALSE(package.loadOptions(directory / "broken.json"));
    EXPECT_FALSE(package.loadOptions(directory / "missing.json"));

    package.deleteUnsentReports();
    EXPECT_TRUE(package.unsentReports().empty());
}

}  // namespace
}  // namespace tessaly
