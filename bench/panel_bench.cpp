// One update of the quick panel as the controller's change reaches it: the derived values, the
// column's plan and every section brought up to date in place (layouts included), for the shipped
// world and for 60 playing applications. Each update must stay well under 2 ms.

#include "PanelSectionFixture.h"

#include "panel/menu/VolumeMenu.h"

#include <QApplication>

#include <benchmark/benchmark.h>

using namespace tessaly;

namespace {

struct Panel : test::SectionHarness {
    std::unique_ptr<VolumeMenu> menu;

    explicit Panel(int extraApplications) {
        loadDefaultWorld();
        for (int i = 0; i < extraApplications; ++i) {
            const std::string id = "org.example.player" + std::to_string(i);
            audio.applications.push_back(test::application(id, "Player " + std::to_string(i), 0.5f));
            audio.observed.insert(id);
        }
        menu = std::make_unique<VolumeMenu>(*model, context);
        menu->resize(VolumeMenu::width, 700);
        menu->show();
        settle();
    }
    void settle() {
        for (int turn = 0; turn < 8; ++turn) {
            QApplication::processEvents();
            scheduler.runDue();
        }
    }
    // The controller publishes a new master volume; the panel takes it on its next turn.
    void update(float volume) {
        audio.masterVolume = volume;
        audio.masterPercent = static_cast<int>(volume * 100);
        audio.publish();
        scheduler.runDue();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
};

void run(benchmark::State& state, int extraApplications) {
    Panel panel(extraApplications);
    state.counters["applications"] = static_cast<double>(panel.model->visibleApplications().size());
    float volume = 0.3f;
    for (auto _ : state) {
        volume = volume > 0.9f ? 0.3f : volume + 0.01f;
        panel.update(volume);
    }
}

void BM_PanelUpdateDefaultWorld(benchmark::State& state) { run(state, 0); }
void BM_PanelUpdateSixtyApplications(benchmark::State& state) {
    // The shipped world's playing applications, topped up to 60.
    Panel probe(0);
    const int shipped = static_cast<int>(probe.model->visibleApplications().size());
    probe.menu.reset();
    run(state, std::max(0, 60 - shipped));
}

}  // namespace

BENCHMARK(BM_PanelUpdateDefaultWorld)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PanelUpdateSixtyApplications)->Unit(benchmark::kMicrosecond);
