#pragma once

#include "equalizer/EqualizerSpectrum.h"
#include "model/tone/TonePreset.h"
#include "panel/PanelServices.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessaly {

class DemoAudioSource;
class EqualizerEditorAudio;
class Scheduler;
class ToneEqualizerStore;

// What an equaliser editor reads besides its arguments.
struct EqualizerEditorSources {
    EqualizerEditorAudio& audio;
    Scheduler& scheduler;
    // The demonstration model; null where no host shows it (the settings window).
    DemoAudioSource* demo = nullptr;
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
// Derived values are computed afresh on every read. `changed()` follows the controller's, the
// demonstration model's and the edited store's announcements. Main thread only.
class EqualizerEditor : public QObject {
    Q_OBJECT

public:
    static constexpr double fallbackSampleRate = 48000;

    EqualizerEditor(EqualizerEditorSources sources, ToneEqualizerViewArguments arguments, QObject* parent = nullptr);
    ~EqualizerEditor() override;

    const ToneEqualizerViewArguments& arguments() const { return arguments_; }
    // New arguments of the same identity: the view state stays; the spectrum follows
    // `isAnalysisActive`. (A host gives a new identity to a new editor, not to this one.)
    void update(ToneEqualizerViewArguments arguments);

    // --- The store and the caption of the view that frames the editor
    // Demonstration mode: the store the host passed; a routed output: the controller's store for
    // it (its own while settings memory is on, else the global one); else the global store.
    ToneEqualizerStore& store();
    // An output's equaliser while settings memory is off (the demonstration model's switch in
    // demonstration mode): edits reach every device.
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
    void followStore();
    void followSpectrum();
    void publishLevels(const SpectrumLevels& levels);

    EqualizerEditorSources sources_;
    ToneEqualizerViewArguments arguments_;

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
