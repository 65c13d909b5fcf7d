/*
 * Turns the stored sound settings of one output into the rows of a settings window, and writes a
 * changed switch or slider back. outputSoundValues takes a single snapshot and builds the rows
 * from it, so they agree with one another, while the two write functions read the setting again
 * just before writing. Each switch or slider row carries its setting and analytics control, which
 * lets one function per kind serve them all. The boost is stored as a gain but shown as an
 * intensity, so it is converted in both directions.
 */
#include "panel/sound/OutputSoundValues.h"

#include "design/controls/AnalyticsUI.h"
#include "engine/dsp/VolumeBoostProcessor.h"
#include "foundation/l10n/L10n.h"
#include "controller/components/memory/DeviceMemoryReadings.h"
#include "controller/components/outputs/IndependentOutputControls.h"
#include "controller/components/outputs/OutputStateReadings.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace tessaly {
namespace {

// The lowest position of the maximum volume slider, 10%, so the limit cannot be dragged down to
// silence.
constexpr double limitFloor = 0.1;

bool storedFlag(const DeviceSettingsSnapshot& snapshot, DeviceAudioSetting setting) {
    // Kept in a local so that the value is still alive while the pointer from ifBool is read.
    const CodableSetting value = snapshot.value(setting);
    const bool* flag = value.ifBool();
    return flag && *flag;
}

double storedNumber(const DeviceSettingsSnapshot& snapshot, DeviceAudioSetting setting) {
    const CodableSetting value = snapshot.value(setting);
    const float* number = value.ifFloat();
    // A value that is not a float reads as 0, which the boost slider shows as intensity 1.00.
    return number ? static_cast<double>(*number) : 0.0;
}

OutputSoundRow toggle(const DeviceSettingsSnapshot& snapshot, const char* title, DeviceAudioSetting setting,
                      AnalyticsControl control) {
    OutputSoundRow row;
    row.kind = OutputSoundRow::Kind::toggle;
    row.title = title;
    row.setting = setting;
    row.control = control;
    row.on = storedFlag(snapshot, setting);
    return row;
}

OutputSoundRow slider(const DeviceSettingsSnapshot& snapshot, const char* title, DeviceAudioSetting setting,
                      AnalyticsControl control, double minimum, double maximum, bool boost) {
    OutputSoundRow row;
    row.kind = OutputSoundRow::Kind::slider;
    row.title = title;
    row.setting = setting;
    row.control = control;
    row.minimum = minimum;
    row.maximum = maximum;
    row.boost = boost;
    const double stored = storedNumber(snapshot, setting);
    // A stored gain of 2.5 gives 1 + 1.5 / 6 = 1.25 and the text "1.25"; a plain setting of 0.8
    // gives "80%".
    const double shown = boost ? boostIntensity(stored) : stored;
    row.valueText = boost ? decimalText(shown, 2) : decimalText(shown * 100, 0) + "%";
    // std::clamp would pass NaN through, so a value that is not finite goes to the minimum. A
    // stored limit of 0 sits at 0.1 while its text still reads "0%".
    row.position = std::isfinite(shown) ? std::clamp(shown, minimum, maximum) : minimum;
    return row;
}

// A default-constructed row already has the divider kind.
OutputSoundRow divider() { return {}; }

}  // namespace

double boostIntensity(double gain) { return VolumeBoostScale::intensity(gain); }

std::string decimalText(double value, int decimals) {
    return L10n::decimal(value, decimals);
}

