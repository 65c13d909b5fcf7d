/*
 * Checks an analytics package that keeps everything in a local folder: breadcrumbs, custom values,
 * crash reports made from them and an event log. Each test opens a LocalAnalyticsPackage on a
 * fresh temporary folder with a hand-set clock and judges it mostly by the files it leaves behind.
 * The second constructor argument steers the path: a wall time marks a crash of the previous run
 * and leads to one pending report once the package is configured, while nullopt means there is no
 * crash to report.
 */
#include "foundation/Files.h"
#include "foundation/Json.h"
#include "foundation/Scheduler.h"
#include "support/TestSupport.h"
#include "telemetry/LocalAnalyticsPackage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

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
        // The inner scope destroys this package before the next one opens the same folder, so what
        // the first run recorded can reach the second only through files.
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
    // Stops the test here on a wrong count, because the lines below index reports[0].
    ASSERT_EQ(reports.size(), 1u);
    // A failed permission lookup becomes 0, which cannot equal 0600, so it fails this check as
    // well.
    EXPECT_EQ(files::permissions(reports[0]).value_or(0) & 0777, 0600u);
    const Json report = json::parse(readText(reports[0]));
    EXPECT_EQ(report["crashedAt"], "2026-03-10T12:00:00.000Z");
    // Three breadcrumbs were logged but two arrive, since the one logged before configure() is
    // dropped.
    ASSERT_EQ(report["breadcrumbs"].size(), 2u);
    // Compares only the ending because the stored line has other text in front of the message,
    // parted from it by a space.
    EXPECT_TRUE(report["breadcrumbs"][1].get<std::string>().ends_with(" interaction.menu.status_item.click"));
    EXPECT_EQ(report["customValues"]["last_window"], "settings");

    next.sendUnsentReports();
    EXPECT_TRUE(next.unsentReports().empty());
    // Sending moves the report from pending to kept under the same file name, so the old path
    // still supplies the name to look for.
    EXPECT_TRUE(std::filesystem::exists(folder / "crash-reports" / "kept" / reports[0].filename()));
}

// Filing runs at every start after a crash; what it reads was left by a dying process or planted.
// It must neither end the app (which would crash again at the next start, and the next) nor copy
// a file a link points at.
TEST(LocalAnalyticsPackage, FilingThePreviousRunSurvivesAnyBytesAndNeverFollowsALink) {
    // In notUtf8 the byte C3 opens a two-byte UTF-8 sequence that the newline cuts short, so the
    // report must carry the replacement character EF BF BD in its place.
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path& folder, const std::filesystem::path& elsewhere)> plant;
        Json breadcrumbs;
    } cases[] = {
        {"notUtf8", [](const auto& folder, const auto&) { writeText(folder / "breadcrumbs.log", "window.x\xC3\n"); },
         Json::array({"window.x\xEF\xBF\xBD"})},
        {"link", [](const auto& folder, const auto& elsewhere) {
             // Had the link been followed, the line in the target file would turn up as a
             // breadcrumb; the expected list is empty, yet a report is still filed.
             std::filesystem::create_symlink(elsewhere, folder / "breadcrumbs.log");
         }, Json::array()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory directory;
        ManualClock clock;
        const auto folder = directory / "analytics";
        std::filesystem::create_directories(folder);
        writeText(directory / "secret", "not for a report\n");
        c.plant(folder, directory / "secret");
        writeText(folder / "session.json.tmp-0123456789", "{");
        // Backdates the leftover by five minutes, so the removal checked below is that of an old
        // file, not of one being written right now.
        std::filesystem::last_write_time(folder / "session.json.tmp-0123456789",
                                         std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5));

        LocalAnalyticsPackage next(folder, wallTimeFromSecondsSince1970(1'773'144'000), clock);
        next.configure({"com.kovrin.corvexa", std::string("tessaly")});

        auto reports = next.unsentReports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(json::parse(readText(reports[0]))["breadcrumbs"], c.breadcrumbs);
        EXPECT_EQ(readText(directory / "secret"), "not for a report\n");
        EXPECT_FALSE(std::filesystem::exists(folder / "session.json.tmp-0123456789")) << "left by an interrupted save";
    }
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
    // Parses the whole file as one JSON value, so just one event line is expected: app_active was
    // logged before consent and collection were turned on.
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
    // Lacks the bundle identifier, for which loadOptions must return nothing, just as it does for
    // a file that does not exist.
    writeText(directory / "broken.json", R"({"projectIdentifier": "tessaly"})");
    // No configure() call happens in this test, so the pending report is laid out by hand where
    // the package looks for it.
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
