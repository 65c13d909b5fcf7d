#pragma once

#include "platform/audio/AudioHardwareTypes.h"

#include <stdexcept>
#include <string>

namespace tessaly {

// The engine's own failures, described in the user's language ("创建应用音频通道失败（声音服务器错误
// -50）"). The controller shows a failed switch as this description.
class ProcessTapBridgeError : public std::runtime_error {
public:
    enum class Case {
        processTapCreation,   // a tap could not be created (status)
        coreAudio,            // a platform operation failed (operation text, status)
        processNotFound,      // this program's own process object, or a live process, is missing
        deviceUIDUnavailable, // a device's unique identifier cannot be read
        invalidTapFormat,     // no tap, or a tap format that is not 32-bit float linear PCM
    };

    static ProcessTapBridgeError processTapCreation(AudioStatus status);
    // `operation` is the Chinese source text of the operation; it is localised here.
    static ProcessTapBridgeError coreAudio(std::string_view operation, AudioStatus status);
    static ProcessTapBridgeError processNotFound();
    static ProcessTapBridgeError deviceUIDUnavailable();
    static ProcessTapBridgeError invalidTapFormat();

    Case errorCase() const { return case_; }
    AudioStatus status() const { return status_; }        // 0 for the cases without one
    const std::string& operation() const { return operation_; }  // localised; coreAudio only

private:
    ProcessTapBridgeError(Case errorCase, std::string description, AudioStatus status, std::string operation);

    Case case_;
    AudioStatus status_;
    std::string operation_;
};

// The Chinese source texts of the operations named by coreAudio errors.
namespace bridgeOperation {
inline constexpr const char* createAggregate = "创建音频处理设备";
inline constexpr const char* readTapFormat = "读取系统音频格式";
inline constexpr const char* createIOProc = "创建实时音频处理器";
inline constexpr const char* startSoftwareVolume = "启动软件音量";
inline constexpr const char* channelFailure = "音频处理通道异常";
}  // namespace bridgeOperation

}  // namespace tessaly
