#pragma once

#include "equalizer/editor/EqualizerPresetChoices.h"
#include "equalizer/editor/LiveEqualizerEditorState.h"
#include "equalizer/controls/EqualizerSpectrum.h"
#include "model/tone/TonePreset.h"
#include "panel/PanelServices.h"

#include <QObject>
#include <QPointer>

#include <array>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class DeviceMemoryReadings;
class EqualizerEditorAudio;
class EqualizerStoreControls;
class EqualizerSpectrumSource;
class OutputStateReadings;
class Scheduler;
class ToneEqualizerStore;

// What an equaliser editor reads besides its arguments.
struct EqualizerEditorSources {
    EqualizerEditorAudio& audio;
    // The global equaliser and each output's own.
    EqualizerStoreControls& equalizers;
    // The live spectrum and the mixing rate of the running bridge.
    EqualizerSpectrumSource& spectrum;
    // Whether each output keeps its own audio settings, its equaliser among them.
    const DeviceMemoryReadings& memory;
    // The listed outputs, the current output and whether the controls act on it.
    const OutputStateReadings& outputs;
    Scheduler& scheduler;
    // Opens the preset-name dialog (renaming a preset); absent where none can open.
    std::function<void(PresetNameRequest)> presentPresetName{};
};

// Which sections of the editor show and which are disabled, in the editor's order. "Disabled"
// is what the user meets: a section inside a disabled one is disabled too.
struct EqualizerEditorSections {
    struct Section {
        bool shown = false;
        bool disabled = false;
        friend bool operator==(const Section&, const Section&) = default;
    };
    // The whole editor: disabled for a routed output whose equaliser cannot act now.
    bool editorDisabled = false;
    Section outputLabel;
    Section header;
    Section presetRow;           // "当前全局方案" and the preset controls (full layout)
    Section card;                // the preset actions, the band controls and the limit caption
    Section presetActions;       // full layout
    Section bandControls;
    Section presetLimitCaption;  // "方案数量已达上限…"
    Section optionRows;          // full layout
    Section unsupportedNotice;   // "当前输出设备暂不支持均衡器。"
    friend bool operator==(const EqualizerEditorSections&, const EqualizerEditorSections&) = default;
};

// The equaliser editor's state apart from its widget: the arguments its host gave, the view state
// that lives as long as the editor keeps its identity (naming, the hovered band, the analysis
// consumer, the spectrum levels), the store it edits, the four values every section derives
// (`supportsProcessing`, `sampleRate`, `selected`, `canEditTone`), which sections show, the
// option rows' operations and the live spectrum.
//
// The spectrum runs while the band block is on screen (the editor is visible and its store on)
// and the host wants the analysis; it ends, withdrawing the editor's consumer and clearing the
// levels, when the block leaves the screen, when `isAnalysisActive` changes (and starts anew when
// it became true), and when the editor goes (a new identity makes a new editor).
//
// It reads the state its arguments name (the demonstration's), else the live controller's.
// Derived values are computed afresh on every read. `changed()` follows the controller's, the
// given state's and the edited store's announcements. Main thread only.
class EqualizerEditor : public QObject {
    Q_OBJECT

public:
    EqualizerEditor(EqualizerEditorSources sources, ToneEqualizerViewArguments arguments, QObject* parent = nullptr);
    ~EqualizerEditor() override;

    const ToneEqualizerViewArguments& arguments() const { return arguments_; }
    // The scheduler of the editor's timed work; its views step their motion on it too.
    Scheduler& scheduler() const { return sources_.scheduler; }
    // New arguments of the same identity: the view state stays; the spectrum follows
    // `isAnalysisActive`. (A host gives a new identity to a new editor, not to this one.)
    void update(ToneEqualizerViewArguments arguments);

    // --- The store and the caption of the view that frames the editor
    // The state's store for the routed output (its own while settings memory is on, else the
    // global one), else the global store.
    ToneEqualizerStore& store();
    // An output's equaliser while settings memory is off: edits reach every device.
    bool showsMemoryCaption() const;

    // --- Derived values
    bool supportsProcessing() const;
    double sampleRate() const;
    TonePreset selected();
    bool canEditTone();
    EqualizerEditorSections sections();

    // --- View state
    bool isNaming() const { return isNaming_; }
    void setNaming(bool naming);
    const std::optional<int>& hoveredGainIndex() const { return hoveredGainIndex_; }
    void setHoveredGainIndex(std::optional<int> index);
    const std::string& soundName() const { return soundName_; }
    void setSoundName(std::string name);
    const std::optional<std::string>& renamingID() const { return renamingID_; }
    void setRenamingID(std::optional<std::string> id);
    bool nameFocused() const { return nameFocused_; }
    void setNameFocused(bool focused);
    const std::string& analysisConsumer() const { return analysisConsumer_; }
    const SpectrumLevels& spectrumLevels() const { return spectrumLevels_; }

