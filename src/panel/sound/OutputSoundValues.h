#pragma once

#include "model/devicememory/DeviceAudioSetting.h"
#include "model/routing/AudioOutputDeviceInfo.h"
#include "telemetry/core/AnalyticsControl.h"

#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class OutputStateReadings;
class IndependentOutputControls;
class DeviceMemoryReadings;

// What the per-device sound window shows for one routed output, read anew from the controller at
// every refresh (it keeps no copy), and the writes of its rows. Main thread only.

struct OutputSoundRow {
    enum class Kind { toggle, slider, divider };
    Kind kind = Kind::divider;
    std::string title;  // a source text
    DeviceAudioSetting setting = DeviceAudioSetting::volumeBoostEnabled;
    AnalyticsControl control = AnalyticsControl::outputSoundBoost;
    bool enabled = true;
    // A switch: its state (a stored value of another type reads as off).
    bool on = false;
    // A slider: its range, its position (clamped to the range) and the value text, which is not
    // clamped. A boost slider shows and moves the intensity of the stored gain.
    double minimum = 0;
    double maximum = 1;
    double position = 0;
    std::string valueText;
    bool boost = false;
    friend bool operator==(const OutputSoundRow&, const OutputSoundRow&) = default;
};

struct OutputSoundValues {
    std::string title;  // "<name> · 声音" (looked up)
    std::string name;
    // "仅修改此设备的声音设置" while the output's settings are remembered apart, else the note that
    // a change applies to every output (looked up).
    std::string note;
    // Controls are on and the output is still routed to: otherwise every row is disabled.
    bool available = false;
    std::vector<OutputSoundRow> rows;
    friend bool operator==(const OutputSoundValues&, const OutputSoundValues&) = default;
};

OutputSoundValues outputSoundValues(const DeviceMemoryReadings& memory, const OutputStateReadings& outputs,
                                    const IndependentOutputControls& controls, const AudioOutputDeviceInfo& device);

// The intensity (1.0 ... 1.5) that shows a boost gain: 1 + (min(gain, 4) − 1) / 6, and 1.0 for a
// gain that is not finite or at most 1.
double boostIntensity(double gain);
// A number as the window writes it, the user's way: "1.20" for 1.2 with two decimals ("1,20" in
// German).
std::string decimalText(double value, int decimals);

// A switch's write: the controller's setter with the new state; its use is recorded when the state
// differs from the one read just before.
void writeToggle(IndependentOutputControls& controls, const AudioOutputDeviceInfo& device, const OutputSoundRow& row, bool on);
// A slider's write (every move, at once): the position as a float, turned into a boost gain for the
// boost slider; recorded as an adjustment when the position differs from the one read before.
void writeSlider(IndependentOutputControls& controls, const AudioOutputDeviceInfo& device, const OutputSoundRow& row,
                 double position);

}  // namespace tessaly
