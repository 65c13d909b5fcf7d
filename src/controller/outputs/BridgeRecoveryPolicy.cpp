/*
 * Turns the number of finished recovery attempts into the next wait and its localised status text;
 * AudioRecoveryPolicy chooses the delay, and no delay means recovery is paused.
 */
#include "controller/outputs/BridgeRecoveryPolicy.h"

#include "foundation/l10n/L10n.h"
#include "model/health/AudioRecoveryPolicy.h"

namespace tessaly::BridgeRecoveryPolicy {

Step next(int completedAttempts) {
    const std::optional<int> delay = AudioRecoveryPolicy::nextDelay(completedAttempts);
    if (!delay) return {std::nullopt, L10n::text("自动恢复已暂停")};
    return {delay, L10n::formatted("%d 秒后自动恢复", {std::int64_t{*delay}})};
}

std::string pausedMessage() { return L10n::text("音频通道连续恢复失败，请手动刷新后重试"); }

}  // namespace tessaly::BridgeRecoveryPolicy
