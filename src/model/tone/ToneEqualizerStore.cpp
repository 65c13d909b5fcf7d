/*
 * Holds the live equaliser state, saves it and reports its changes. A mutator checks its input,
 * takes a snapshot, changes the members and passes the snapshot to commit, which first saves the
 * new state and then emits signals for the fields that differ. Loading and applying a whole
 * configuration go through the normalising assign overload instead. Readers look up presets either
 * in the stored list or in the wider list of sound options, which also offers built-in presets
 * missing from the stored one. Without a settings store the state lives in memory only.
 */
#include "model/tone/ToneEqualizerStore.h"

#include "foundation/text/Json.h"
#include "model/SettingsKeys.h"
#include "foundation/text/Text.h"
#include "foundation/text/Uuid.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace tessaly {
namespace {

// Stored tones never keep a preamp, a disabled headroom or a bypass of their own.
ToneParameters storedTone(ToneParameters tone) {
    tone.preamp = 0;
    tone.automaticHeadroom = true;
    tone.bypass = false;
    return tone;
}

// Trimmed of white space and line breaks at both ends, then cut to the name length.
std::string enteredName(const std::string& name) {
    QString trimmed = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).trimmed();
    return text::leadingCharacters(trimmed.toStdString(), ToneEqualizerStore::maximumNameLength);
}

const std::vector<TonePreset>& builtInPresets() {
    // Built once on first use and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<TonePreset> presets = ToneEqualizerConfiguration::systemDefault().presets;
    return presets;
}

}  // namespace

ToneEqualizerStore::ToneEqualizerStore(SettingsStore& defaults, QObject* parent)
    : QObject(parent), defaults_(&defaults) {
    assign(storedConfiguration());
}

ToneEqualizerStore::ToneEqualizerStore(const ToneEqualizerConfiguration& configuration, QObject* parent)
    : QObject(parent) {
    assign(configuration);
}

// The id is not looked up here, as selectPreset does. While no sound option has it, selectedPreset
// answers with the flat default.
void ToneEqualizerStore::setSelectedPresetID(const std::string& id) {
    if (id == selectedPresetID_) return;
    const auto before = snapshot();
    selectedPresetID_ = id;
    commit(before);
}

void ToneEqualizerStore::setEnabled(bool enabled) {
    // As in the other plain setters, an equal value returns early: nothing is written and not even
    // configurationChanged is emitted.
    if (enabled == enabled_) return;
    const auto before = snapshot();
    enabled_ = enabled;
    commit(before);
}

void ToneEqualizerStore::setPresets(std::vector<TonePreset> presets) {
    if (presets == presets_) return;
    const auto before = snapshot();
    presets_ = std::move(presets);
    commit(before);
}

void ToneEqualizerStore::setAssignments(std::map<std::string, std::string> assignments) {
    if (assignments == assignments_) return;
    const auto before = snapshot();
    assignments_ = std::move(assignments);
    commit(before);
}

void ToneEqualizerStore::setApplicationOverridesEnabled(bool enabled) {
    if (enabled == applicationOverridesEnabled_) return;
    const auto before = snapshot();
    applicationOverridesEnabled_ = enabled;
    commit(before);
}

void ToneEqualizerStore::reload() {
    if (!defaults_) return;
    const auto before = snapshot();
    assign(storedConfiguration());
    // Announces without saving, since the state has just come from the settings. A stored value
    // that could not be read is therefore not overwritten here.
    announce(before);
}

void ToneEqualizerStore::apply(const ToneEqualizerConfiguration& configuration) {
    const auto before = snapshot();
    assign(configuration);
    commit(before);
}

