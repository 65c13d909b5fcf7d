#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tessaly {

// What the diagnostics page shows of the running audio path. The backend fills it from its
// running bridge; the controller adds its own processing-mode and recovery texts.
struct AudioDiagnostics {
    // The sound system's name as the user reads it, and whether it is the simulated one; empty
    // when unknown.
    std::string soundSystem{};
    bool soundSystemSimulated = false;
    std::string processingMode{};
    double sampleRate = 0;
    int channelCount = 0;
    int bufferFrameCount = 0;
    // bufferFrameCount / sampleRate * 1000, or 0 without a positive sample rate.
    double processingLatencyMilliseconds = 0;
    std::uint64_t protectedTransitionCount = 0;
    bool processTapRunning = false;
    std::string recoveryStatus{};
    int recoveryAttemptCount = 0;
    std::optional<std::string> lastRecoveryError{};

    static double latencyMilliseconds(int bufferFrameCount, double sampleRate) {
        return sampleRate > 0 ? bufferFrameCount / sampleRate * 1000.0 : 0.0;
    }

    friend bool operator==(const AudioDiagnostics&, const AudioDiagnostics&) = default;
};

}  // namespace tessaly
