#pragma once

#include "equalizer/editor/EqualizerEditor.h"
#include "panel/PanelServices.h"

namespace tessaly {

class EqualizerEditorParts;
class EqualizerPresetNameWindowController;

// The equaliser editor and the preset-name dialog as the quick panel reaches them: the app makes
// one at start-up and hands it to the panel. Main thread.
class EqualizerEditorHost final : public EqualizerEditorServices {
public:
    EqualizerEditorHost(EqualizerEditorSources sources, EqualizerEditorParts& parts,
                        EqualizerPresetNameWindowController& names);

    void presentPresetName(PresetNameRequest request) override;
    // A ToneEqualizerView.
    QWidget* makeToneEqualizerView(const ToneEqualizerViewArguments& arguments, QWidget* parent) override;
    bool updateToneEqualizerView(QWidget* view, const ToneEqualizerViewArguments& arguments) override;

private:
    EqualizerEditorSources sources_;
    EqualizerEditorParts& parts_;
    EqualizerPresetNameWindowController& names_;
};

}  // namespace tessaly