ToneEqualizerConfiguration ToneEqualizerStore::storedConfiguration() const {
    // A value that cannot be read loads the built-in state but stays stored until the next save.
    if (auto text = readOptional(*defaults_, keys::toneEqualizerConfiguration); text && text->size() <= maximumStoredBytes) {
        try {
            return ToneEqualizerConfiguration::fromJsonText(*text);
        } catch (const JsonReadError&) {
        } catch (const Json::exception&) {
        }
    }
    // Reached when nothing is stored, when the text exceeds maximumStoredBytes and when reading it
    // threw.
    return ToneEqualizerConfiguration::systemDefault();
}

// Replaces the members silently: it neither saves nor signals, which lets the constructors, reload
// and apply each decide what follows.
void ToneEqualizerStore::assign(const ToneEqualizerConfiguration& configuration) {
    ToneEqualizerConfiguration normalized = configuration.normalized();
    for (TonePreset& preset : normalized.presets) preset.tone = storedTone(std::move(preset.tone));
    selectedPresetID_ = std::move(normalized.selectedPresetID);
    enabled_ = normalized.enabled;
    applicationOverridesEnabled_ = normalized.applicationOverridesEnabled;
    extendedRangeEnabled_ = normalized.extendedRangeEnabled;
    presets_ = std::move(normalized.presets);
    assignments_ = std::move(normalized.assignments);
}

// The snapshot must be taken before the first member changes, or announce finds no difference.
// Saving comes first, so a slot that reads the settings meets the new state, provided it could be
// encoded.
void ToneEqualizerStore::commit(const ToneEqualizerConfiguration& before) {
    persist();
    announce(before);
}

// All members already hold their new values when the first signal goes out, so a slot sees a
// complete state. The last signal is emitted even if no field differs, for example when the
// selected preset is selected again.
void ToneEqualizerStore::announce(const ToneEqualizerConfiguration& before) {
    if (before.selectedPresetID != selectedPresetID_) Q_EMIT selectedPresetIDChanged(selectedPresetID_);
    if (before.enabled != enabled_) Q_EMIT enabledChanged(enabled_);
    if (before.applicationOverridesEnabled != applicationOverridesEnabled_)
        Q_EMIT applicationOverridesEnabledChanged(applicationOverridesEnabled_);
    if (before.extendedRangeEnabled != extendedRangeEnabled_) Q_EMIT extendedRangeEnabledChanged(extendedRangeEnabled_);
    if (before.presets != presets_) Q_EMIT presetsChanged();
    if (before.assignments != assignments_) Q_EMIT assignmentsChanged();
    Q_EMIT configurationChanged();
}

void ToneEqualizerStore::persist() {
    if (!defaults_) return;
    try {
        // The text is complete before write is called, so a failed encoding cannot leave a partial
        // value behind.
        write(*defaults_, keys::toneEqualizerConfiguration, snapshot().toJsonText());
    } catch (const JsonWriteError&) {
        // Not encodable (a non-finite number): the previous stored value remains.
    } catch (const Json::exception&) {
        // Not encodable (text that is not UTF-8): the previous stored value remains.
    }
}

// Both saving and change detection rest on this copy: a new field must be added here and in
// assign, and compared in announce, or its changes get lost.
ToneEqualizerConfiguration ToneEqualizerStore::snapshot() const {
    ToneEqualizerConfiguration configuration;
    configuration.enabled = enabled_;
    configuration.presets = presets_;
    configuration.selectedPresetID = selectedPresetID_;
    configuration.assignments = assignments_;
    configuration.applicationOverridesEnabled = applicationOverridesEnabled_;
    configuration.extendedRangeEnabled = extendedRangeEnabled_;
    return configuration;
}

TonePreset ToneEqualizerStore::selectedPreset() const {
    if (auto selected = soundOption(selectedPresetID_)) return *selected;
    return TonePreset{std::string(TonePreset::defaultID), defaultPresetName, ToneParameters::flat(), true};
}

