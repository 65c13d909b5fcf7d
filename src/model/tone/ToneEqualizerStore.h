#pragma once

#include "model/tone/ToneEqualizerConfiguration.h"

#include <QObject>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class SettingsStore;

// One equaliser state of the user: on or off, the presets, the globally selected preset, each
// application's preset, whether those assignments apply, and whether band gains may reach 24 dB.
// The controller owns the global store (backed by the settings store) and, per output device with
// its own equaliser, an in-memory store; editors and panels observe a store through its signals
// and call its operations; the controller resolves tones here and hands copies to the engine.
//
// Main thread only. Every operation acts, then tells: it changes the state, stores it (the global
// store), and only then emits the signal of each published value that really changed, followed by
// `configurationChanged` (the owner hands the new tones to the engine there). An operation that
// refuses changes, stores and tells nothing.
class ToneEqualizerStore : public QObject {
    Q_OBJECT

public:
    // Larger stored values are not decoded.
    static constexpr std::size_t maximumStoredBytes = 1'000'000;
    // Presets other than the custom placeholder must be fewer than this before one is added.
    static constexpr std::size_t presetLimit = 33;
    // Names are cut (not refused) to this many user-perceived characters.
    static constexpr std::size_t maximumNameLength = 64;
    // The names the store itself gives; source texts shown translated.
    static constexpr const char* defaultPresetName = "默认";
    static constexpr const char* unnamedPresetName = "未命名方案";

    // The global store: loads the configuration stored under keys::toneEqualizerConfiguration (nothing is stored, nobody told).
    explicit ToneEqualizerStore(SettingsStore& defaults, QObject* parent = nullptr);
    // A per-output store without persistence, holding `configuration` normalised.
    explicit ToneEqualizerStore(const ToneEqualizerConfiguration& configuration, QObject* parent = nullptr);

    // Published state.
    const std::string& selectedPresetID() const { return selectedPresetID_; }
    bool enabled() const { return enabled_; }
    const std::vector<TonePreset>& presets() const { return presets_; }
    const std::map<std::string, std::string>& assignments() const { return assignments_; }
    bool applicationOverridesEnabled() const { return applicationOverridesEnabled_; }
    bool extendedRangeEnabled() const { return extendedRangeEnabled_; }

    // Each stores a new value and tells; the current value again does nothing.
    void setSelectedPresetID(const std::string& id);
    void setEnabled(bool enabled);
    void setPresets(std::vector<TonePreset> presets);
    void setAssignments(std::map<std::string, std::string> assignments);
    void setApplicationOverridesEnabled(bool enabled);

    // Reads the stored configuration (after a configuration import rewrote it) and tells. A
    // missing, oversized or undecodable value loads the built-in configuration and stays stored
    // until the next operation stores the state. Does nothing for an in-memory store.
    void reload();

    // Takes over a whole configuration (normalised), stores it (the global store) and tells.
    void apply(const ToneEqualizerConfiguration& configuration);

    ToneEqualizerConfiguration snapshot() const;
    // The preset shown as selected; a flat default preset when the selection names none.
    TonePreset selectedPreset() const;
    // The presets offered in pickers: the built-in presets (their stored tones when stored), then
    // the user's presets in stored order.
    std::vector<TonePreset> soundOptions() const;

    // The assigned preset's tone, unlimited; flat when off, unassigned or the preset is missing.
    ToneParameters tone(const std::string& bundleID) const;
    // The tone the engine applies to one application, within the range limit.
    ToneParameters effectiveTone(const std::string& bundleID) const;
    // The tone the engine applies to the whole output, within the range limit.
    ToneParameters globalTone() const;

    // 24 dB while the extended range is on, else 12 dB.
    double rangeLimit() const;
    // Switching off while presets exceed 12 dB is refused (false, nothing changes) unless
    // `confirmed`; confirmed, every preset is clamped to 12 dB. Saves whenever it acts.
    bool setExtendedRangeEnabled(bool enabled, bool confirmed);
    // The stored presets with any band (enabled or not) beyond 12 dB either way.
    std::vector<TonePreset> presetsExceedingStandardRange() const;

    // Preset editing.
    bool canCreateSound() const;
    // A new user preset named `name` (trimmed, cut to 64 characters) with the selected preset's
    // tone, selected; nullopt for an empty name or at the limit.
    std::optional<std::string> createSound(const std::string& name);
    // Renames a user preset (trimmed, cut); false for an empty name, an unknown or built-in preset.
    bool renameSound(const std::string& id, const std::string& name);
    // Sets a stored preset's name (cut, not trimmed; no longer localised) and/or tone (limited,
    // preamp 0, headroom on, not bypassed). Refuses only the default preset and unknown ids.
    void update(const std::string& id, const std::optional<std::string>& name,
                const std::optional<ToneParameters>& tone);
    // Makes a preset of `soundOptions()` the global selection, storing a missing built-in one.
    void selectPreset(const std::string& id);
    // Stores an edited global tone; a built-in selection is first replaced by a new unnamed user
    // preset (dropped at the preset limit).
    void editGlobalTone(const ToneParameters& tone);
    bool canEditApplicationTone(const std::string& bundleID) const;
    // The user preset that edits of an application's tone change, if any.
    std::optional<std::string> editableApplicationPreset(const std::string& bundleID) const;
    // Stores an edited tone for one application, creating and assigning an unnamed preset (and
    // turning overrides on) when its tone comes from a built-in preset. False when off or at the limit.
    bool editApplicationTone(const ToneParameters& tone, const std::string& bundleID);
    // Sets (a preset of `soundOptions()`) or clears an application's preset; overrides stay as they are.
    void assign(const std::optional<std::string>& id, const std::string& bundleID);
    // Deletes a user preset and every assignment to it; the default preset takes over a selection.
    void remove(const std::string& id);
    // Moves assignments of grouped bundle identifiers (keys) to their owners (values); an owner's
    // own assignment wins, then the grouped identifier that sorts first.
    void migrateAssignments(const std::map<std::string, std::string>& aliases);

Q_SIGNALS:
    // After every operation that acted, once the state is stored and each value's own signal went.
    void configurationChanged();
    void selectedPresetIDChanged(const std::string& id);
    void enabledChanged(bool enabled);
    void presetsChanged();
    void assignmentsChanged();
    void applicationOverridesEnabledChanged(bool enabled);
    void extendedRangeEnabledChanged(bool enabled);

private:
    // Replaces the state by the configuration's normalised form: nothing stored, nobody told
    // (loading, and reload before it tells).
    void assign(const ToneEqualizerConfiguration& configuration);
    ToneEqualizerConfiguration storedConfiguration() const;
    // Stores the state, then tells what changed since `before`.
    void commit(const ToneEqualizerConfiguration& before);
    void announce(const ToneEqualizerConfiguration& before);
    void persist();
    void updatePreset(std::size_t index, const std::optional<std::string>& name,
                      const std::optional<ToneParameters>& tone);
    std::optional<std::size_t> presetIndex(const std::string& id) const;
    std::optional<TonePreset> soundOption(const std::string& id) const;
    // A random id that no stored preset has and that is not the custom placeholder.
    std::string freshPresetID() const;

    std::string selectedPresetID_ = std::string(TonePreset::defaultID);
    bool enabled_ = false;
    std::vector<TonePreset> presets_;
    std::map<std::string, std::string> assignments_;
    bool applicationOverridesEnabled_ = false;
    bool extendedRangeEnabled_ = false;
    SettingsStore* defaults_ = nullptr;
};

}  // namespace tessaly
