#include "model/tone/ToneEqualizerStore.h"

#include "foundation/text/Json.h"
#include "foundation/settings/SettingsStore.h"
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
    static const std::vector<TonePreset> presets = ToneEqualizerConfiguration::systemDefault().presets;
    return presets;
}

}  // namespace

ToneEqualizerStore::ToneEqualizerStore(SettingsStore& defaults, QObject* parent)
    : QObject(parent), defaults_(&defaults) {
    reload();
}

ToneEqualizerStore::ToneEqualizerStore(const ToneEqualizerConfiguration& configuration, QObject* parent)
    : QObject(parent) {
    apply(configuration);
}

void ToneEqualizerStore::setSelectedPresetID(const std::string& id) {
    if (id == selectedPresetID_) return;
    selectedPresetID_ = id;
    Q_EMIT selectedPresetIDChanged(selectedPresetID_);
}

void ToneEqualizerStore::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    Q_EMIT enabledChanged(enabled_);
}

void ToneEqualizerStore::setPresets(std::vector<TonePreset> presets) {
    if (presets == presets_) return;
    presets_ = std::move(presets);
    Q_EMIT presetsChanged();
}

void ToneEqualizerStore::setAssignments(std::map<std::string, std::string> assignments) {
    if (assignments == assignments_) return;
    assignments_ = std::move(assignments);
    Q_EMIT assignmentsChanged();
}

void ToneEqualizerStore::setApplicationOverridesEnabled(bool enabled) {
    if (enabled == applicationOverridesEnabled_) return;
    applicationOverridesEnabled_ = enabled;
    Q_EMIT applicationOverridesEnabledChanged(enabled);
}

void ToneEqualizerStore::setExtendedRange(bool enabled) {
    if (enabled == extendedRangeEnabled_) return;
    extendedRangeEnabled_ = enabled;
    Q_EMIT extendedRangeEnabledChanged(enabled);
}

void ToneEqualizerStore::reload() {
    if (!defaults_) return;
    ToneEqualizerConfiguration loaded = ToneEqualizerConfiguration::systemDefault();
    // A value that cannot be read loads the built-in state but stays stored until the next save().
    if (auto text = defaults_->stringValue(storageKey); text && text->size() <= maximumStoredBytes) {
        try {
            loaded = ToneEqualizerConfiguration::fromJsonText(*text);
        } catch (const JsonReadError&) {
        } catch (const Json::exception&) {
        }
    }
    apply(loaded);
    if (onChange_) onChange_();
}

void ToneEqualizerStore::apply(const ToneEqualizerConfiguration& configuration) {
    ToneEqualizerConfiguration normalized = configuration.normalized();
    for (TonePreset& preset : normalized.presets) preset.tone = storedTone(std::move(preset.tone));
    setSelectedPresetID(normalized.selectedPresetID);
    setEnabled(normalized.enabled);
    setApplicationOverridesEnabled(normalized.applicationOverridesEnabled);
    setExtendedRange(normalized.extendedRangeEnabled);
    setPresets(std::move(normalized.presets));
    setAssignments(std::move(normalized.assignments));
}

void ToneEqualizerStore::save() {
    if (defaults_) {
        try {
            defaults_->set(storageKey, snapshot().toJsonText());
        } catch (const JsonWriteError&) {
            // Not encodable (a non-finite number): the previous stored value remains.
        } catch (const Json::exception&) {
            // Not encodable (text that is not UTF-8): the previous stored value remains.
        }
    }
    if (onChange_) onChange_();
}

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
        if (shown.id == TonePreset::customID && shown.localizedName) shown.name = unnamedPresetName;
        options.push_back(std::move(shown));
    }
    return options;
}

ToneParameters ToneEqualizerStore::tone(const std::string& bundleID) const {
    if (!enabled_) return ToneParameters::flat();
    auto assigned = assignments_.find(bundleID);
    if (assigned == assignments_.end()) return ToneParameters::flat();
    auto index = presetIndex(assigned->second);
    return index ? presets_[*index].tone : ToneParameters::flat();
}

ToneParameters ToneEqualizerStore::effectiveTone(const std::string& bundleID) const {
    if (!enabled_) return ToneParameters::flat();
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
    if (enabled) {
        setExtendedRange(true);
        save();
        return true;
    }
    if (!confirmed && !presetsExceedingStandardRange().empty()) return false;
    setExtendedRange(false);
    std::vector<TonePreset> presets = presets_;
    for (TonePreset& preset : presets) preset.tone = preset.tone.limited(ToneEqualizerConfiguration::standardGainLimit);
    setPresets(std::move(presets));
    save();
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
    auto counted = std::ranges::count_if(presets_, [](const TonePreset& p) { return p.id != TonePreset::customID; });
    return static_cast<std::size_t>(counted) < presetLimit;
}