// Built-in presets come first, in factory order and with factory names; only their tone is taken
// from the stored list, if they are in it. The other presets follow in stored order.
std::vector<TonePreset> ToneEqualizerStore::soundOptions() const {
    std::vector<TonePreset> options;
    options.reserve(builtInPresets().size() + presets_.size());
    for (TonePreset builtIn : builtInPresets()) {
        if (auto index = presetIndex(builtIn.id)) builtIn.tone = presets_[*index].tone;
        options.push_back(std::move(builtIn));
    }
    for (const TonePreset& preset : presets_) {
        if (preset.isBuiltIn()) continue;
        TonePreset shown = preset;
        // Replaces the name in the returned copy only. Once the placeholder is renamed,
        // localizedName is false and its own name shows.
        if (shown.id == TonePreset::customID && shown.localizedName) shown.name = unnamedPresetName;
        options.push_back(std::move(shown));
    }
    return options;
}

// Gives the assigned preset's tone as stored, regardless of the override switch and the current
// range; effectiveTone adds both.
ToneParameters ToneEqualizerStore::tone(const std::string& bundleID) const {
    if (!enabled_) return ToneParameters::flat();
    auto assigned = assignments_.find(bundleID);
    if (assigned == assignments_.end()) return ToneParameters::flat();
    auto index = presetIndex(assigned->second);
    return index ? presets_[*index].tone : ToneParameters::flat();
}

ToneParameters ToneEqualizerStore::effectiveTone(const std::string& bundleID) const {
    if (!enabled_) return ToneParameters::flat();
    // With overrides on, an assignment whose preset is not in the stored list gives a flat tone,
    // not the selected preset's. Applications without an assignment follow the selection.
    const bool overridden = applicationOverridesEnabled_ && assignments_.contains(bundleID);
    return (overridden ? tone(bundleID) : selectedPreset().tone).limited(rangeLimit());
}

ToneParameters ToneEqualizerStore::globalTone() const {
    if (!enabled_) return ToneParameters::flat();
    return selectedPreset().tone.limited(rangeLimit());
}

double ToneEqualizerStore::rangeLimit() const {
    return extendedRangeEnabled_ ? ToneEqualizerConfiguration::extendedGainLimit
                                 : ToneEqualizerConfiguration::standardGainLimit;
}

bool ToneEqualizerStore::setExtendedRangeEnabled(bool enabled, bool confirmed) {
    // False asks the caller to confirm, with nothing changed yet; presetsExceedingStandardRange
    // names the presets that would lose gain.
    if (!enabled && !confirmed && !presetsExceedingStandardRange().empty()) return false;
    const auto before = snapshot();
    extendedRangeEnabled_ = enabled;
    if (!enabled) {
        // The cut is written into the presets, so turning the extended range on again does not
        // bring back a former 15 dB gain.
        for (TonePreset& preset : presets_) preset.tone = preset.tone.limited(ToneEqualizerConfiguration::standardGainLimit);
    }
    commit(before);
    return true;
}

std::vector<TonePreset> ToneEqualizerStore::presetsExceedingStandardRange() const {
    std::vector<TonePreset> exceeding;
    for (const TonePreset& preset : presets_) {
        bool exceeds = std::ranges::any_of(preset.tone.bands, [](const EqualizerBand& band) {
            return std::abs(band.gain) > ToneEqualizerConfiguration::standardGainLimit;
        });
        if (exceeds) exceeding.push_back(preset);
    }
    return exceeding;
}

bool ToneEqualizerStore::canCreateSound() const {
    // The placeholder does not count towards the limit, whereas the default and other built-in
    // presets in the stored list do.
    auto counted = std::ranges::count_if(presets_, [](const TonePreset& p) { return p.id != TonePreset::customID; });
    return static_cast<std::size_t>(counted) < presetLimit;
}

