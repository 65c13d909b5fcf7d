// The app's start and the panel's calls into the audio controller while the PipeWire daemon stands
// still (SIGSTOP), over a private PipeWire with one player. First the app's audio is set up with the
// daemon stopped (its time on the main thread), and how soon the controller lists the outputs once
// the daemon goes on. Then for 10 s with the daemon stopped again, every 50 ms an output switch and
// an application volume step, as the quick panel makes them, each timed on the main thread, and the
// longest the main thread's event loop went without turning. Then the daemon goes on, and how soon
// the player is heard on the output chosen last. Last, the waits on the server the main thread took.
//
// Prints the figures; exits 1 when the app's audio did not come up or the player was not heard
// again within 30 s.

#include "AppAudio.h"
#include "AppAudioServices.h"
#include "LevelMeter.h"
#include "PrivatePipeWire.h"

#include "foundation/concurrency/Scheduler.h"
#include "foundation/settings/SettingsStore.h"
#include "model/health/AppHealthMonitor.h"
#include "platform/audio/AudioSystem.h"
#include "platform/audio/pipewire/PipeWireAudioHardware.h"
#include "support/ScopedEnvironment.h"
#include "support/TestSupport.h"

#include <cmath>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace tessaly;
using namespace std::chrono_literals;
using test::PrivatePipeWire;

namespace {

constexpr double playerHz = 440, playerLevel = 0.2;

void report(const char* what, std::vector<double> ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    std::printf("%-52s n=%zu median=%.2f p99=%.2f max=%.2f ms\n", what, ms.size(), ms[ms.size() / 2],
                ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], ms.back());
}

