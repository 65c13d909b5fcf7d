/*
 * Builds and updates the equaliser views for the panel, and routes their requests for a preset
 * name to one shared dialog controller.
 */
#include "equalizer/editor/EqualizerEditorHost.h"

#include "equalizer/editor/EqualizerPresetNameWindowController.h"
#include "equalizer/controls/ToneEqualizerView.h"

namespace tessaly {

EqualizerEditorHost::EqualizerEditorHost(EqualizerEditorSources sources, EqualizerEditorParts& parts,
                                         EqualizerPresetNameWindowController& names)
    : sources_(std::move(sources)), parts_(parts), names_(names) {
    if (!sources_.presentPresetName) {
        // Fills in only a missing callback, so one given by the caller wins. It captures this
        // host, which must outlive every use of it.
        sources_.presentPresetName = [this](PresetNameRequest request) { presentPresetName(std::move(request)); };
    }
}

void EqualizerEditorHost::presentPresetName(PresetNameRequest request) { names_.present(std::move(request)); }

QWidget* EqualizerEditorHost::makeToneEqualizerView(const ToneEqualizerViewArguments& arguments, QWidget* parent) {
    return new ToneEqualizerView(sources_, parts_, arguments, parent);
}

bool EqualizerEditorHost::updateToneEqualizerView(QWidget* view, const ToneEqualizerViewArguments& arguments) {
    auto* equalizer = qobject_cast<ToneEqualizerView*>(view);
    // A null view or one of another class is left alone, and false tells the caller so.
    if (!equalizer) return false;
    equalizer->setArguments(arguments);
    return true;
}

}  // namespace tessaly
