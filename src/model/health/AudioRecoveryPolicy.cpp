/*
 * Doubles the wait by shifting 1 by the attempt count, so 3 gives 8 seconds, while counts outside
 * 0 to 4 give nothing and never reach the shift.
 */
#include "model/health/AudioRecoveryPolicy.h"

#include <algorithm>

namespace tessaly::AudioRecoveryPolicy {

std::optional<int> nextDelay(int completedAttempts) {
    if (completedAttempts < 0 || completedAttempts > 4) return std::nullopt;
    return std::min(1 << completedAttempts, 30);
}

}  // namespace tessaly::AudioRecoveryPolicy
