/*
 * Turns the store's presets into the lines of a menu, and answers what the per-application picker
 * shows and writes. Nothing is cached: each call reads the store it is given, so a list or title
 * is as fresh as the call.
 */
#include "equalizer/editor/EqualizerPresetChoices.h"

#include "design/controls/AnalyticsUI.h"
#include "foundation/l10n/L10n.h"
#include "model/tone/ToneEqualizerStore.h"

#include <algorithm>

namespace tessaly {

std::vector<PresetChoice> presetChoices(const std::vector<TonePreset>& options) {
    std::vector<PresetChoice> choices;
    for (const auto& preset : options) {
        if (preset.isBuiltIn()) choices.push_back({false, preset.id, preset.shownName()});
    }
    bool dividerPlaced = false;
    for (const auto& preset : options) {
        if (preset.isBuiltIn()) continue;
        // The divider waits for the first user preset, so a list without one has no trailing
        // divider. User A, built-in B, user C come out as B, divider, A, C.
        if (!dividerPlaced) choices.push_back({true});
        dividerPlaced = true;
        choices.push_back({false, preset.id, preset.shownName()});
    }
    return choices;
}

namespace ApplicationToneChoice {

bool isShown(const ToneEqualizerStore& store) { return store.enabled() && store.applicationOverridesEnabled(); }

std::optional<std::string> selection(const ToneEqualizerStore& store, const std::string& bundleID) {
    const auto& assignments = store.assignments();
    const auto found = assignments.find(bundleID);
    if (found == assignments.end()) return std::nullopt;
    return found->second;
}

std::string title(const ToneEqualizerStore& store, const std::string& bundleID) {
    if (const auto id = selection(store, bundleID)) {
        const auto options = store.soundOptions();
        const auto preset = std::find_if(options.begin(), options.end(), [&](const TonePreset& p) { return p.id == *id; });
        // An assigned id that is missing from the offered presets falls through to the text for
        // the global preset.
        if (preset != options.end()) return preset->shownName();
    }
    return L10n::text("跟随全局方案");
}

std::vector<PresetChoice> choices(const ToneEqualizerStore& store) {
    // Neither of these two lines has an id, so a reader must test `divider` to tell the "follow"
    // choice from the separator.
    std::vector<PresetChoice> list{{false, std::nullopt, L10n::text("跟随全局方案")}, {true}};
    auto presets = presetChoices(store.soundOptions());
    list.insert(list.end(), presets.begin(), presets.end());
    return list;
}

std::string listTitle() { return L10n::text("均衡器") + " · " + L10n::text("音效方案"); }

// An empty id is passed on to assign() like any other, which is how a choice of "follow" clears
// the assignment.
void select(ToneEqualizerStore& store, const std::string& bundleID, const std::optional<std::string>& id) {
    AnalyticsUI::tracking<std::optional<std::string>>(
        AnalyticsControl::toneApplicationSelection, AnalyticsInteraction::select,
        [&] { return selection(store, bundleID); },
        [&](const std::optional<std::string>& value) { store.assign(value, bundleID); })(id);
}

}  // namespace ApplicationToneChoice
}  // namespace tessaly
