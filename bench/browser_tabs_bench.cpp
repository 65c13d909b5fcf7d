// The browser-tab exchange at the sizes the panel meets: one slider value (the command written and
// the refresh that follows) over 4 sessions of 64 tabs, and one report of 256 tabs synchronised
// against 8 waiting command files. A slider drag writes one command per value, so a value must
// cost well under 2 ms. And the panel's tab rows over 16 sessions of 256 tabs (4,096 rows): one
// session's snapshot rewritten, read by the controller and shown by the rows, as each report every
// 2 s does; it must stay linear (it once took 7-10 s, the rows being found by linear searches).

#include "browser/BrowserTabController.h"
#include "browser/RunningBrowsers.h"
#include "browser/SafariExtensionService.h"
#include "browser/views/BrowserTabVolumeView.h"
#include "browser/core/BrowserTabExchange.h"
#include "foundation/concurrency/Executor.h"
#include "foundation/concurrency/Scheduler.h"
#include "foundation/settings/SettingsStore.h"
#include "foundation/text/Uuid.h"

#include <benchmark/benchmark.h>

#include <fstream>

using namespace tessaly;
namespace fs = std::filesystem;

namespace {

class NoRunningBrowsers final : public RunningBrowserSource {
public:
    std::set<BrowserKind> runningBrowsers() const override { return {}; }
};

// A fresh folder under the temp folder, removed at the end.
struct Folder {
    fs::path path;
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "tessaly-bench-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

BrowserTabSnapshot snapshotOf(const std::string& session, double now, int tabs,
                              std::optional<BrowserKind> browser = std::nullopt) {
    BrowserTabSnapshot snapshot;
    snapshot.browser = browser;
    snapshot.session = session;
    snapshot.updatedAt = now;
    for (int id = 0; id < tabs; ++id) {
        BrowserAudioTab tab;
        tab.id = id;
        tab.documentID = uuid::makeV4();
        tab.title = "A tab that plays something, number " + std::to_string(id);
        tab.volume = 0.5;
        tab.playing = true;
        snapshot.tabs.push_back(std::move(tab));
    }
    return snapshot;
}

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

void sliderValue(benchmark::State& state) {
    Folder folder;
    ManualClock clock;
    SettingsStore settings;
    NoRunningBrowsers running;
    UnavailableSafariExtensionService safari;
    InlineExecutor mainThread;
    const double now = secondsSince1970(clock.wallNow());
    for (int session = 0; session < 4; ++session) {
        const auto snapshot = snapshotOf(uuid::makeV4(), now, 64);
        write(folder.path / BrowserTabExchange::snapshotFileName(snapshot.session), snapshot.encode());
    }
    BrowserTabController controller{BrowserTabController::Services{
        clock, settings, [&] { return folder.path; }, running, safari, mainThread, std::nullopt}};
    controller.refresh();
    const auto entry = controller.entries().at(100);
    int step = 0;
    for (auto _ : state) {
        const double value = (++step % 100) / 100.0;
        if (!controller.set(entry, value, false, false)) state.SkipWithError("not written");
    }
}
BENCHMARK(sliderValue)->Unit(benchmark::kMillisecond);

void synchronize(benchmark::State& state) {
    Folder folder;
    ManualClock clock;
    const double now = secondsSince1970(clock.wallNow());
    const auto snapshot = snapshotOf(uuid::makeV4(), now, 256);
    for (int tab = 0; tab < 8; ++tab) {
        BrowserTabCommand command;
        command.id = uuid::makeV4();
        command.session = snapshot.session;
        command.tabID = snapshot.tabs[tab].id;
        command.documentID = snapshot.tabs[tab].documentID;
        command.createdAt = now;
        command.volume = 0.25;
        write(folder.path / BrowserTabExchange::commandFileName(command.session, command.tabID), command.encode());
    }
    for (auto _ : state) {
        auto commands = BrowserTabExchange::synchronize(snapshot, [&] { return folder.path; }, clock);
        if (commands.size() != 8) state.SkipWithError("commands missing");
        benchmark::DoNotOptimize(commands);
    }
}
BENCHMARK(synchronize)->Unit(benchmark::kMillisecond);

void tabRows(benchmark::State& state) {
    constexpr int sessions = 16, tabsPerSession = 256;
    Folder folder;
    ManualClock clock;
    ManualScheduler scheduler;
    SettingsStore settings;
    NoRunningBrowsers running;
    UnavailableSafariExtensionService safari;
    InlineExecutor mainThread;
    const double now = secondsSince1970(clock.wallNow());
    std::vector<BrowserTabSnapshot> snapshots;
    for (int session = 0; session < sessions; ++session) {
        snapshots.push_back(snapshotOf(uuid::makeV4(), now, tabsPerSession, BrowserKind::chrome));
        write(folder.path / BrowserTabExchange::snapshotFileName(snapshots.back().session), snapshots.back().encode());
    }
    BrowserTabController controller{BrowserTabController::Services{
        clock, settings, [&] { return folder.path; }, running, safari, mainThread, std::nullopt}};
    BrowserTabVolumeView rows(BrowserTabListArguments{controller, BrowserKind::chrome, scheduler}, nullptr);
    controller.refresh();
    if (rows.tabCount() != sessions * tabsPerSession) state.SkipWithError("rows missing");
    int step = 0;
    for (auto _ : state) {
        BrowserTabSnapshot& changed = snapshots[static_cast<std::size_t>(step % sessions)];
        for (auto& tab : changed.tabs) tab.volume = (++step % 100) / 100.0;
        write(folder.path / BrowserTabExchange::snapshotFileName(changed.session), changed.encode());
        controller.refresh();
    }
    state.counters["rows"] = rows.tabCount();
}
BENCHMARK(tabRows)->Unit(benchmark::kMillisecond);

}  // namespace
