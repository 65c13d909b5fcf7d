#pragma once

#include <optional>

namespace tessaly::AudioRecoveryPolicy {

// Seconds to wait before the next attempt to rebuild a failed audio path, after
// `completedAttempts` attempts: 1, 2, 4, 8, 16; no value once five attempts were made.
std::optional<int> nextDelay(int completedAttempts);

}  // namespace tessaly::AudioRecoveryPolicy
