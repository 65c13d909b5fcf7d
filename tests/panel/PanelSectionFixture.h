#pragma once

#include "PanelFakes.h"

#include "controller/outputs/OutputDeviceCatalogue.h"
#include "panel/menu/VolumeMenu.h"
#include "panel/sections/PanelSectionContext.h"
#include "platform/audio/WorldFile.h"
#include "telemetry/core/AppAnalytics.h"

#include <QApplication>

#include <memory>

namespace tessaly::test {

// Records usage and, with each record, what the fake controller had been asked so far, so that a
// test can tell whether a control recorded its use before it acted.
class OrderedAnalytics final : public AppAnalytics {
public:
    struct Entry {
        AnalyticsControl control;
        AnalyticsInteraction interaction;
        std::size_t callsBefore;
    };
    explicit OrderedAnalytics(std::function<std::size_t()> calls) : calls_(std::move(calls)) {}
    void interaction(AnalyticsControl control, AnalyticsInteraction action) override {
        entries.push_back({control, action, calls_()});
    }
    void record(AnalyticsEvent, std::optional<AnalyticsFeature>, std::optional<AnalyticsControl>,
                std::optional<AnalyticsInteraction>) override {}
    std::vector<Entry> entries;

private:
    std::function<std::size_t()> calls_;
};

// A panel over fakes with its section context; usage is recorded while it lives.
struct SectionHarness : PanelHarness {
    bool reduceMotion = false;
    PanelSectionContext context{*model, windows, settings, scheduler, [this] { return reduceMotion; }, std::nullopt};
    std::shared_ptr<OrderedAnalytics> analytics = std::make_shared<OrderedAnalytics>(
        [this] { return audio.calls.size() + windows.calls.size() + demo.calls.size(); });
    std::shared_ptr<AppAnalytics> previous = AppAnalytics::install(analytics);

    // A production bundle unless told otherwise (a ".dev" one can show the demonstration).
    explicit SectionHarness(std::string bundle = "org.tessaly.Tessaly", MakeUpdates makeUpdates = {})
        : PanelHarness(std::move(bundle), std::nullopt, std::move(makeUpdates)) {}
    ~SectionHarness() { AppAnalytics::install(previous); }

    // The controller holding the shipped world's outputs and applications, the first output current.
    void loadDefaultWorld() {
        const WorldDefinition world = worldFile::defaultWorld();
        std::uint32_t id = 1;
        for (const auto& definition : world.devices) {
            AudioOutputDeviceInfo device;
            device.id = id++;
            device.uid = definition.uid;
            device.name = definition.name;
            const auto transport = OutputDeviceCatalogue::transportDescription(definition.transport);
            device.connection = transport.name;
            device.systemImage = transport.icon;
            device.sampleRate = definition.sampleRate;
            device.supportsNativeVolume = definition.volume.controls != ControlElements::none;
            if (definition.uid == world.defaultOutputUID) {
                audio.currentDeviceID = device.id;
                audio.name = device.name;
            }
            audio.devices.push_back(device);
        }
        for (const auto& definition : world.applications) {
            audio.applications.push_back(application(definition.process.bundleID, definition.name, 0.8f));
            audio.observed.insert(definition.process.bundleID);
        }
    }
};

// The panel's whole content over the fakes, shown at the panel's width; settle() runs the event
// loop and the manual scheduler's due work a few turns, so that every deferred change lands.
struct PanelMenuHarness : SectionHarness {
    std::unique_ptr<VolumeMenu> menu;

    using SectionHarness::SectionHarness;
    VolumeMenu& open(VolumeMenu::Parts parts = {}) {
        menu = std::make_unique<VolumeMenu>(*model, context, std::move(parts));
        menu->resize(VolumeMenu::width, 700);
        menu->show();
        settle();
        return *menu;
    }
    void settle() {
        for (int turn = 0; turn < 8; ++turn) {
            QApplication::processEvents();
            scheduler.runDue();
        }
    }
    void publish() {
        audio.publish();
        settle();
    }
};

}  // namespace tessaly::test
