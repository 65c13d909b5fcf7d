// The audio controller's synchronous AudioHardware calls on its main thread per refresh pass and per
// idle second, and how it shows a volume write that the layer accepts but applies later.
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
    }
    {
        DefaultWorldController w;
        AudioDeviceController& c = w.capturing();
        const AudioObjectID out = c.deviceID();
        std::printf("master: native=%d software=%d volume=%.3f\n", c.supportsNativeVolume(), c.supportsSoftwareVolume(), c.volume());
        w.hardware.failNextCalls({AudioCall::setPropertyData, out, selector::volumeScalar}, 8, status::ok);
        c.setVolume(0.30f);
        w.settle();
        auto now = w.hardware.property<float>(out, {selector::volumeScalar, scope::output, element::main});
        std::printf("  setVolume(0.30) accepted-not-applied: controller=%.3f device=%.3f\n", c.volume(), now.ok() ? now.value : -1.f);
        w.scheduler.advance(std::chrono::milliseconds(1100));
        w.settle();
        std::printf("  after 1.1 s: controller=%.3f\n", c.volume());
        w.hardware.setExternalPropertyData(out, {selector::volumeScalar, scope::output, element::main}, PropertyValue(0.7f));
        w.settle();
        std::printf("  outside change to 0.70: at once controller=%.3f\n", c.volume());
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
        QObject::connect(&c.applications(), &ApplicationList::audioApplicationsChanged, [&] { ++published; });
        for (int step = 1; step <= 10; ++step) c.setApplicationVolume(id, 0.5f + 0.02f * step);
        summarise("10 per-application slider steps, main thread", w.hardware.callLog());
        std::printf("  application list republished %d times for 10 steps (%zu rows each)\n", published, rows.size());
    }
    return 0;
}
