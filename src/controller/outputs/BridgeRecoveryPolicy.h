#pragma once

#include <optional>
#include <string>

namespace tessaly::BridgeRecoveryPolicy {

// What the next automatic recovery of a failed engine start does after `completedAttempts`
// scheduled retries: wait 1, 2, 4, 8 or 16 s, then pause.
struct Step {
    std::optional<int> delaySeconds;  // absent: recovery is paused
    std::string statusText;           // "1 秒后自动恢复" ... or "自动恢复已暂停", localised
};
Step next(int completedAttempts);

// The error shown once recovery has paused, localised.
std::string pausedMessage();

}  // namespace tessaly::BridgeRecoveryPolicy
