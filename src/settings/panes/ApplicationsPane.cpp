#include "settings/panes/ApplicationsPane.h"

#include "settings/panes/PlaceholderPane.h"

namespace tessaly {

QWidget* applicationsPane(const SettingsPaneContext& context, QWidget* parent) {
    return placeholderPane(context, SettingsPane::applications, "square.grid.2x2", parent);
}

}  // namespace tessaly
