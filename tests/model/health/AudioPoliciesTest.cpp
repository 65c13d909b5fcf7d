/*
 * Checks small decision rules for switching outputs and recovering audio. The volume policy reads
 * a stored default and decides whether an output is new, the recovery policy turns an attempt
 * count into a delay, and the scope tells whether a ticket taken earlier is still valid. The last
 * matters for delayed work, which must not act after a cancellation or for an output that has been
 * left.
 */
#include "model/SettingsKeys.h"
#include "model/health/AudioRecoveryPolicy.h"
#include "model/health/AudioRecoveryScope.h"
#include "model/routing/DeviceSwitchVolumePolicy.h"

#include "foundation/SettingsStore.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tessaly {
namespace {

TEST(DeviceSwitchVolumePolicy, StoredDefaultFallsBackToFullVolumeAndClamps) {
    struct Row {
        const char* name;
        std::optional<SettingsValue> stored;
        float expected;
    };
    // Finite numbers are clamped to 0 to 1, so 1.7 becomes 1. Text, infinities and NaN are
    // rejected and give full volume; 1e300 does too, being finite as a double but too large for a
    // float.
    const Row rows[] = {
        {"missing", std::nullopt, 1.0f},
        {"inRange", 0.35, 0.35f},
        {"integer", std::int64_t{0}, 0.0f},
        {"negative", -0.2, 0.0f},
        {"aboveOne", 1.7, 1.0f},
        {"text", "0.5", 1.0f},
        {"infinity", HUGE_VAL, 1.0f},
        {"nan", std::nan(""), 1.0f},
        {"beyondFloatRange", 1e300, 1.0f},
    };
    for (const auto& row : rows) {
        SettingsStore store;
        if (row.stored) store.set(keys::defaultDeviceVolume.name, *row.stored);
        EXPECT_EQ(DeviceSwitchVolumePolicy::storedDefault(store), row.expected) << row.name;
    }
}

TEST(DeviceSwitchVolumePolicy, FirstUseComparesOutputsByDeviceKey) {
    using DeviceSwitchVolumePolicy::isFirstUse;
    // The flag decides only while no set of known outputs is stored. Once there is a set, even an
    // empty one, membership decides.
    EXPECT_TRUE(isFirstUse("speakers", std::nullopt, false)) << "a fresh installation treats every output as new";
    EXPECT_FALSE(isFirstUse("speakers", std::nullopt, true));
    EXPECT_TRUE(isFirstUse("speakers", std::set<std::string>{}, true));
    EXPECT_FALSE(isFirstUse("AA-BB-CC-DD-EE-FF", std::set<std::string>{"usb", "aa:bb:cc:dd:ee:ff:output"}, false));
    EXPECT_FALSE(isFirstUse("bluetooth:AABBCCDDEEFF", std::set<std::string>{"bluetooth:aabbccddeeff"}, false));
    // Case is folded for Bluetooth addresses, not for other identifiers, so these two are
    // different devices.
    EXPECT_TRUE(isFirstUse("usb-dac", std::set<std::string>{"USB-DAC"}, true));
}

TEST(AudioRecoveryPolicy, DelaysDoubleForFiveAttemptsThenStop) {
    // The delay is 2 to the power of the attempts made, for 0 to 4: 1, 2, 4, 8, 16. Outside that
    // range there is none, so a negative or huge count never reaches the doubling.
    const std::pair<int, std::optional<int>> rows[] = {
        {-1, std::nullopt}, {0, 1}, {1, 2}, {2, 4}, {3, 8}, {4, 16}, {5, std::nullopt}, {INT32_MAX, std::nullopt},
    };
    for (const auto& [attempts, delay] : rows) {
        EXPECT_EQ(AudioRecoveryPolicy::nextDelay(attempts), delay) << attempts;
    }
}

TEST(AudioRecoveryScope, TicketHoldsOnlyForItsGenerationAndOutput) {
    AudioRecoveryScope scope;
    auto beforeCancel = scope.ticket(73);
    EXPECT_TRUE(scope.isCurrent(beforeCancel, 73));
    EXPECT_FALSE(scope.isCurrent(beforeCancel, 80)) << "the controller moved to another output";

    scope.cancel();
    EXPECT_FALSE(scope.isCurrent(beforeCancel, 73)) << "stale after a cancellation, even for the same output";
    EXPECT_TRUE(scope.isCurrent(scope.ticket(73), 73));
}

}  // namespace
}  // namespace tessaly
