#include "settings/panes/DiagnosticsPane.h"

#include "settings/panes/PlaceholderPane.h"

namespace tessaly {

QWidget* diagnosticsPane(const SettingsPaneContext& context, QWidget* parent) {
    return placeholderPane(context, SettingsPane::diagnostics, "stethoscope", parent);
}

}  // namespace tessaly
