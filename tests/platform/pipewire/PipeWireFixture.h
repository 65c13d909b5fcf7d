#pragma once

#include "PrivatePipeWire.h"
#include "support/TestSupport.h"

#include "foundation/Log.h"
#include "foundation/concurrency/Executor.h"
#include "platform/audio/pipewire/PipeWireAudioHardware.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

namespace tessaly::test {

using namespace std::chrono_literals;

// What a listener heard, from whichever thread it ran on. The listener shares what it heard, so a
// change the layer delivers after the test (or after a temporary HeardChanges) writes into memory
// that is still there.
class HeardChanges {
public:
    AudioPropertyListener listener() {
        return [state = state_](AudioObjectID object, std::span<const PropertyAddress> changed) {
            std::lock_guard lock(state->mutex);
            for (const PropertyAddress& address : changed) state->heard.emplace_back(object, address);
        };
    }
    bool heard(AudioObjectID object, AudioSelector selector) const {
        std::lock_guard lock(state_->mutex);
        for (const auto& [o, address] : state_->heard) {
            if (o == object && address.selector == selector) return true;
        }
        return false;
    }
    // Waits for a change of `selector` on `object` (for listeners run on another thread).
    bool waitFor(AudioObjectID object, AudioSelector selector) const {
        return eventually([&] { return heard(object, selector); }, PrivatePipeWire::eventDeadline);
    }
    void clear() {
        std::lock_guard lock(state_->mutex);
        state_->heard.clear();
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<std::pair<AudioObjectID, PropertyAddress>> heard;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A private PipeWire with the layer connected to it. Skips when the programs are missing.
class PipeWireTest : public ::testing::Test {
public:
    static std::string skipReason() {
        std::vector<std::string> missing = PrivatePipeWire::missingPrograms();
        if (missing.empty()) return {};
        std::string text = "needs PipeWire's programs (scripts/install-deps.sh); missing:";
        for (const std::string& program : missing) text += " " + program;
        return text;
    }

    void SetUp() override {
        if (std::string reason = skipReason(); !reason.empty()) GTEST_SKIP() << reason;
        server = std::make_unique<PrivatePipeWire>();
        std::string error;
        ASSERT_TRUE(server->start(error)) << error;
        connect();
    }

    void connect(PipeWireAudioHardware::Options options = {}) {
        options.reconnectInterval = 100ms;
        hardware = std::make_unique<PipeWireAudioHardware>(clock, &notifications, std::move(options));
        ASSERT_TRUE(hardware->waitUntilReady(PrivatePipeWire::eventDeadline));
        speakers = deviceNamed(PrivatePipeWire::speakers);
        headset = deviceNamed(PrivatePipeWire::headset);
        ASSERT_NE(speakers, 0u);
        ASSERT_NE(headset, 0u);
    }

    void TearDown() override {
        hardware.reset();
        notifications.drain();
        // Nothing the test ran, the layer included, left the server holding the routing metadata's
        // changes back from the session manager; nor did the layer ever think so.
        if (server) {
            EXPECT_EQ(server->metadataChangesHeldBack(), "");
            if (!server->silencedOnPurpose()) {
                EXPECT_EQ(wholeLog.count("no longer tells this program"), 0u);
            }
        }
    }

    AudioObjectID deviceNamed(const std::string& uid) const {
        auto found = hardware->property<std::uint32_t>(systemObject, {selector::translateUIDToDevice}, uid);
        return found.ok() ? found.value : 0;
    }
    AudioObjectID processOf(std::int32_t pid) const {
        auto found = hardware->property<std::uint32_t>(systemObject, {selector::translatePIDToProcessObject}, pid);
        return found.ok() ? found.value : 0;
    }
    template <typename T> std::optional<T> read(AudioObjectID object, PropertyAddress address) const {
        auto result = hardware->property<T>(object, address);
        if (!result.ok()) return std::nullopt;
        return result.value;
    }
    // Waits until a read gives `expected` (for changes made by other programs).
    template <typename T> bool becomes(AudioObjectID object, PropertyAddress address, const T& expected) const {
        return eventually([&] { return read<T>(object, address) == expected; }, PrivatePipeWire::eventDeadline);
    }
    pid_t play(const std::string& name, const std::string& appID, double frequency, double amplitude,
               const std::string& target = "-", const std::string& claimedPid = {},
               const std::vector<std::string>& properties = {}) {
        std::vector<std::string> command = {TESSALY_TEST_TONE, name, appID, std::to_string(frequency),
                                            std::to_string(amplitude), target};
        if (!claimedPid.empty() || !properties.empty()) command.push_back(claimedPid.empty() ? "-" : claimedPid);
        command.insert(command.end(), properties.begin(), properties.end());
        return server->spawn(command, name);
    }

    LogCapture wholeLog;  // the whole test's
    SystemClock clock;
    SerialExecutor notifications{"local.tessaly.test.pipewire"};
    std::unique_ptr<PrivatePipeWire> server;
    std::unique_ptr<PipeWireAudioHardware> hardware;
    AudioObjectID speakers = 0;
    AudioObjectID headset = 0;
};

}  // namespace tessaly::test
