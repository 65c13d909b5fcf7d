// The editor's preset, naming, band and target operations: what its controls call.

#include "design/controls/AnalyticsUI.h"
#include "equalizer/controls/EqualizerBandMath.h"
#include "equalizer/editor/EqualizerEditor.h"
#include "foundation/l10n/L10n.h"
#include "model/tone/ToneEqualizerStore.h"

#include <QPointer>

namespace tessaly {
namespace {

// White space of any script (an ideographic space too) counts as blank.
bool isBlank(const std::string& text) { return QString::fromStdString(text).trimmed().isEmpty(); }

}  // namespace

// --- Preset menu

std::optional<std::string> EqualizerEditor::presetMenuSelection() { return selected().id; }

// Does nothing without an id, so an empty choice in the menu changes no preset.
void EqualizerEditor::choosePreset(const std::optional<std::string>& id) {
    if (!id) return;
    AnalyticsUI::tracking<std::optional<std::string>>(
        AnalyticsControl::tonePresetSelection, AnalyticsInteraction::select, [this] { return presetMenuSelection(); },
        [this](const std::optional<std::string>& chosen) {
            // A rename still open is saved under its own id and ended before the selection moves
            // to another preset.
            commitRename();
            ToneEqualizerStore& edited = store();
            if (const auto& bundleID = arguments_.applicationBundleID) {
                // An editor opened for an application assigns the preset to that bundle id and
                // turns the application overrides on; the store's own selection is left to the
                // other branch.
                edited.assign(*chosen, *bundleID);
                edited.setApplicationOverridesEnabled(true);
            } else {
                edited.selectPreset(*chosen);
            }
            // commitRename() ends only a rename, so the naming of a new preset has to be closed
            // here as well.
            setNaming(false);
        })(id);
}

std::vector<PresetChoice> EqualizerEditor::presetMenuChoices() { return presetChoices(store().soundOptions()); }

// The full editor names a preset in its own field; a compact one leaves that to the host and
// offers creation only when the host gave a callback.
bool EqualizerEditor::offersCreatePreset() const { return !arguments_.compact || arguments_.onCreatePreset; }

// Both conditions are tested before the tracked action is built, so a refused call never reaches
// it.
void EqualizerEditor::createPreset() {
    if (!offersCreatePreset() || !store().canCreateSound()) return;
    AnalyticsUI::action(AnalyticsControl::toneAdd, false, [this] {
        if (arguments_.compact) {
            // Copied: the host may replace this editor from inside the call.
            if (const auto onCreate = arguments_.onCreatePreset) onCreate();
            return;
        }
        // Must come before setSoundName({}): a pending rename takes its text from soundName_,
        // which is emptied below.
        commitRename();
        setRenamingID(std::nullopt);
        setSoundName({});
        setNaming(true);
        // Comes last because commitRename() drops the focus when it ends a rename.
        setNameFocused(true);
    })();
}

bool EqualizerEditor::offersRenameButton() { return arguments_.compact && !selected().isBuiltIn(); }

void EqualizerEditor::renameInDialog() {
    AnalyticsUI::action(AnalyticsControl::eqRename, false, [this] {
        // Works on a copy, so the dialog renames the preset that was selected when it opened, even
        // if the selection changes meanwhile.
        const TonePreset preset = selected();
        if (preset.isBuiltIn() || !sources_.presentPresetName) return;
        // The dialog may outlive this editor and even the store (a routed output unplugged).
        QPointer<ToneEqualizerStore> edited(&store());
        // If the store is gone the callback answers false, which the dialog treats like a refused
        // name.
        sources_.presentPresetName(PresetNameRequest{
            L10n::text("重命名方案"), preset.shownName(), true, L10n::text("无法保存均衡器预设"),
            [edited, id = preset.id](const std::string& name) { return edited && edited->renameSound(id, name); }});
    })();
}

// --- Inline name field

void EqualizerEditor::startRenaming() {
    AnalyticsUI::action(AnalyticsControl::eqRename, false, [this] {
        const TonePreset preset = store().selectedPreset();
        if (preset.isBuiltIn()) return;
        setSoundName(preset.shownName());
        // The id marks which preset the field renames: showsNameEditor() holds while it equals the
        // selected id, and commitRename() uses it instead of the selection of that later moment.
        setRenamingID(store().selectedPresetID());
        setNaming(false);
        setNameFocused(true);
    })();
}

void EqualizerEditor::editSoundName(const std::string& name) {
    AnalyticsUI::tracking<std::string>(AnalyticsControl::toneName, AnalyticsInteraction::edit,
                                       [this] { return soundName(); },
                                       [this](const std::string& text) { setSoundName(text); })(name);
}

void EqualizerEditor::nameFieldFocusChanged(bool focused) {
    // Read before the update, so that only a change from focused to unfocused commits; a repeated
    // "not focused" does nothing.
    const bool was = nameFocused_;
    setNameFocused(focused);
    if (was && !focused) commitRename();
}

// Covers a field that goes away without reporting a loss of focus. If the rename was already
// committed, renamingID_ is empty and the call returns at once.
void EqualizerEditor::nameFieldRemoved() { commitRename(); }

void EqualizerEditor::cancelNaming() {
    AnalyticsUI::action(AnalyticsControl::toneCreateCancel, false, [this] {
        // Cleared before the focus is dropped: a loss of focus reported afterwards finds no rename
        // to commit, and the old name stays.
        setRenamingID(std::nullopt);
        setNaming(false);
        setNameFocused(false);
    })();
}

// Ends an inline rename and hands its text to the store; without a rename in progress it does
// nothing, so several events may call it in a row.
void EqualizerEditor::commitRename() {
    if (!renamingID_) return;
    // Copied because the next line clears the member. Clearing it before the store is called also
    // makes a nested call, for instance from the focus change, return at the first test.
    const std::string id = *renamingID_;
    setRenamingID(std::nullopt);
    setNameFocused(false);
    AppAnalytics::shared().interaction(AnalyticsControl::toneCreateSave, AnalyticsInteraction::edit);
    // The store trims, cuts and may refuse; a refused name leaves the old one.
    store().renameSound(id, soundName_);
}

// Finishes whichever naming is in progress. A rename is tried first and leaves the judgement of a
// blank name to the store; a new preset needs a name that isn't blank and a store that can take
// one more.
void EqualizerEditor::completeNaming() {
    if (renamingID_) {
        commitRename();
        return;
    }
    if (!isNaming_ || isBlank(soundName_) || !store().canCreateSound()) return;
    AppAnalytics::shared().interaction(AnalyticsControl::toneCreateSave, AnalyticsInteraction::click);
    // When the store refuses, isNaming_ and the text are kept, so the field stays open for another
    // try.
    if (!store().createSound(soundName_)) return;
    setNaming(false);
    setNameFocused(false);
}

// Restricts only the naming of a new preset. During a rename the answer is true even for blank
// text, since the store decides there.
bool EqualizerEditor::canCompleteNaming() {
    if (!isNaming_) return true;
    return !isBlank(soundName_) && store().canCreateSound();
}

// --- Preset actions

bool EqualizerEditor::showsNameEditor() { return isNaming_ || renamingID_ == store().selectedPresetID(); }

// Built-in presets can't be deleted, and deleteSelectedPreset() asks again before it removes
// anything.
bool EqualizerEditor::canDeleteSelectedPreset() { return !store().selectedPreset().isBuiltIn(); }

void EqualizerEditor::deleteSelectedPreset() {
    AnalyticsUI::action(AnalyticsControl::toneDelete, false, [this] {
        if (!canDeleteSelectedPreset()) return;
        store().remove(store().selectedPresetID());
        setNaming(false);
    })();
}

// Also false for a user preset whose tone already equals flat(), as a reset would change nothing.
bool EqualizerEditor::canResetSelectedPreset() {
    const TonePreset preset = store().selectedPreset();
    return !preset.isBuiltIn() && !(preset.tone == ToneParameters::flat());
}

void EqualizerEditor::resetSelectedPreset() {
    AppAnalytics::shared().interaction(AnalyticsControl::toneReset, AnalyticsInteraction::click);
    if (store().selectedPreset().isBuiltIn()) return;
    store().update(store().selectedPresetID(), std::nullopt, ToneParameters::flat());
}

// --- Band controls

double EqualizerEditor::bandLimit() { return store().extendedRangeEnabled() ? 24 : 12; }

// Read with the same sample rate and limit that setBandGain() writes with, 24 with the extended
// range and 12 without, so both sides work on one scale.
std::array<double, ToneParameters::graphicBandCount> EqualizerEditor::bandGains() {
    return selected().tone.graphicGains(sampleRate(), bandLimit());
}

// Builds a whole new tone from the selected one with a single band changed, then stores it for the
// application or globally, depending on the editor's target.
void EqualizerEditor::setBandGain(int index, double gain) {
    const ToneParameters edited = selected().tone.settingGraphicGain(index, gain, sampleRate(), bandLimit());
    if (const auto& bundleID = arguments_.applicationBundleID) {
        store().editApplicationTone(edited, *bundleID);
    } else {
        store().editGlobalTone(edited);
    }
}

void EqualizerEditor::stepBand(int index, int direction) {
    // The index is used on a fixed-size array below, so -1 and graphicBandCount itself are both
    // turned away.
    if (index < 0 || index >= static_cast<int>(ToneParameters::graphicBandCount)) return;
    const double current = bandGains()[static_cast<std::size_t>(index)];
    // Goes through setBandGain(), so a step reaches the same target as a direct change of the
    // band.
    setBandGain(index, steppedBandGain(current, direction));
}

void EqualizerEditor::bandRowHovered(int index, bool inside) {
    if (inside) {
        setHoveredGainIndex(index);
    } else if (hoveredGainIndex_ == index) {
        // Only the row still marked may clear the mark. If row 3 reports entry before row 2
        // reports exit, the late exit of row 2 leaves row 3 marked.
        setHoveredGainIndex(std::nullopt);
    }
}

// --- Header

void EqualizerEditor::chooseTarget(const std::optional<std::string>& bundleID) {
    AnalyticsUI::tracking<std::optional<std::string>>(
        AnalyticsControl::menuEqualizerTarget, AnalyticsInteraction::select,
        [this] { return arguments_.applicationBundleID; },
        [this](const std::optional<std::string>& chosen) {
            // Copied: the host usually gives the editor new arguments from inside the call.
            const auto onSelect = arguments_.onSelectApplication;
            if (!onSelect) return;
            // No bundle id means the global target, passed on as an empty application.
            if (!chosen) {
                onSelect(std::nullopt);
                return;
            }
            // A copy as well: onSelect may replace arguments_ while this loop still stands on one
            // of its elements. An id that isn't in the list ends the loop without a call.
            const auto applications = arguments_.targetApplications;
            for (const auto& application : applications) {
                if (application.bundleID() == *chosen) {
                    onSelect(application);
                    return;
                }
            }
        })(bundleID);
}

void EqualizerEditor::close() {
    AnalyticsUI::action(AnalyticsControl::menuEqualizerClose, false, [this] {
        // The local copy keeps the callable alive if the host replaces the arguments or removes
        // the editor during the call.
        if (const auto onClose = arguments_.onClose) onClose();
    })();
}

// The store is looked up both when the old value is read and when the new one is written, so the
// switch acts on the store the editor edits at that time.
void EqualizerEditor::setEqualizerEnabled(bool enabled) {
    AnalyticsUI::tracking<bool>(AnalyticsControl::toneEnabled, AnalyticsInteraction::change,
                                [this] { return store().enabled(); },
                                [this](const bool& value) { store().setEnabled(value); })(enabled);
}

}  // namespace tessaly
