#include "settings/panes/GeneralPane.h"

#include "settings/panes/PlaceholderPane.h"

namespace tessaly {

QWidget* generalPane(const SettingsPaneContext& context, QWidget* parent) {
    return placeholderPane(context, SettingsPane::general, "gearshape", parent);
}

}  // namespace tessaly
