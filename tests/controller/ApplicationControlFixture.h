#pragma once

// The audio controller with its application list running, for the tests of the list.

#include "ControllerHarness.h"

#include "engine/render/MixerState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tessaly::test {

using namespace std::chrono_literals;

constexpr const char* alto = "test.alto";
constexpr const char* bass = "test.bass";

// The controller one second after its start at launch: the playing applications have their own
// taps (0.35 s), the device list has been read again after that bridge's aggregate device appeared,
// and the 1 s poll has just run. Windows of the tests below end before the next poll, whose
// discovery would write a pending save early.
class ApplicationControl : public ::testing::Test {
protected:
    explicit ApplicationControl(std::function<void(SettingsStore&)> prepare = {}) {
        if (prepare) prepare(*harness.settings);
    }
    void SetUp() override {
        controller = &harness.started();
        harness.advance(1s);
        ASSERT_EQ(controller->applications().audioApplications().size(), 2u);
        ASSERT_EQ(harness.bridge()->configurations().size(), 2u);
        writeObserver = harness.settings->addObserver([this](const std::string& key) {
            writes.push_back({key, toSeconds(harness.scheduler.now().time_since_epoch())});
        });
    }
    void TearDown() override { harness.settings->removeObserver(writeObserver); }

    const AudioApplication& row(const std::string& bundleID) const {
        const auto& rows = controller->applications().audioApplications();
        const auto found = std::find_if(rows.begin(), rows.end(), [&](const AudioApplication& r) { return r.bundleID() == bundleID; });
        if (found != rows.end()) return *found;
        ADD_FAILURE() << "no row " << bundleID;
        static const AudioApplication missing("missing", "", {}, {}, {}, -1, false);
        return missing;
    }
    std::vector<std::string> order() const {
        std::vector<std::string> ids;
        for (const AudioApplication& r : controller->applications().audioApplications()) ids.push_back(r.bundleID());
        return ids;
    }
    // The running bridge's gain target of an application (its volume squared).
    float gainTarget(const std::string& bundleID) {
        return harness.bridge()->mixer().withState([&](MixerState& state) { return state.application(bundleID)->gain.target; });
    }
    void setGainTarget(const std::string& bundleID, float target) {
        harness.bridge()->mixer().withState([&](MixerState& state) { state.application(bundleID)->gain.target = target; });
    }
    std::vector<double> writeTimes(const std::string& key) const {
        std::vector<double> times;
        for (const auto& [written, at] : writes) {
            if (written == key) times.push_back(at);
        }
        return times;
    }
    std::size_t newAggregates() const { return harness.hardware.calls(AudioCall::createAggregateDevice).size(); }
    // The peak of the last of `cycles` render cycles (100 cycles: past a bridge's 0.8 s fade-in,
    // over which its gains also ramp).
    float peakAfter(AudioObjectID device, int cycles = 100) {
        for (int i = 0; i < cycles; ++i) harness.hardware.renderCycle(device, 512);
        return harness.hardware.speakerOutput(device).peak();
    }

    ControllerHarness harness;
    AudioDeviceController* controller = nullptr;
    SettingsStore::ObserverId writeObserver = 0;
    std::vector<std::pair<std::string, double>> writes;
};

}  // namespace tessaly::test
