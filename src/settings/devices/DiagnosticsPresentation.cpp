/*
 * Turns audio readings into the label, value and tone of each diagnostics row, and decides what
 * the device memory section shows and which device a reset targets. The functions keep no state,
 * so the pane can call them with empty values to learn the labels and again with real ones to fill
 * them in. Both row functions return their fixed rows in a fixed order, which callers index by
 * position.
 */
#include "settings/devices/DiagnosticsPresentation.h"

#include "foundation/l10n/L10n.h"

#include <QString>

namespace tessaly::DiagnosticsPresentation {

namespace {

constexpr const char* missing = "—";

// `key` looked up with its one "%.1f" filled the user's way.
std::string withOneDecimal(std::string_view key, double value) {
    // The placeholder is replaced after the lookup, so a translation has to keep "%.1f" literally
    // or the number won't appear.
    QString text = L10n::qtext(key);
    text.replace(QStringLiteral("%.1f"), L10n::qdecimal(value, 1));
    return text.toStdString();
}

}  // namespace

std::vector<Row> currentOutputRows(const std::string& deviceName, const AudioDiagnostics& diagnostics) {
    const std::string sampleRate = diagnostics.sampleRate > 0
                                       ? L10n::decimal(diagnostics.sampleRate / 1000, 1) + " kHz"
                                       : missing;
    const std::string channels = diagnostics.channelCount < 1 ? missing : std::to_string(diagnostics.channelCount);
    return {{"声音系统", diagnostics.soundSystem.empty() ? missing : diagnostics.soundSystem,
             diagnostics.soundSystemSimulated ? SettingsValueTone::warning : SettingsValueTone::secondary},
            {"设备", deviceName},
            {"处理模式", diagnostics.processingMode},
            {"采样率", sampleRate},
            {"声道数", channels}};
}

std::vector<Row> processingRows(const AudioDiagnostics& diagnostics) {
    const bool running = diagnostics.processTapRunning;
    const std::string buffer = diagnostics.bufferFrameCount < 1
                                   ? missing
                                   : L10n::formatted("%d 帧", {std::int64_t{diagnostics.bufferFrameCount}});
    // Zero or less reads "0 ms" rather than the dash used for a missing buffer size: no added
    // latency is a valid reading.
    const std::string latency = diagnostics.processingLatencyMilliseconds > 0
                                    ? withOneDecimal("约 %.1f ms", diagnostics.processingLatencyMilliseconds)
                                    : "0 ms";
    // The status is compared with the localized word, so it has to arrive already localized in the
    // current language. An error turns the row to the warning tone even if the status still reads
    // normal.
    const bool healthy = !diagnostics.lastRecoveryError && diagnostics.recoveryStatus == L10n::text("正常");
    std::vector<Row> rows{
        {"应用声音捕获", L10n::text(running ? "运行中" : "未运行"), running ? SettingsValueTone::success : SettingsValueTone::secondary},
        {"缓冲区", buffer},
        {"附加延迟", latency},
        {"突变保护次数", std::to_string(diagnostics.protectedTransitionCount)},
        {"自动恢复", diagnostics.recoveryStatus, healthy ? SettingsValueTone::success : SettingsValueTone::warning}};
    // Must stay the last row: the pane finds it with back() and detects it by the extra count, six
    // rows instead of five.
    if (diagnostics.lastRecoveryError) rows.push_back({"最近错误", *diagnostics.lastRecoveryError, SettingsValueTone::warning});
    return rows;
}

std::optional<AudioOutputDeviceInfo> currentOutput(const std::vector<AudioOutputDeviceInfo>& outputs, std::uint32_t deviceID) {
    for (const AudioOutputDeviceInfo& output : outputs) {
        if (output.id == deviceID) return output;
    }
    return std::nullopt;
}

std::optional<DeviceMemorySection> deviceMemorySection(bool deviceVolumeMemoryEnabled, bool hasCurrentDeviceMemory,
                                                       const std::optional<AudioOutputDeviceInfo>& current,
                                                       const std::string& deviceName) {
    if (!deviceVolumeMemoryEnabled) return std::nullopt;
    // Status text and button follow the same flag, so the reset is enabled exactly when the device
    // is shown as remembered.
    return DeviceMemorySection{.systemImage = current ? current->systemImage : "speaker.wave.2",
                               .name = deviceName,
                               .status = L10n::text(hasCurrentDeviceMemory ? "已记住" : "尚未记住"),
                               .resetEnabled = hasCurrentDeviceMemory};
}

std::optional<std::string> resetKey(const std::optional<AudioOutputDeviceInfo>& current,
                                    const std::optional<std::string>& currentDeviceUID) {
    if (current) return current->uid;
    return currentDeviceUID;
}

}  // namespace tessaly::DiagnosticsPresentation
