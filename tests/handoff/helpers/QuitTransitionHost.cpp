// A quitting app for the quit-transition tests across processes: attaches to the shared world of
// $TESSALY_SHARED_WORLD, plays its applications through a bridge of its own and hands the audio
// to a quit-transition service started from the given executable.
//
//   quit-transition-host <helper> <mode> [routed-output-uid]
//     quit    commits, waits for the handoff, stops its audio, writes "host-released.json"
//     abort   writes "abort.json" once the service is ready, then exits
//     die     SIGKILLs itself once the service is ready
//     hold    stays alive (until standard input closes) once the service is ready
//
// Prints one line per event, "<event> <value>", host times in nanoseconds:
//   token <token>, service <pid>, commit <ns>, handoff <ns when the wait ended>, failed <what>,
//   released <ns>. Exits 0, or 1 when a step failed.
#include "engine/bridge/ProcessTapAudioBridge.h"
#include "engine/diagnostics/AudioLifecycleDiagnostics.h"
#include "foundation/concurrency/Executor.h"
#include "foundation/concurrency/Scheduler.h"
#include "foundation/Log.h"
#include "handoff/core/restart/RestartAudioFiles.h"
#include "handoff/roles/HelperLauncher.h"
#include "handoff/roles/QuitAudioTransition.h"
#include "platform/audio/SharedAudioWorld.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "platform/processes/OverlaidProcessInformation.h"
#include "platform/processes/ProcfsProcessInformation.h"

#include <QCoreApplication>

#include <csignal>
#include <iostream>
#include <thread>

using namespace tessaly;

namespace {

void say(const std::string& event, const std::string& value) { std::cout << event << ' ' << value << std::endl; }

int fail(const std::string& what) {
    say("failed", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 64;
    QCoreApplication application(argc, argv);
    const std::filesystem::path helper = argv[1];
    const std::string mode = argv[2];
    const std::optional<std::string> routedOutput = argc > 3 ? std::optional<std::string>(argv[3]) : std::nullopt;

    const SystemClock clock;
    const Logger log("QuitTransitionHost");
    std::unique_ptr<SharedAudioWorld> world =
        SharedAudioWorld::open(SharedAudioWorld::defaultPath(), worldFile::loadForApplication(log));
    SerialExecutor notifications("test.host.notifications");
    auto hardware = SimulatedAudioHardware::attach(*world, clock, notifications, "host", SimulatedAudioHardware::Options{});
    ProcfsProcessInformation system;
    OverlaidProcessInformation processes(*hardware, system);
    AudioLifecycleDiagnostics diagnostics(clock);
    SerialExecutor retirement("test.host.retirement");
    const ProcessTapEnvironment environment{*hardware, clock, processes, diagnostics, retirement};
    const auto hostNow = [&] { return hardware->hostClock().currentNanoseconds(); };

    // Every application of the world at half volume; the routed one (if any) on its own output.
    QuitAudioSnapshot snapshot;
    snapshot.sourcePID = static_cast<std::int32_t>(::getpid());
    snapshot.sourceIdentity = QuitAudioProcessIdentity::current(ProcessIdentityProbe::system());
    snapshot.outputUID = "speakers";
    snapshot.softwareVolume = 0.5f;
    snapshot.recovery = RestartAudioSnapshot{.sourcePID = snapshot.sourcePID, .outputUID = "speakers", .volume = 0.5f};
    ProcessTapBridgeConfiguration configuration;
    configuration.outputDeviceID = hardware->deviceID("speakers");
    configuration.mixer.initialVolume = 0.5f;
    configuration.includesOtherAudio = true;
    for (const SimulatedProcessInfo& process : hardware->processes()) {
        if (process.pid <= 0 || process.object == hardware->clientProcessObject() || process.bundleID.empty()) continue;
        QuitAudioSnapshot::Application application{process.bundleID, {process.object}, 1.0f};
        ApplicationTapConfiguration tap{process.bundleID, {process.object}, 1.0f};
        if (routedOutput && process.bundleID == "test.routed") {
            application.outputUID = *routedOutput;
            tap.outputDeviceID = hardware->deviceID(*routedOutput);
        }
        snapshot.applications.push_back(application);
        configuration.applications.push_back(tap);
    }
    auto bridge = std::make_unique<ProcessTapAudioBridge>(environment, configuration);
    try {
        bridge->start();
    } catch (const std::exception& error) {
        return fail(std::string("bridge ") + error.what());
    }
    // A generous limit: a loaded machine may take seconds to render the bridge's first cycles.
    for (int i = 0; i < 3000 && !bridge->readyForQuitTransition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!bridge->readyForQuitTransition()) return fail("bridge not ready");

    std::string token;
    try {
        token = QuitAudioTransition::prepareBlocking(
            snapshot, helper,
            {clock, ProcessIdentityProbe::system(), HelperLauncher::system(),
             [](Duration d) { std::this_thread::sleep_for(d); }, hostNow});
    } catch (const std::exception& error) {
        return fail(std::string("prepare ") + error.what());
    }
    const std::filesystem::path folder = *QuitAudioTransition::folder(token);
    say("token", token);
    say("service", std::to_string(RestartAudioFiles::read<QuitAudioProcessIdentity>(folder / "owner.json")->pid));

    if (mode == "abort") {
        RestartAudioFiles::write(true, folder / "abort.json");
        bridge->stop();
        return 0;
    }
    if (mode == "die") ::raise(SIGKILL);
    if (mode == "hold") {
        std::string line;
        std::getline(std::cin, line);
        bridge->stop();
        return 0;
    }

    std::shared_ptr<QuitAudioHandoff> handoff;
    std::uint32_t service = 0;
    try {
        handoff = QuitAudioTransition::handoff(token, clock);
        service = QuitAudioTransition::serviceProcess(token, *hardware, clock, ProcessIdentityProbe::system());
        bridge->armQuitHandoff(handoff);
        bridge->excludeQuitService(service, true, std::nullopt);
        const std::uint64_t serviceLead = RestartAudioFiles::read<std::uint64_t>(folder / "output-lead.json").value_or(0);
        const std::uint64_t commit = hostNow() + 250'000'000 + std::max(serviceLead, bridge->quitOutputLead());
        handoff->commit(commit);
        say("commit", std::to_string(commit));
    } catch (const std::exception& error) {
        return fail(std::string("commit ") + error.what());
    }

    QtScheduler scheduler(clock);
    std::optional<Outcome<bool>> result;
    auto wait = QuitAudioTransition::waitForHandoff(
        token, handoff,
        {scheduler, ProcessIdentityProbe::system(), hostNow, HelperLauncher::system(), helper},
        [&](Outcome<bool> outcome) {
            result = std::move(outcome);
            QCoreApplication::quit();
        });
    if (!result) QCoreApplication::exec();
    if (!result || !result->ok()) return fail("handoff");
    say("handoff", std::to_string(hostNow()));
    bridge->stop();
    RestartAudioFiles::write(true, folder / "host-released.json");
    say("released", std::to_string(hostNow()));
    return 0;
}
