#include "settings/panes/DevicesPane.h"

#include "settings/panes/PlaceholderPane.h"

namespace tessaly {

QWidget* devicesPane(const SettingsPaneContext& context, QWidget* parent) {
    return placeholderPane(context, SettingsPane::devices, "speaker.wave.2", parent);
}

}  // namespace tessaly
