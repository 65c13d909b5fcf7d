/*
 * Holds the latest audio diagnostics record and turns it into a plain text report for the
 * clipboard. publish replaces the record; text combines it with the bundle, the current output, a
 * health snapshot and the media key permission, which are read afresh on each call.
 * copyDiagnostics writes that text to the pasteboard and then emits copied. Numbers are formatted
 * with to_chars, so the report's decimal marks don't follow the user's locale.
 */
#include "controller/components/maintenance/DiagnosticsReport.h"

#include "controller/ControllerDesktop.h"
#include "controller/components/keys/MediaKeyPermission.h"
#include "controller/components/outputs/OutputState.h"
#include "controller/components/PublishedValue.h"
#include "foundation/Identity.h"
#include "foundation/l10n/L10n.h"
#include "model/health/AppHealthMonitor.h"

#include <charconv>
#include <string_view>
#include <vector>

namespace tessaly {
namespace {

constexpr std::string_view emDash = "\u2014";

// The shortest text that reads back as the same number, always with a fraction part ("48000.0").
std::string shortestWithFraction(double value) {
    // The shortest form of a double needs at most 24 characters, so to_chars can't run out of room
    // and its error code is not read.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // 48000 comes out as "48000" and gets ".0"; 44100.5 already has its point. An exponent form
    // such as "1e+05" (100000) is left as it is, and the "n" keeps "nan" and "inf" from getting a
    // fraction.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

// "%.2f" without the locale's decimal mark.
std::string twoDecimals(double value) {
    // Fixed notation writes out every integer digit: the largest double has 309, and sign, point
    // and two decimals make 313 characters.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    return std::string(buffer, result.ptr);
}

}  // namespace

// The context consists of references, so the objects behind them must outlive this report.
DiagnosticsReport::DiagnosticsReport(Context context, QObject* parent) : QObject(parent), context_(std::move(context)) {
    // Texts to show until the first publish; set directly, as nobody can be connected yet during
    // construction.
    diagnostics_.processingMode = L10n::text("等待音频设备");
    diagnostics_.recoveryStatus = L10n::text("正常");
}

void DiagnosticsReport::publish(AudioDiagnostics diagnostics) {
    publishChangedValue(*this, diagnostics_, std::move(diagnostics), &DiagnosticsReport::diagnosticsChanged);
}

std::string DiagnosticsReport::text() const {
    const BundleInfo& bundle = context_.desktop.bundle;
    // Null when the current device is not among the listed outputs; the connection line then shows
    // the dash.
    const AudioOutputDeviceInfo* current = context_.outputs.listedOutput(context_.outputs.deviceID());
    const AppHealthSnapshot health = context_.health.snapshot();
    const AudioDiagnostics& d = diagnostics_;
    // The labels are fixed English, while some values, such as the first processing mode, are
    // localized. "Recovery attempts" comes from the diagnostics record and "Automatic recovery
    // attempts" from the health counters, so the two numbers may differ.
    const std::vector<std::string> lines{
        std::string(identity::displayName) + " Diagnostics",
        "Version: " + bundle.shortVersion.value_or(L10n::text("开发版")) + " (" +
            bundle.build.value_or(std::string(emDash)) + ")",
        "System: " + context_.desktop.operatingSystemVersion,
        "Sound system: " + (d.soundSystem.empty() ? std::string(emDash) : d.soundSystem),
        "Device: " + context_.outputs.deviceName(),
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
        std::string("Media keys: ") + (context_.mediaKeys.mediaKeyPermissionGranted() ? "Available" : "Not available"),
    };
    std::string report;
    for (const std::string& line : lines) {
        // The break goes before each line but the first, so the report ends without a newline.
        if (!report.empty()) report += '\n';
        report += line;
    }
    return report;
}

void DiagnosticsReport::copyDiagnostics() {
    context_.desktop.pasteboard.setString(text());
    Q_EMIT copied();
}

}  // namespace tessaly
