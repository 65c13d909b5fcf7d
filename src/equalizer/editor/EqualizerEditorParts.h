#pragma once

class QWidget;

namespace tessaly {

class EqualizerEditor;

// The members of the editor that draw and edit the presets and the bands: the header (title,
// switch or close button, target menu), the preset controls, the preset actions and the band
// controls. Each is made for one editor, reads its state and writes through it; the editor's view
// puts each into its slot and shows, hides and disables the slots. Main thread.
class EqualizerEditorParts {
public:
    virtual ~EqualizerEditorParts() = default;
    virtual QWidget* makeHeader(EqualizerEditor& editor, QWidget* parent) = 0;
    virtual QWidget* makePresetControls(EqualizerEditor& editor, QWidget* parent) = 0;
    virtual QWidget* makePresetActions(EqualizerEditor& editor, QWidget* parent) = 0;
    virtual QWidget* makeGraphicControls(EqualizerEditor& editor, QWidget* parent) = 0;
};

}  // namespace tessaly
