#include "settings/panes/DiagnosticsPane.h"

#include "controller/AudioDeviceController.h"
#include "settings/devices/ControllerSettingsDeviceAudio.h"
#include "settings/devices/DiagnosticsPane.h"
#include "settings/panes/PlaceholderPane.h"

namespace tessaly {

QWidget* diagnosticsPane(const SettingsPaneContext& context, QWidget* parent) {
    AudioDeviceController* controller = context.services.controller;
    if (!controller) return placeholderPane(context, SettingsPane::diagnostics, "stethoscope", parent);
    auto* audio = new ControllerSettingsDeviceAudio(*controller, context.services.scheduler);
    auto* pane = new DiagnosticsPane(context.kit, *audio, controller->outputState(), controller->deviceMemoryActions(),
                                     controller->diagnosticsReport(), parent);
    audio->setParent(pane);
    return pane;
}

}  // namespace tessaly
