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

// Stand-ins until those members exist: the header's title, the selected preset's name, no preset
// actions, and the ten band frequencies with the live spectrum behind them.
class PlaceholderEditorParts final : public EqualizerEditorParts {
public:
    QWidget* makeHeader(EqualizerEditor& editor, QWidget* parent) override;
    QWidget* makePresetControls(EqualizerEditor& editor, QWidget* parent) override;
    QWidget* makePresetActions(EqualizerEditor& editor, QWidget* parent) override;
    QWidget* makeGraphicControls(EqualizerEditor& editor, QWidget* parent) override;
};

}  // namespace tessaly