std::optional<std::string> ToneEqualizerStore::createSound(const std::string& name) {
    // Copied before the selection moves: the new sound starts from the tone selected so far and
    // then becomes the selection itself.
    const ToneParameters tone = selectedPreset().tone;
    const std::string presetName = enteredName(name);
    if (presetName.empty() || !canCreateSound()) return std::nullopt;
    const auto before = snapshot();
    std::string id = freshPresetID();
    presets_.push_back(TonePreset{id, presetName, tone, false});
    selectedPresetID_ = id;
    commit(before);
    return id;
}

bool ToneEqualizerStore::renameSound(const std::string& id, const std::string& name) {
    const std::string presetName = enteredName(name);
    if (presetName.empty()) return false;
    auto index = presetIndex(id);
    if (!index || presets_[*index].isBuiltIn()) return false;
    const auto before = snapshot();
    updatePreset(*index, presetName, std::nullopt);
    commit(before);
    return true;
}

void ToneEqualizerStore::update(const std::string& id, const std::optional<std::string>& name,
                                const std::optional<ToneParameters>& tone) {
    // Only the default is refused by id. Another built-in preset in the stored list can take a new
    // tone here, which soundOptions then shows under the factory name.
    if (id == TonePreset::defaultID) return;
    auto index = presetIndex(id);
    if (!index) return;
    const auto before = snapshot();
    updatePreset(*index, name, tone);
    commit(before);
}

// Neither checks the index nor commits: the caller finds the index, takes the snapshot beforehand
// and commits afterwards.
void ToneEqualizerStore::updatePreset(std::size_t index, const std::optional<std::string>& name,
                                      const std::optional<ToneParameters>& tone) {
    TonePreset& preset = presets_[index];
    if (name) {
        preset.name = text::leadingCharacters(*name, maximumNameLength);
        // Marks the name as the user's own, otherwise soundOptions would go on showing the
        // placeholder as unnamed.
        preset.localizedName = false;
    }
    if (tone) preset.tone = storedTone(tone->limited(rangeLimit()));
}

void ToneEqualizerStore::selectPreset(const std::string& id) {
    auto option = soundOption(id);
    if (!option) return;
    const auto before = snapshot();
    // A built-in preset can be on offer without being stored. It is added because the
    // normalisation resets a selection that the list does not contain.
    if (!presetIndex(id)) presets_.push_back(std::move(*option));
    selectedPresetID_ = id;
    commit(before);
}

void ToneEqualizerStore::editGlobalTone(const ToneParameters& tone) {
    const auto before = snapshot();
    if (selectedPreset().isBuiltIn()) {
        // The built-in preset itself never changes: the edit goes to a new unnamed user preset.
        if (!canCreateSound()) return;
        // The first such edit uses the reserved placeholder id; if a placeholder already exists,
        // the new preset gets a fresh id and the old one stays untouched.
        std::string id = presetIndex(std::string(TonePreset::customID)) ? freshPresetID() : std::string(TonePreset::customID);
        presets_.push_back(TonePreset{id, unnamedPresetName, ToneParameters::flat(), true});
        selectedPresetID_ = id;
    }
    // Serves both paths: it fills the flat preset just added, or edits the selected user preset in
    // place.
    if (auto index = presetIndex(selectedPresetID_)) updatePreset(*index, std::nullopt, tone);
    commit(before);
}

// Picks the preset the application currently follows: its assigned one while overrides are on,
// otherwise the selected one. No value means that preset is built in or unknown, so an edit needs
// a new preset.
std::optional<std::string> ToneEqualizerStore::editableApplicationPreset(const std::string& bundleID) const {
    auto assigned = assignments_.find(bundleID);
    const std::string& candidate =
        applicationOverridesEnabled_ && assigned != assignments_.end() ? assigned->second : selectedPresetID_;
    auto option = soundOption(candidate);
    if (option && !option->isBuiltIn()) return candidate;
    return std::nullopt;
}

bool ToneEqualizerStore::canEditApplicationTone(const std::string& bundleID) const {
    return canCreateSound() || editableApplicationPreset(bundleID).has_value();
}

