#pragma once

#include "model/tone/TonePreset.h"

#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class ToneEqualizerStore;

// One line of a preset list: a divider, or a choice with the title the user reads and the preset
// it stands for (none: "follow the global preset").
struct PresetChoice {
    bool divider = false;
    std::optional<std::string> id{};
    std::string title{};
    friend bool operator==(const PresetChoice&, const PresetChoice&) = default;
};

// The presets offered in `options`' order: the built-in ones, then, when there is any user preset,
// a divider and the user presets. Titles are the shown names.
std::vector<PresetChoice> presetChoices(const std::vector<TonePreset>& options);

// What the per-application preset picker of the settings window shows and does; the widget
// `ApplicationTonePicker` draws it. Main thread, like the store.
namespace ApplicationToneChoice {
// Shown only while the equaliser and per-application presets are both on.
bool isShown(const ToneEqualizerStore& store);
// The preset assigned to `bundleID`, none when it follows the global preset.
std::optional<std::string> selection(const ToneEqualizerStore& store, const std::string& bundleID);
// The assigned preset's shown name; "跟随全局方案" when there is none or it is no longer offered.
std::string title(const ToneEqualizerStore& store, const std::string& bundleID);
// "跟随全局方案", a divider, then the preset choices.
std::vector<PresetChoice> choices(const ToneEqualizerStore& store);
// "均衡器 · 音效方案": the list's title, the tooltip and the assistive label.
std::string listTitle();
// Assigns (none: clears) and records `toneApplicationSelection` when the selection changed.
void select(ToneEqualizerStore& store, const std::string& bundleID, const std::optional<std::string>& id);
}  // namespace ApplicationToneChoice

}  // namespace tessaly