std::optional<std::string> ToneEqualizerStore::createSound(const std::string& name) {
    const ToneParameters tone = selectedPreset().tone;
    const std::string presetName = enteredName(name);
    if (presetName.empty() || !canCreateSound()) return std::nullopt;
    std::string id = freshPresetID();
    appendPreset(TonePreset{id, presetName, tone, false});
    setSelectedPresetID(id);
    save();
    return id;
}

bool ToneEqualizerStore::renameSound(const std::string& id, const std::string& name) {
    const std::string presetName = enteredName(name);
    if (presetName.empty()) return false;
    auto index = presetIndex(id);
    if (!index || presets_[*index].isBuiltIn()) return false;
    update(id, presetName, std::nullopt);
    return true;
}

void ToneEqualizerStore::update(const std::string& id, const std::optional<std::string>& name,
                                const std::optional<ToneParameters>& tone) {
    if (id == TonePreset::defaultID) return;
    auto index = presetIndex(id);
    if (!index) return;
    std::vector<TonePreset> presets = presets_;
    TonePreset& preset = presets[*index];
    if (name) {
        preset.name = text::leadingCharacters(*name, maximumNameLength);
        preset.localizedName = false;
    }
    if (tone) preset.tone = storedTone(tone->limited(rangeLimit()));
    setPresets(std::move(presets));
    save();
}

void ToneEqualizerStore::selectPreset(const std::string& id) {
    auto option = soundOption(id);
    if (!option) return;
    if (!presetIndex(id)) appendPreset(std::move(*option));
    setSelectedPresetID(id);
    save();
}

void ToneEqualizerStore::editGlobalTone(const ToneParameters& tone) {
    if (selectedPreset().isBuiltIn()) {
        // The built-in preset itself never changes: the edit goes to a new unnamed user preset.
        if (!canCreateSound()) return;
        std::string id = presetIndex(std::string(TonePreset::customID)) ? freshPresetID() : std::string(TonePreset::customID);
        appendPreset(TonePreset{id, unnamedPresetName, ToneParameters::flat(), true});
        setSelectedPresetID(id);
    }
    update(selectedPresetID_, std::nullopt, tone);
}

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
    std::optional<std::string> target = editableApplicationPreset(bundleID);
    if (!target) {
        if (!canCreateSound()) return false;
        target = freshPresetID();
        appendPreset(TonePreset{*target, unnamedPresetName, ToneParameters::flat(), true});
        std::map<std::string, std::string> assignments = assignments_;
        assignments[bundleID] = *target;
        setAssignments(std::move(assignments));
        setApplicationOverridesEnabled(true);
    }
    update(*target, std::nullopt, tone);
    return true;
}

void ToneEqualizerStore::assign(const std::optional<std::string>& id, const std::string& bundleID) {
    std::map<std::string, std::string> assignments = assignments_;
    if (id) {
        auto option = soundOption(*id);
        if (!option) return;
        if (!presetIndex(*id)) appendPreset(std::move(*option));
        assignments[bundleID] = *id;
    } else {
        assignments.erase(bundleID);
    }
    setAssignments(std::move(assignments));
    save();
}

void ToneEqualizerStore::remove(const std::string& id) {
    auto index = presetIndex(id);
    if (!index || presets_[*index].isBuiltIn()) return;
    if (selectedPresetID_ == id) setSelectedPresetID(std::string(TonePreset::defaultID));
    std::vector<TonePreset> presets = presets_;
    std::erase_if(presets, [&](const TonePreset& preset) { return preset.id == id; });
    setPresets(std::move(presets));
    std::map<std::string, std::string> assignments = assignments_;
    std::erase_if(assignments, [&](const auto& entry) { return entry.second == id; });
    setAssignments(std::move(assignments));
    save();
}

void ToneEqualizerStore::migrateAssignments(const std::map<std::string, std::string>& aliases) {
    std::map<std::string, std::string> assignments = assignments_;
    bool changed = false;
    // The map iterates its grouped identifiers in ascending order: the first one assigned wins.
    for (const auto& [grouped, owner] : aliases) {
        auto entry = assignments.find(grouped);
        if (entry == assignments.end()) continue;
        std::string preset = std::move(entry->second);
        assignments.erase(entry);
        assignments.try_emplace(owner, std::move(preset));
        changed = true;
    }
    if (!changed) return;
    setAssignments(std::move(assignments));
    save();
}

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

void ToneEqualizerStore::appendPreset(TonePreset preset) {
    std::vector<TonePreset> presets = presets_;
    presets.push_back(std::move(preset));
    setPresets(std::move(presets));
}

std::string ToneEqualizerStore::freshPresetID() const {
    std::string id;
    do {
        id = uuid::makeV4();
    } while (id == TonePreset::customID || presetIndex(id));
    return id;
}

}  // namespace tessaly