bool ToneEqualizerStore::editApplicationTone(const ToneParameters& tone, const std::string& bundleID) {
    if (!enabled_) return false;
    // The target may be the selected user preset, shared with the global tone. Editing it then
    // changes the sound of everything that follows the selection.
    std::optional<std::string> target = editableApplicationPreset(bundleID);
    if (!target && !canCreateSound()) return false;
    const auto before = snapshot();
    if (!target) {
        target = freshPresetID();
        presets_.push_back(TonePreset{*target, unnamedPresetName, ToneParameters::flat(), true});
        assignments_[bundleID] = *target;
        // Without the switch effectiveTone would ignore the new assignment. Turning it on also
        // brings other stored assignments into effect.
        applicationOverridesEnabled_ = true;
    }
    if (auto index = presetIndex(*target)) updatePreset(*index, std::nullopt, tone);
    commit(before);
    return true;
}

void ToneEqualizerStore::assign(const std::optional<std::string>& id, const std::string& bundleID) {
    std::optional<TonePreset> option;
    // Looks the id up before anything changes; an unknown one leaves the current assignment alone.
    // No id at all means removal.
    if (id && !(option = soundOption(*id))) return;
    const auto before = snapshot();
    if (id) {
        if (!presetIndex(*id)) presets_.push_back(std::move(*option));
        assignments_[bundleID] = *id;
    } else {
        assignments_.erase(bundleID);
    }
    commit(before);
}

void ToneEqualizerStore::remove(const std::string& removedID) {
    // A copy: callers pass selectedPresetID(), which is reset below.
    const std::string id = removedID;
    auto index = presetIndex(id);
    if (!index || presets_[*index].isBuiltIn()) return;
    const auto before = snapshot();
    if (selectedPresetID_ == id) selectedPresetID_ = std::string(TonePreset::defaultID);
    std::erase_if(presets_, [&](const TonePreset& preset) { return preset.id == id; });
    // Applications that used the removed preset lose their entry and so follow the selected preset
    // again.
    std::erase_if(assignments_, [&](const auto& entry) { return entry.second == id; });
    commit(before);
}

// Moves assignments from grouped identifiers to their owners, working on a copy so that nothing is
// saved or signalled if no alias matches.
void ToneEqualizerStore::migrateAssignments(const std::map<std::string, std::string>& aliases) {
    std::map<std::string, std::string> assignments = assignments_;
    bool changed = false;
    // The map iterates its grouped identifiers in ascending order: the first one assigned wins.
    for (const auto& [grouped, owner] : aliases) {
        auto entry = assignments.find(grouped);
        if (entry == assignments.end()) continue;
        std::string preset = std::move(entry->second);
        assignments.erase(entry);
        // An existing entry of the owner is kept. With aliases a and b both owned by x, and a on P
        // and b on Q, x gets P and Q is dropped along with b.
        assignments.try_emplace(owner, std::move(preset));
        changed = true;
    }
    if (!changed) return;
    const auto before = snapshot();
    assignments_ = std::move(assignments);
    commit(before);
}

// Searches the stored list only, unlike soundOption. An index, unlike an iterator, survives a
// push_back that moves the vector's storage.
std::optional<std::size_t> ToneEqualizerStore::presetIndex(const std::string& id) const {
    auto found = std::ranges::find(presets_, id, &TonePreset::id);
    if (found == presets_.end()) return std::nullopt;
    return static_cast<std::size_t>(found - presets_.begin());
}

std::optional<TonePreset> ToneEqualizerStore::soundOption(const std::string& id) const {
    for (TonePreset& option : soundOptions()) {
        if (option.id == id) return std::move(option);
    }
    return std::nullopt;
}

std::string ToneEqualizerStore::freshPresetID() const {
    std::string id;
    do {
        id = uuid::makeV4();
    } while (id == TonePreset::customID || presetIndex(id));
    return id;
}

}  // namespace tessaly