OutputSoundValues outputSoundValues(const DeviceMemoryReadings& memory, const OutputStateReadings& outputs,
                                    const IndependentOutputControls& controls, const AudioOutputDeviceInfo& device) {
    OutputSoundValues values;
    values.name = device.name;
    values.title = device.name + " · " + L10n::text("声音");
    values.note = L10n::text(memory.outputSoundSettingsRemembered() ? "仅修改此设备的声音设置"
                                                                    : "设备配置记忆已关闭，修改会应用到所有设备");
    const auto independent = outputs.independentOutputDevices();
    // The output is matched by uid alone, so a changed name does not make it unavailable.
    values.available = outputs.isControlEnabled() &&
                       std::any_of(independent.begin(), independent.end(),
                                   [&](const AudioOutputDeviceInfo& o) { return o.uid == device.uid; });

    using S = DeviceAudioSetting;
    using C = AnalyticsControl;
    const DeviceSettingsSnapshot snapshot = controls.soundSettings(device);
    const bool boostOn = storedFlag(snapshot, S::volumeBoostEnabled);
    const bool limitOn = storedFlag(snapshot, S::maximumVolumeEnabled);
    // The limit may reach the boosted level the stored gain gives.
    const double ceiling = boostOn ? boostIntensity(storedNumber(snapshot, S::volumeBoostGain)) : 1.0;

    auto& rows = values.rows;
    rows.push_back(toggle(snapshot, "音量放大", S::volumeBoostEnabled, C::outputSoundBoost));
    rows.push_back(slider(snapshot, "放大强度", S::volumeBoostGain, C::outputSoundBoostGain, 1.0, 1.5, true));
    // rows.back() means the slider just added, so this must stay directly after its push_back. A
    // disabled slider still shows its stored value.
    rows.back().enabled = boostOn;
    rows.push_back(divider());
    rows.push_back(toggle(snapshot, "限制最大音量", S::maximumVolumeEnabled, C::outputSoundLimit));
    // With boost on and a stored gain of 4 the ceiling is 1.5, so the slider reaches 150%; with
    // boost off it ends at 100%. The ceiling is never below 1.0, which keeps it above limitFloor
    // as std::clamp requires.
    rows.push_back(slider(snapshot, "最大音量", S::maximumVolume, C::outputSoundLimitValue, limitFloor, ceiling, false));
    rows.back().enabled = limitOn;
    rows.push_back(divider());
    rows.push_back(toggle(snapshot, "自动平衡大小声", S::nightModeEnabled, C::outputSoundBalance));
    rows.push_back(toggle(snapshot, "播放时音频突变保护", S::suddenChangeProtectionEnabled, C::outputSoundProtection));
    rows.push_back(divider());
    rows.push_back(slider(snapshot, "声道平衡", S::channelBalance, C::outputSoundChannels, -1.0, 1.0, false));
    rows.push_back(toggle(snapshot, "单声道输出", S::monoOutputEnabled, C::outputSoundMono));
    rows.push_back(toggle(snapshot, "交换左右声道", S::swapChannelsEnabled, C::outputSoundSwap));
    // Runs after the rows are built so that it overrides the enabled states set above.
    if (!values.available) {
        for (auto& row : rows) row.enabled = false;
    }
    return values;
}

void writeToggle(IndependentOutputControls& controls, const AudioOutputDeviceInfo& device, const OutputSoundRow& row, bool on) {
    // The first callback reads the current state and the second stores the new one. The row's own
    // `on` is not used, since it dates from the last refresh.
    const auto write = AnalyticsUI::tracking<bool>(
        row.control, AnalyticsInteraction::change,
        [&] { return storedFlag(controls.soundSettings(device), row.setting); },
        [&](const bool& value) { controls.setSoundSetting(row.setting, CodableSetting::ofBool(value), device); });
    write(on);
}

void writeSlider(IndependentOutputControls& controls, const AudioOutputDeviceInfo& device, const OutputSoundRow& row,
                 double position) {
    const auto write = AnalyticsUI::tracking<double>(
        row.control, AnalyticsInteraction::adjust,
        [&] {
            // Brought into the slider's units and range so that it can be compared with a
            // position: a stored limit of 0 counts as 0.1, where the slider stands.
            const double stored = storedNumber(controls.soundSettings(device), row.setting);
            return std::clamp(row.boost ? boostIntensity(stored) : stored, row.minimum, row.maximum);
        },
        [&](const double& value) {
            // Stored as a float because storedNumber accepts only that type; a double would read
            // back as 0.
            const auto number = static_cast<float>(value);
            controls.setSoundSetting(row.setting, CodableSetting::ofFloat(row.boost ? VolumeBoostScale::gain(number) : number),
                                        device);
        });
    // The position is in the row's own units, so for the boost slider it is an intensity, not a
    // gain.
    write(position);
}

}  // namespace tessaly
