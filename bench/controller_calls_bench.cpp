// The audio controller's synchronous AudioHardware calls on its main thread per refresh pass and per
// idle second (with the listeners installed, and with them refused so that only the poll sees
// changes), how it shows a volume write that the layer accepts but applies later, and what one
// application's slider steps publish and call.
#include "controller/DefaultWorldController.h"

#include <QCoreApplication>

#include <cstdio>
#include <map>

using namespace tessaly;
using test::DefaultWorldController;

namespace {
void summarise(const char* what, const std::vector<AudioCallRecord>& log) {
    std::map<std::string, int> bySelector;
    for (const AudioCallRecord& r : log) if (r.address.selector) bySelector[fourCCText(r.address.selector)]++;
    std::printf("%s: %zu calls;", what, log.size());
    for (auto& [k, v] : bySelector) std::printf(" %s=%d", k.c_str(), v);
    std::printf("\n");
}

// An idle minute second by second: what each second's timers call on the main thread, before the
// discovery passes they start run on their own thread. With `playing`, those outputs are rendered
// 10 ms at a time meanwhile, as its sound server would, so the engine on it stays healthy; without
// it nothing renders, and the engine, seen to stop, is recovered now and then.
void idleMinute(const char* what, DefaultWorldController& w, const std::vector<AudioObjectID>& playing = {}) {
    using namespace std::chrono_literals;
    const Duration step = !playing.empty() ? Duration(10ms) : Duration(1s);
    std::size_t mainThreadCalls = 0;
    std::vector<AudioCallRecord> sample;
    for (int second = 0; second < 60; ++second) {
        if (second == 59) sample.clear();
        for (Duration passed{}; passed < 1s; passed += step) {
            w.hardware.clearCallLog();
            w.scheduler.advance(step);
            w.mainThread.runAll();
            const std::vector<AudioCallRecord> calls = w.hardware.callLog();
            mainThreadCalls += calls.size();
            if (second == 59) sample.insert(sample.end(), calls.begin(), calls.end());
            for (AudioObjectID output : playing) w.hardware.renderCycle(output, 480, false);
            w.settle();
        }
    }
    std::printf("idle minute, %s: %zu main-thread calls, %.1f a second\n", what, mainThreadCalls,
                static_cast<double>(mainThreadCalls) / 60.0);
    summarise("  its last second", sample);
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    {
        DefaultWorldController w;
        AudioDeviceController& c = w.capturing();
        w.hardware.setCallLogEnabled(true);
        w.hardware.clearCallLog();
        c.refresh(false);
        summarise("refresh(false), main thread", w.hardware.callLog());
        w.settle();
        w.hardware.clearCallLog();
        w.scheduler.advance(std::chrono::seconds(10));
        w.settle();
        summarise("10 s idle (polls + what they start)", w.hardware.callLog());
        idleMinute("listeners installed", w);
    }
    {
        DefaultWorldController w;
        AudioDeviceController& c = w.capturing();
        w.hardware.setCallLogEnabled(true);
        // Every output plays, the routed one too: a bridge part whose output renders nothing is
        // seen to stop and is recovered.
        std::vector<AudioObjectID> outputs;
        for (const AudioOutputDeviceInfo& output : c.outputState().outputDevices()) outputs.push_back(output.id);
        idleMinute("listeners installed, the outputs playing", w, outputs);
    }
    {
        DefaultWorldController w;
        w.hardware.failNextCalls({AudioCall::addPropertyListener}, 1'000'000, status::unspecified);
        w.capturing();
        w.hardware.setCallLogEnabled(true);
        idleMinute("every listener refused (the poll alone)", w);
    }
    {
        DefaultWorldController w;
        AudioDeviceController& c = w.capturing();
        const AudioObjectID out = c.outputState().deviceID();
        std::printf("master: native=%d software=%d volume=%.3f\n", c.outputState().supportsNativeVolume(), c.outputState().supportsSoftwareVolume(), c.masterVolume().volume());
        w.hardware.failNextCalls({AudioCall::setPropertyData, out, selector::volumeScalar}, 8, status::ok);
        c.masterVolume().setVolume(0.30f);
        w.settle();
        auto now = w.hardware.property<float>(out, {selector::volumeScalar, scope::output, element::main});
        std::printf("  setVolume(0.30) accepted-not-applied: controller=%.3f device=%.3f\n", c.masterVolume().volume(), now.ok() ? now.value : -1.f);
        w.scheduler.advance(std::chrono::milliseconds(1100));
        w.settle();
        std::printf("  after 1.1 s: controller=%.3f\n", c.masterVolume().volume());
        w.hardware.setExternalPropertyData(out, {selector::volumeScalar, scope::output, element::main}, PropertyValue(0.7f));
        w.settle();
        std::printf("  outside change to 0.70: at once controller=%.3f\n", c.masterVolume().volume());
    }
    {
        DefaultWorldController w;
        AudioDeviceController& c = w.capturing();
        const auto& rows = c.applications().audioApplications();
        if (rows.empty()) { std::printf("no application rows\n"); return 0; }
        const std::string id = rows.front().bundleID();
        w.hardware.setCallLogEnabled(true);
        w.hardware.clearCallLog();
        int published = 0;
        int singleRowUpdates = 0;
        QObject::connect(&c.applications(), &ApplicationList::audioApplicationsChanged, [&] { ++published; });
        QObject::connect(&c.applications(), &ApplicationList::audioApplicationsUpdated,
                         [&](const std::vector<ListChange>& changes) {
                             if (changes.size() == 1 && changes[0].kind == ListChange::Kind::update) ++singleRowUpdates;
                         });
        for (int step = 1; step <= 10; ++step) c.applications().setApplicationVolume(id, 0.5f + 0.02f * step);
        summarise("10 per-application slider steps, main thread", w.hardware.callLog());
        std::printf("  %d single-row updates; the whole list (%zu rows) republished %d times\n", singleRowUpdates,
                    rows.size(), published);
    }
    return 0;
}
