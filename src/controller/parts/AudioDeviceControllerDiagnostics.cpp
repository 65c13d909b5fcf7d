// The diagnostics report the settings window copies.

#include "controller/AudioDeviceController.h"

#include "controller/ControllerDesktop.h"
#include "foundation/Identity.h"
#include "foundation/l10n/L10n.h"
#include "model/health/AppHealthMonitor.h"

#include <charconv>
#include <string_view>

namespace tessaly {
namespace {

constexpr std::string_view emDash = "\u2014";

// The shortest text that reads back as the same number, always with a fraction part ("48000.0").
std::string shortestWithFraction(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

// "%.2f" without the locale's decimal mark.
std::string twoDecimals(double value) {
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    return std::string(buffer, result.ptr);
}

}  // namespace

std::optional<SoundSystemNotice> AudioDeviceController::soundSystemNotice() const {
    if (!services_.soundSystem) return std::nullopt;
    return tessaly::soundSystemNotice(*services_.soundSystem);
}

std::string AudioDeviceController::diagnosticsReport() const {
    const BundleInfo& bundle = desktop_.bundle;
    const AudioOutputDeviceInfo* current = outputState_.listedOutput(outputState_.deviceID());
    const AppHealthSnapshot health = services_.health.snapshot();
    const AudioDiagnostics& d = diagnostics_;
    const std::vector<std::string> lines{
        std::string(identity::displayName) + " Diagnostics",
        "Version: " + bundle.shortVersion.value_or(L10n::text("开发版")) + " (" +
            bundle.build.value_or(std::string(emDash)) + ")",
        "System: " + desktop_.operatingSystemVersion,
        "Sound system: " + (d.soundSystem.empty() ? std::string(emDash) : d.soundSystem),
        "Device: " + outputState_.deviceName(),
        "Connection: " + (current ? current->connection : std::string(emDash)),
        "Processing mode: " + d.processingMode,
        std::string("Process Tap: ") + (d.processTapRunning ? "Running" : "Stopped"),
        "Sample rate: " + shortestWithFraction(d.sampleRate) + " Hz",
        "Channels: " + std::to_string(d.channelCount),
        "Buffer: " + std::to_string(d.bufferFrameCount) + " frames",
        "Added latency: " + twoDecimals(d.processingLatencyMilliseconds) + " ms",
        "Protected transitions: " + std::to_string(d.protectedTransitionCount),
        "Recovery status: " + d.recoveryStatus,
        "Recovery attempts: " + std::to_string(d.recoveryAttemptCount),
        "Latest error: " + d.lastRecoveryError.value_or("None"),
        "Local launches: " + std::to_string(health.launchCount),
        "Callback stalls: " + std::to_string(health.callbackStallCount),
        "Automatic recovery attempts: " + std::to_string(health.recoveryAttemptCount),
        "Successful recoveries: " + std::to_string(health.recoverySuccessCount),
        "Audio channel startup failures: " + std::to_string(health.bridgeStartupFailureCount),
        "Performance reports: " + std::to_string(health.metricPayloadCount),
        "Crash diagnostics: " + std::to_string(health.crashDiagnosticCount),
        "Hang diagnostics: " + std::to_string(health.hangDiagnosticCount),
        "CPU exception diagnostics: " + std::to_string(health.cpuExceptionDiagnosticCount),
        "Disk write exception diagnostics: " + std::to_string(health.diskWriteExceptionDiagnosticCount),
        std::string("Media keys: ") + (keys_.mediaKeyPermissionGranted() ? "Available" : "Not available"),
    };
    std::string report;
    for (const std::string& line : lines) {
        if (!report.empty()) report += '\n';
        report += line;
    }
    return report;
}

void AudioDeviceController::copyDiagnostics() {
    desktop_.pasteboard.setString(diagnosticsReport());
    publishMaintenanceMessage(L10n::text("诊断信息已复制"));
}

}  // namespace tessaly
