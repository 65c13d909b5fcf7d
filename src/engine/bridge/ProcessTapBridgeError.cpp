/*
 * Makes the engine's exceptions. The named functions are the only callers of the private
 * constructor, so a case always comes with matching text, status and operation; text is localised
 * when the error is made, not when it is shown.
 */
#include "engine/bridge/ProcessTapBridgeError.h"

#include "foundation/l10n/L10n.h"

namespace tessaly {

namespace {
// "%@失败（声音服务器错误 %d）" in the user's language, with the operation and the status.
std::string failureText(const std::string& operation, AudioStatus status) {
    // The order of the list matters: the operation fills %@, the status %d.
    return L10n::formatted("%@失败（声音服务器错误 %d）", {operation, std::int64_t{status}});
}
}  // namespace

ProcessTapBridgeError::ProcessTapBridgeError(Case errorCase, std::string description, AudioStatus status,
                                             std::string operation)
    : std::runtime_error(std::move(description)), case_(errorCase), status_(status), operation_(std::move(operation)) {}

ProcessTapBridgeError ProcessTapBridgeError::processTapCreation(AudioStatus status) {
    return {Case::processTapCreation, failureText(L10n::text("创建应用音频通道"), status), status, {}};
}

// The localised operation is used twice: inside the description and alone, for operation().
ProcessTapBridgeError ProcessTapBridgeError::coreAudio(std::string_view operation, AudioStatus status) {
    std::string localized = L10n::text(operation);
    return {Case::coreAudio, failureText(localized, status), status, localized};
}

// Like the two below, it has no platform status and passes 0 with an empty operation.
ProcessTapBridgeError ProcessTapBridgeError::processNotFound() {
    return {Case::processNotFound, L10n::text("无法识别当前应用的音频进程"), 0, {}};
}

ProcessTapBridgeError ProcessTapBridgeError::deviceUIDUnavailable() {
    return {Case::deviceUIDUnavailable, L10n::text("无法读取显示器音频设备标识"), 0, {}};
}

ProcessTapBridgeError ProcessTapBridgeError::invalidTapFormat() {
    return {Case::invalidTapFormat, L10n::text("系统音频流格式不受支持"), 0, {}};
}

}  // namespace tessaly
