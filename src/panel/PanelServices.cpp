/*
 * Supplies an empty widget, owned by `parent`, in the equaliser editor's place.
 */
#include "panel/PanelServices.h"

#include <QWidget>

namespace tessaly {

QWidget* InertEqualizerEditorServices::makeToneEqualizerView(const ToneEqualizerViewArguments&, QWidget* parent) {
    return new QWidget(parent);
}

}  // namespace tessaly
