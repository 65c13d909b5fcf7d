/*
 * Pins down three small pieces of audio device handling: the default volume read from settings,
 * the retry delays, and the tickets that tell whether pending recovery work still applies. The
 * first two are plain input and output tables; the ticket case depends on the order of taking a
 * ticket, cancelling and asking again.
 */
#include "model/AudioRecoveryPolicy.h"
#include "model/AudioRecoveryScope.h"
#include "model/DeviceSwitchVolumePolicy.h"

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
    // A finite number outside 0 to 1 goes to the nearer end, so -0.2 gives 0. Text, NaN and
    // infinity count as no setting and give 1.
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
        if (row.stored) store.set(DeviceSwitchVolumePolicy::kDefaultDeviceVolumeKey, *row.stored);
        EXPECT_EQ(DeviceSwitchVolumePolicy::storedDefault(store), row.expected) << row.name;
    }
}

TEST(AudioRecoveryPolicy, DelaysDoubleForFiveAttemptsThenStop) {
    // The delay is two to the power of the attempts made, so 3 gives 8. INT32_MAX must end in no
    // delay too, not in an overflow.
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
    // A ticket taken after the cancellation is current again for the same output.
    EXPECT_TRUE(scope.isCurrent(scope.ticket(73), 73));
}

}  // namespace
}  // namespace tessaly