    // --- Preset menu, inline naming and preset actions. Naming and renaming are two modes of
    // one name field: at most one is on; starting either clears the other.
    // The preset menu's selection: the shown preset's id.
    std::optional<std::string> presetMenuSelection();
    // Choosing in the preset menu (none is ignored): stores an open rename, then selects the preset
    // globally or assigns it to the application (turning per-application presets on) and closes
    // the name field. Recorded when the choice differs from the shown one.
    void choosePreset(const std::optional<std::string>& id);
    // The menu's presets, built-in first, then a divider and the user presets when there are some.
    std::vector<PresetChoice> presetMenuChoices();
    // "新建方案…": offered in the full layout, and in the compact one where the host creates presets.
    bool offersCreatePreset() const;
    // Full layout: stores an open rename and opens an empty name field; compact: `onCreatePreset`.
    void createPreset();
    // The compact rename button: offered for a user preset; opens the preset-name dialog.
    bool offersRenameButton();
    void renameInDialog();
    // The full layout's name button: opens the name field over the store's selected user preset.
    void startRenaming();
    // The name field's text, recorded as an edit when it changes.
    void editSoundName(const std::string& name);
    // Loss of focus or the field leaving the screen stores an open rename.
    void nameFieldFocusChanged(bool focused);
    void nameFieldRemoved();
    // "取消": closes the field, storing nothing.
    void cancelNaming();
    // Ends an inline rename and stores the typed name (the store trims, cuts and may refuse it).
    void commitRename();
    // "完成" and Return: stores a rename, or creates the named preset and closes the field; a blank
    // name or the preset limit keeps the field open.
    void completeNaming();
    bool canCompleteNaming();
    // The name area of the preset actions shows the field (else a name button or the plain name).
    bool showsNameEditor();
    bool canDeleteSelectedPreset();
    void deleteSelectedPreset();
    bool canResetSelectedPreset();
    void resetSelectedPreset();

    // --- Band controls
    // 24 in the extended range, else 12; read anew at every use.
    double bandLimit();
    // The shown preset's response at the graphic frequencies, within +-bandLimit().
    std::array<double, ToneParameters::graphicBandCount> bandGains();
    // A slider's drag: band `index` to `gain` dB, stored through the store.
    void setBandGain(int index, double gain);
    // A step button or an assistive adjustment: 0.1 dB up (+1) or down (-1) on the 0.1 dB grid.
    void stepBand(int index, int direction);
    // The pointer entered or left band `index`'s step row. A leave clears only the band it names,
    // so an enter of the next band that came first stays.
    void bandRowHovered(int index, bool inside);

    // --- Target menu
    // Chooses a target by bundle identifier (none: global): calls `onSelectApplication` with the
    // listed application, or with none; a choice no longer listed calls nothing. Recorded when the
    // choice differs from the shown target.
    void chooseTarget(const std::optional<std::string>& bundleID);
    // The header's close button: recorded, then `onClose`.
    void close();
    // The full header's switch: stores `enabled`; recorded when it changes.
    void setEqualizerEnabled(bool enabled);

    // --- Spectrum
    // The editor came on screen or left it (its widget shown or hidden).
    void setVisible(bool visible);
    bool isObservingSpectrum() const { return observation_ != nullptr; }

    // --- Option rows (full layout)
    // Per-application presets on or off; recorded when the value differs from the shown one.
    void setApplicationOverridesEnabled(bool enabled);
    // Widening always succeeds; narrowing that the store refuses (presets beyond ±12 dB) asks the
    // host through `onRequestStandardRange`. Recorded whenever the value differs from the shown one.
    void setExtendedRangeEnabled(bool enabled);
    // "前往配置": recorded, then the host's `onConfigureApplications`.
    void configureApplications();

Q_SIGNALS:
    // The arguments, a source, the edited store or the view state changed: read again.
    void changed();
    void spectrumLevelsChanged();

private:
    // The state the arguments name, else the live one.
    EqualizerEditorState& state() const;
    void followState();
    void followStore();
    void followSpectrum();
    void publishLevels(const SpectrumLevels& levels);

    EqualizerEditorSources sources_;
    ToneEqualizerViewArguments arguments_;
    mutable LiveEqualizerEditorState live_;
    QPointer<EqualizerEditorState> followedState_;
    QMetaObject::Connection followedStateConnection_;

    bool isNaming_ = false;
    std::optional<int> hoveredGainIndex_;
    std::string soundName_;
    std::optional<std::string> renamingID_;
    bool nameFocused_ = false;
    const std::string analysisConsumer_;
    SpectrumLevels spectrumLevels_{};

    bool visible_ = false;
    bool observedAnalysisActive_ = false;
    QPointer<ToneEqualizerStore> followedStore_;
    QMetaObject::Connection followedStoreConnection_;
    std::unique_ptr<SpectrumObservation> observation_;
};

}  // namespace tessaly