double sinceMs(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication qapp(argc, argv);
    if (auto missing = PrivatePipeWire::missingPrograms(); !missing.empty()) {
        std::printf("needs PipeWire's programs (scripts/install-deps.sh); missing: %s\n", missing.front().c_str());
        return 1;
    }
    test::ScopedEnvironment chosenByTheSocket{audioSystemVariable, std::nullopt};
    test::ScopedXdgHome home;
    PrivatePipeWire server;
    std::string error;
    if (!server.start(error)) {
        std::printf("private PipeWire did not start: %s\n", error.c_str());
        return 1;
    }
    const pid_t player = server.spawn({TESSALY_TEST_TONE, "Melody", "org.example.Melody", std::to_string(playerHz),
                                       std::to_string(playerLevel), "-"}, "melody");

    test::AppAudioServices services;
    SettingsStore settings;
    settings.set("hasCompletedPermissionIntroduction", SettingsValue(true));
    QtScheduler scheduler{services.clock};
    AppHealthMonitor health{settings, services.metrics};
    server.pauseServer();
    QElapsedTimer start;
    start.start();
    AppAudio audio(settings, scheduler, services.executors, services.diagnostics, services.sessions, health,
                   services.analytics, services.routeLog, nullptr);
    const double startMs = sinceMs(start);
    AudioDeviceController& controller = audio.controller();
    server.resumeServer();
    QElapsedTimer sinceStartResumed;
    sinceStartResumed.start();

    std::vector<AudioOutputDeviceInfo> outputs;
    std::string application;
    const bool ready = test::runEventLoopUntil([&] {
        outputs.clear();
        for (const AudioOutputDeviceInfo& output : controller.outputState().outputDevices()) {
            if (output.uid == PrivatePipeWire::speakers || output.uid == PrivatePipeWire::headset) outputs.push_back(output);
        }
        for (const AudioApplication& row : controller.applications().audioApplications()) {
            if (std::ranges::find(row.pids(), player) != row.pids().end()) application = row.bundleID();
        }
        return outputs.size() == 2 && !application.empty();
    }, 30000);
    if (!ready) {
        std::printf("the controller did not list both outputs and the player within 30 s\n");
        return 1;
    }
    std::printf("app audio set up with the daemon stopped: %.2f ms on the main thread; outputs and player listed "
                "%.0f ms after the daemon went on\n",
                startMs, sinceMs(sinceStartResumed));

    std::vector<double> switches, volumeSteps, loopGaps;
    QElapsedTimer sinceTurn;
    QTimer turns;
    turns.setInterval(5);
    QObject::connect(&turns, &QTimer::timeout, [&] {
        loopGaps.push_back(sinceMs(sinceTurn));
        sinceTurn.restart();
    });
    int step = 0;
    QTimer panel;
    panel.setInterval(50);
    QObject::connect(&panel, &QTimer::timeout, [&] {
        QElapsedTimer call;
        call.start();
        controller.outputSwitch().selectOutputDevice(outputs[static_cast<std::size_t>(step % 2)], true, "bench");
        switches.push_back(sinceMs(call));
        call.restart();
        controller.applications().setApplicationVolume(application, 0.5f + 0.05f * static_cast<float>(step % 10));
        volumeSteps.push_back(sinceMs(call));
        ++step;
    });

    server.pauseServer();
    sinceTurn.start();
    turns.start();
    panel.start();
    QElapsedTimer stopped;
    stopped.start();
    test::runEventLoopUntil([&] { return stopped.elapsed() >= 10000; }, 20000);
    panel.stop();
    turns.stop();
    // The last step, at full volume on the headset: where the player must be heard once the daemon goes on.
    controller.outputSwitch().selectOutputDevice(outputs[1], true, "bench");
    controller.applications().setApplicationVolume(application, 1.0f);
    server.resumeServer();
    QElapsedTimer resumed;
    resumed.start();

    std::printf("daemon stopped for %.1f s, %d panel steps\n", static_cast<double>(stopped.elapsed()) / 1000.0, step);
    report("output switch (selectOutputDevice) on the main thread", switches);
    report("application volume step on the main thread", volumeSteps);
    report("main thread's event loop, time between turns", loopGaps);

    bool heard = false;
    std::string levelsSeen;
    test::runEventLoopUntil([&] {
        const std::optional<std::vector<float>> samples = test::LevelMeter::record(outputs[1].uid, 300ms, 100ms);
        const double level = samples ? test::LevelMeter::levels(*samples, {playerHz})[0] : -1.0;
        levelsSeen += " " + std::to_string(resumed.elapsed()) + " ms: " + std::to_string(level);
        heard = level > playerLevel / 10;  // heard at all: the volume steps leave it below its own level
        return heard;
    }, 30000);
    std::printf("levels on the headset after the daemon went on:%s\n", levelsSeen.c_str());
    if (!heard) {
        std::printf("the player was not heard on the headset within 30 s of the daemon going on; heard at");
        for (const AudioOutputDeviceInfo& output : outputs) {
            const std::optional<std::vector<float>> samples = test::LevelMeter::record(output.uid, 500ms);
            std::printf(" %s %.3f", output.uid.c_str(), samples ? test::LevelMeter::levels(*samples, {playerHz})[0] : -1.0);
        }
        std::printf("; the controller's output %s\n", controller.outputState().currentDeviceUID().value_or("none").c_str());
        return 1;
    }
    std::printf("player heard on the headset %.0f ms after the daemon went on\n", sinceMs(resumed));
    // The last step asked for full volume: the player comes to its own level.
    double level = 0;
    const bool atOwnLevel = test::runEventLoopUntil([&] {
        const std::optional<std::vector<float>> samples = test::LevelMeter::record(outputs[1].uid, 300ms, 100ms);
        level = samples ? test::LevelMeter::levels(*samples, {playerHz})[0] : -1.0;
        return std::fabs(level - playerLevel) < playerLevel / 20;
    }, 30000);
    if (!atOwnLevel) {
        std::printf("the player did not come to the last volume asked for within 30 s (heard at %.3f)\n", level);
        return 1;
    }
    std::printf("player at the last volume asked for %.0f ms after the daemon went on\n", sinceMs(resumed));
    std::printf("waits on the server taken on the main thread: %llu\n",
                static_cast<unsigned long long>(PipeWireAudioHardware::waitsOnNeverWaitingThreads()));
    return 0;
}
