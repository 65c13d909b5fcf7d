#include "settings/panes/ApplicationsPane.h"

#include "controller/AudioDeviceController.h"
#include "panel/DemonstrationMode.h"
#include "settings/ControllerSettingsTabsAudio.h"
#include "settings/applications/ApplicationsSettingsPage.h"
#include "settings/panes/PlaceholderPane.h"

namespace tessaly {

QWidget* applicationsPane(const SettingsPaneContext& context, QWidget* parent) {
    AudioDeviceController* controller = context.services.controller;
    if (!controller) return placeholderPane(context, SettingsPane::applications, "square.grid.2x2", parent);
    const SettingsPaneServices& services = context.services;
    ApplicationsDemonstration demonstration;
    demonstration.model = services.demonstration;
    demonstration.isOn = [&services] { return DemonstrationMode::isOn(services.bundleIdentifier, services.defaults); };
    auto* audio = new ControllerApplicationsSettingsAudio(*controller);
    auto* page = new ApplicationsSettingsPage(
        *audio, controller->applications(), controller->routes(), controller->equalizers(), std::move(demonstration),
        ApplicationsPageState{context.state.applicationSearch, context.state.scrollToApplicationToneList},
        services.scheduler, context.kit, parent);
    audio->setParent(page);
    return page;
}

}  // namespace tessaly
