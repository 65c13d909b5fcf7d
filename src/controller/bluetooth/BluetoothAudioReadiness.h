#pragma once

#include "model/routing/AudioOutputDeviceInfo.h"

#include <functional>
#include <string>
#include <vector>

namespace tessaly {

struct BluetoothAudioReadinessResult {
    enum class Kind { ready, cancelled, timedOut };
    Kind kind = Kind::timedOut;
    AudioOutputDeviceInfo output{};  // only for ready

    static BluetoothAudioReadinessResult ready(AudioOutputDeviceInfo output) { return {Kind::ready, std::move(output)}; }
    friend bool operator==(const BluetoothAudioReadinessResult& a, const BluetoothAudioReadinessResult& b) {
        return a.kind == b.kind && (a.kind != Kind::ready || a.output == b.output);
    }
};

// Waits for a connected Bluetooth device's audio output to be listed.
namespace BluetoothAudioReadiness {

// Ends with a result, at most once.
using Completion = std::function<void(BluetoothAudioReadinessResult)>;
// Calls its argument with true after the pause, or false when the pause failed.
using Pause = std::function<void(std::function<void(bool)>)>;

// Up to `attempts` looks (a negative count is the caller's error and counts as 0): before each,
// `isCancelled` or a false `mayContinue` ends with cancelled; the first output of `outputs()` that
// belongs to `address` ends with ready; otherwise `pause` runs (a failed pause: cancelled). After
// the last attempt's pause: timedOut, without another look. Main thread.
void wait(std::string address, int attempts, std::function<bool()> isCancelled, std::function<bool()> mayContinue,
          std::function<std::vector<AudioOutputDeviceInfo>()> outputs, Pause pause, Completion done);

}  // namespace BluetoothAudioReadiness

}  // namespace tessaly
