#include "settings/panes/SoundPane.h"

#include "settings/panes/PlaceholderPane.h"

namespace tessaly {

QWidget* soundPane(const SettingsPaneContext& context, QWidget* parent) {
    return placeholderPane(context, SettingsPane::sound, "slider.horizontal.3", parent);
}

}  // namespace tessaly
