#pragma once

#include "equalizer/editor/EqualizerEditor.h"

#include <QWidget>

#include <memory>

class QLabel;

namespace tessaly {

class EqualizerEditorParts;
class EqualizerOptionRows;

// The editor's widget: draws what EqualizerEditor decides, in its order, and hands the user's
// gestures to it. The header, preset controls, preset actions and band controls come from
// `parts` and sit in their slots; the view shows, hides and disables the slots as the editor's
// sections say, on every change it announces. Its own showing and hiding tell the editor whether
// it is on screen (the spectrum runs only then). Main thread.
class EqualizerEditorView final : public QWidget {
    Q_OBJECT

public:
    EqualizerEditorView(EqualizerEditor& editor, EqualizerEditorParts& parts, QWidget* parent = nullptr);

    EqualizerEditor& editor() { return editor_; }
    // The slots, for tests and renders.
    QWidget* headerSlot() const { return header_; }
    QWidget* presetRow() const { return presetRow_; }
    QWidget* card() const { return card_; }
    QWidget* presetActionsSlot() const { return presetActions_; }
    QWidget* bandControlsSlot() const { return bandControls_; }
    QWidget* presetLimitCaption() const { return limitCaption_; }
    EqualizerOptionRows* optionRows() const { return optionRows_; }
    QWidget* unsupportedNotice() const { return unsupported_; }
    QWidget* outputLabel() const { return outputLabel_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();

    EqualizerEditor& editor_;
    QWidget* outputLabel_ = nullptr;
    QWidget* header_ = nullptr;
    QWidget* presetRow_ = nullptr;
    QWidget* card_ = nullptr;
    QWidget* presetActions_ = nullptr;
    QWidget* bandControls_ = nullptr;
    QWidget* limitCaption_ = nullptr;
    EqualizerOptionRows* optionRows_ = nullptr;
    QWidget* unsupported_ = nullptr;
};

// The equaliser editor as a host embeds it: the quick panel's inline equaliser and overflow window
// (compact) and the settings window's Sound tab (full). It shows the device-memory caption above
// the editor when edits of an output's equaliser reach every device, pads the editor (12 compact,
// 16 full) and lays the card surface behind it in the full layout.
//
// The editor's view state lives while the arguments keep their identity: new arguments of the same
// identity update it, another identity replaces the editor (ending its spectrum). Main thread.
class ToneEqualizerView final : public QWidget {
    Q_OBJECT

public:
    ToneEqualizerView(EqualizerEditorSources sources, EqualizerEditorParts& parts, ToneEqualizerViewArguments arguments,
                      QWidget* parent = nullptr);
    ~ToneEqualizerView() override;

    void setArguments(ToneEqualizerViewArguments arguments);

    EqualizerEditor& editor() { return *editor_; }
    EqualizerEditorView* editorView() const { return editorView_; }
    QLabel* memoryCaption() const { return caption_; }

private:
    void build(ToneEqualizerViewArguments arguments);
    void refreshCaption();

    EqualizerEditorSources sources_;
    EqualizerEditorParts& parts_;
    QLabel* caption_;
    QWidget* frame_ = nullptr;
    std::unique_ptr<EqualizerEditor> editor_;
    EqualizerEditorView* editorView_ = nullptr;
};

}  // namespace tessaly
