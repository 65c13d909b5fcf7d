// How long PipeWireAudioHardware's calls that the controller makes block their caller, on a private
// PipeWire (healthy, stopped with SIGSTOP, without its session manager); and what the layer says once
// the node its taps hold streams in has gone.
#include "PrivatePipeWire.h"

#include "foundation/concurrency/Executor.h"
#include "foundation/text/Uuid.h"
#include "platform/audio/pipewire/PipeWireAudioHardware.h"

#include <algorithm>
#include <csignal>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace tessaly;
using namespace std::chrono_literals;
using Clock_ = std::chrono::steady_clock;

namespace {
double ms(Clock_::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
// Takes its samples by value, so sorting leaves the caller's vector in run order. It needs at
// least one sample, since front(), back() and the middle element don't exist in an empty vector.
// For an even count the median is the upper of the two middle values: with 20 samples it is v[10],
// the 11th smallest.
void report(const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("%-46s n=%zu min=%.2f median=%.2f max=%.2f ms\n", what, v.size(), v.front(), v[v.size() / 2], v.back());
}
}  // namespace

// The sections share one hardware layer and run from harmless to destructive: the healthy timings
// come first, because later steps remove a node, freeze the daemon and end the session manager.
int main() {
    test::PrivatePipeWire* server = test::PrivatePipeWire::shared();
    if (server == nullptr) { std::printf("no private PipeWire\n"); return 1; }
    SystemClock clock;
    // Declared before hw, as is the clock, because hw is handed both and locals are destroyed in
    // reverse order, so they outlive it.
    SerialExecutor notifications{"local.tessaly.probe.pipewire"};
    PipeWireAudioHardware hw(clock, &notifications, PipeWireAudioHardware::Options{});
    if (!hw.waitUntilReady(10s)) { std::printf("not ready\n"); return 1; }
    auto device = [&](const char* uid) {
        return hw.property<std::uint32_t>(systemObject, {selector::translateUIDToDevice}, std::string(uid)).value;
    };
    const AudioObjectID speakers = device(test::PrivatePipeWire::speakers), headset = device(test::PrivatePipeWire::headset);

    // 1. The output switch ('dOut' write), as selectOutputDevice makes it on the main thread.
    std::vector<double> switches;
    for (int i = 0; i < 20; ++i) {
        // Alternates the target, so each write names a different device from the one before. The
        // last round, i = 19, leaves the speakers requested.
        const AudioObjectID target = i % 2 == 0 ? headset : speakers;
        const auto t0 = Clock_::now();
        const AudioStatus s = hw.setPropertyData(systemObject, {selector::defaultOutputDevice}, PropertyValue(target));
        // Recorded before the status is looked at, so a refused write counts in the timings too.
        switches.push_back(ms(Clock_::now() - t0));
        if (s != status::ok) std::printf("  switch %d: status %d\n", i, static_cast<int>(s));
    }
    report("dOut write blocks its caller", switches);

    // 2. A muting global tap made and destroyed, as the disconnect silencer does on the main thread.
    std::vector<double> creates, destroys;
    for (int i = 0; i < 10; ++i) {
        TapDescription d = TapDescription::stereoGlobalTapExcluding({});
        d.uuid = uuid::makeV4();
        d.muteBehavior = TapMuteBehavior::muted;
        auto t0 = Clock_::now();
        AudioResult<AudioObjectID> tap = hw.createProcessTap(d);
        creates.push_back(ms(Clock_::now() - t0));
        // A failed creation has already been timed but has nothing to destroy, so destroys can end
        // up with fewer samples than creates.
        if (!tap.ok()) { std::printf("  tap %d: status %d\n", i, static_cast<int>(tap.status)); continue; }
        t0 = Clock_::now();
        hw.destroyProcessTap(tap.value);
        destroys.push_back(ms(Clock_::now() - t0));
    }
    if (!creates.empty()) report("createProcessTap blocks its caller", creates);
    // If every creation failed there are no samples here, and report() can't take an empty vector.
    if (!destroys.empty()) report("destroyProcessTap blocks its caller", destroys);

    // 3. The holding node removed behind the layer's back (pw-cli destroy): does the layer notice?
    auto graph = test::PrivatePipeWire::graph();
    // Zero stands for "not found" and skips the whole experiment below.
    std::uint32_t holding = 0;
    // Without a graph the loop runs over an empty container of the same type, so holding stays 0.
    for (const auto& [name, node] : graph ? graph->nodes : decltype(graph->nodes){}) {
        // rfind with position 0 can match only at the start of the name, which makes this a prefix
        // test.
        if (name.rfind("tessaly.hold.", 0) == 0) holding = node.global;
    }
    std::printf("holding node global before: %u\n", holding);
    if (holding != 0) {
        server->run({"pw-cli", "destroy", std::to_string(holding)});
        std::this_thread::sleep_for(500ms);
        auto after = test::PrivatePipeWire::graph();
        bool still = false;
        for (const auto& [name, node] : after ? after->nodes : decltype(after->nodes){}) still = still || name.rfind("tessaly.hold.", 0) == 0;
        std::printf("holding node still in the graph after destroy: %s\n", still ? "yes" : "no");
        std::printf("prepareProcessTaps() afterwards: status %d (0 = ok)\n", static_cast<int>(hw.prepareProcessTaps()));
        TapDescription d = TapDescription::stereoGlobalTapExcluding({});
        d.uuid = uuid::makeV4();
        d.muteBehavior = TapMuteBehavior::muted;
        AudioResult<AudioObjectID> tap = hw.createProcessTap(d);
        std::printf("createProcessTap afterwards: status %d (0 = ok); a muting tap now names a node that is gone\n",
                    static_cast<int>(tap.status));
        if (tap.ok()) hw.destroyProcessTap(tap.value);
    }
    // 4. The server hung (SIGSTOP of our private daemon, by its pid): what a main-thread caller waits.
    {
        ::kill(server->serverPid(), SIGSTOP);
        auto t0 = Clock_::now();
        // The headset differs from the last target of section 1, the speakers.
        AudioStatus s = hw.setPropertyData(systemObject, {selector::defaultOutputDevice}, PropertyValue(headset));
        std::printf("server stopped: dOut write returned %d after %.0f ms\n", static_cast<int>(s), ms(Clock_::now() - t0));
        TapDescription d = TapDescription::stereoGlobalTapExcluding({});
        d.uuid = uuid::makeV4();
        d.muteBehavior = TapMuteBehavior::muted;
        // Restarted so that the tap's figure leaves out the time the write above took.
        t0 = Clock_::now();
        AudioResult<AudioObjectID> tap = hw.createProcessTap(d);
        std::printf("server stopped: createProcessTap returned %d after %.0f ms\n", static_cast<int>(tap.status), ms(Clock_::now() - t0));
        ::kill(server->serverPid(), SIGCONT);
        // The tap is released only after the daemon has been resumed and had a moment to run, not
        // while it is stopped.
        std::this_thread::sleep_for(300ms);
        if (tap.ok()) hw.destroyProcessTap(tap.value);
    }
    // 5. No session manager (our private WirePlumber ended by its pid): a dOut write.
    {
        const pid_t wp = server->sessionManagerPid();
        std::printf("our wireplumber pid: %d\n", wp);
        // kill() treats 0 as the caller's own process group and -1 as every process it may signal,
        // so only a positive pid may be passed on.
        if (wp > 0) {
            ::kill(wp, SIGTERM);
            std::this_thread::sleep_for(500ms);
            // Read afresh so that the write below asks for a real change: headset gives speakers,
            // and anything else gives headset.
            const AudioObjectID now = hw.property<std::uint32_t>(systemObject, {selector::defaultOutputDevice}).value;
            auto t0 = Clock_::now();
            AudioStatus s = hw.setPropertyData(systemObject, {selector::defaultOutputDevice}, PropertyValue(now == headset ? speakers : headset));
            std::printf("no session manager: dOut write returned %d after %.0f ms\n", static_cast<int>(s), ms(Clock_::now() - t0));
        }
    }
    // Failed statuses are only printed. A non-zero exit means that the setup at the top didn't
    // succeed.
    return 0;
}
