#include "settings/panes/KeysPane.h"

#include "settings/panes/PlaceholderPane.h"

namespace tessaly {

QWidget* shortcutsPane(const SettingsPaneContext& context, QWidget* parent) {
    return placeholderPane(context, SettingsPane::shortcuts, "keyboard", parent);
}

}  // namespace tessaly
