#pragma once

// The audio controller over a simulated sound system and the real engine, with manual time and
// manual executors for every thread it uses.

#include "DefaultWorldController.h"

#include "engine/BackendTestAccess.h"
#include "engine/diagnostics/OutputRouteDiagnostics.h"
#include "support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tessaly::test {

// Speakers with a main volume control, a USB DAC with channel controls only, a display without
// any volume control, and two applications that play.
inline constexpr const char* controllerWorldText = R"({
  "defaultOutput": "speakers",
  "devices": [
    {"uid": "speakers", "name": "Speakers", "transport": "bltn", "sampleRate": 48000,
     "volume": {"controls": "main", "value": 0.2}, "mute": {"controls": "main"}},
    {"uid": "usb-dac", "name": "USB DAC", "transport": "usb ", "sampleRate": 44100,
     "volume": {"controls": "channels", "value": 0.6}, "mute": {"controls": "none"}},
    {"uid": "display", "name": "Display", "transport": "hdmi", "sampleRate": 48000,
     "volume": {"controls": "none"}, "mute": {"controls": "none"}}
  ],
  "applications": [
    {"bundleID": "test.alto", "name": "Alto", "pid": 7001, "signal": {"kind": "sine", "frequency": 440, "level": 0.3}},
    {"bundleID": "test.bass", "name": "Bass", "pid": 7002, "signal": {"kind": "sine", "frequency": 110, "level": 0.4}}
  ]
})";

// The world above as a definition, for tests that change a piece of it.
inline WorldDefinition controllerWorld(const std::string& defaultOutput = "speakers") {
    WorldDefinition world = worldFile::parseText(controllerWorldText);
    world.defaultOutputUID = defaultOutput;
    return world;
}

struct ControllerHarness : DefaultWorldController {
    explicit ControllerHarness(const WorldDefinition& world = controllerWorld(),
                               bool introductionCompleted = true)
        : DefaultWorldController(world) {
        if (!introductionCompleted) settings->remove(keys::hasCompletedPermissionIntroduction.name);
    }
    ~ControllerHarness() {
        controller.reset();
        settle();
        routeWriter.waitForPendingWrites();
    }

    // The route log goes to a folder of the test's own.
    ScopedXdgHome home;

    // Moves time in small steps, running the queued work and the timers that fall due.
    void advance(Duration total, Duration step = std::chrono::milliseconds(5)) {
        for (Duration passed{}; passed < total; passed += step) {
            scheduler.advance(std::min(step, total - passed));
            settle();
        }
    }

    // A process of `bundleID` joins the world (the controller lists it at its next refresh).
    bool addProcess(const std::string& bundleID, std::int32_t pid, const std::string& name) {
        ProcessDefinition process;
        process.bundleID = bundleID;
        process.pid = pid;
        return hardware.addProcess(process, name).ok();
    }
    AudioObjectID device(const std::string& uid) const { return hardware.deviceID(uid); }
    float deviceVolume(AudioObjectID device, AudioElement element = element::main) {
        return hardware.property<float>(device, {selector::volumeScalar, scope::output, element}).value;
    }
    // The native volume writes of the log so far, as written.
    std::vector<float> volumeWrites(AudioObjectID device) const {
        std::vector<float> values;
        for (const AudioCallRecord& call : hardware.calls(AudioCall::setPropertyData, selector::volumeScalar)) {
            if (call.object == device && call.value) values.push_back(std::get<float>(*call.value));
        }
        return values;
    }
    std::shared_ptr<ProcessTapAudioBridge> bridge() { return test::currentBridge(controller->processTapBackend()); }

    // The lines of the route log written so far.
    std::vector<nlohmann::json> routeLog() const {
        routeWriter.waitForPendingWrites();
        std::vector<nlohmann::json> lines;
        const auto file = OutputRouteDiagnostics::directory() / OutputRouteDiagnostics::currentFileName;
        if (!std::filesystem::exists(file)) return lines;
        std::istringstream text(readText(file));
        for (std::string line; std::getline(text, line);) {
            if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
        }
        return lines;
    }
};

}  // namespace tessaly::test
