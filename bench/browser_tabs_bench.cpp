// The browser-tab exchange at the sizes the panel meets: one slider value (the command written and
// the refresh that follows) over 4 sessions of 64 tabs, and one report of 256 tabs synchronised
// against 8 waiting command files. A slider drag writes one command per value, so a value must
// cost well under 2 ms.

#include "browser/BrowserTabController.h"
#include "browser/RunningBrowsers.h"
#include "browser/SafariExtensionService.h"
#include "browser/core/BrowserTabExchange.h"
#include "foundation/concurrency/Executor.h"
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

BrowserTabSnapshot snapshotOf(const std::string& session, double now, int tabs) {
    BrowserTabSnapshot snapshot;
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

}  // namespace

BENCHMARK_MAIN();
