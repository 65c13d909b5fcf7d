// Filing the previous run's crash report from what that run left on disk: its breadcrumbs log and
// its session file, any bytes. The input is the breadcrumbs log, optionally followed by the
// separator line and the session file. Filing happens while the analytics package is configured
// at start; it must leave one readable report and a fresh session.

#include "FuzzSupport.h"

#include "foundation/Clock.h"
#include "foundation/Json.h"
#include "telemetry/LocalAnalyticsPackage.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

using namespace tessaly;

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSessionSeparator = "\n==> session.json <==\n";

void writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path folder = fuzz::scratchFolder("analytics");
    const std::string_view input = fuzz::text(data, size);
    const auto separator = input.find(kSessionSeparator);
    writeFile(folder / "breadcrumbs.log", input.substr(0, separator));
    if (separator != std::string_view::npos) writeFile(folder / "session.json", input.substr(separator + kSessionSeparator.size()));

    ManualClock clock;
    const WallTime crashedAt = clock.wallNow() - std::chrono::hours(1);
    LocalAnalyticsPackage package(folder, crashedAt, clock);
    package.configure({"local.tessaly.fuzz", std::nullopt});

    const auto reports = package.unsentReports();
    fuzz::expect(reports.size() == 1, "the crash is filed as one report");
    const auto report = json::tryParse(readFile(reports.front()));
    fuzz::expect(report && report->is_object() && report->contains("crashedAt") && (*report)["breadcrumbs"].is_array() &&
                     (*report)["breadcrumbs"].size() <= LocalAnalyticsPackage::kBreadcrumbLimit,
                 "the filed report is a readable report");
    fuzz::expect(!fs::exists(folder / "breadcrumbs.log"), "the filed breadcrumbs are gone");
    return 0;
}
