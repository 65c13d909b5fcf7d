/*
 * Builds the Applications page from the window's audio components, or a placeholder page when
 * there are none.
 */
#include "settings/panes/ApplicationsPane.h"

#include "panel/DemonstrationMode.h"
#include "settings/applications/ApplicationsSettingsPage.h"
#include "settings/panes/PlaceholderPane.h"

namespace tessaly {

QWidget* applicationsPane(const SettingsPaneContext& context, QWidget* parent) {
    const SettingsAudioComponents* audio = context.services.audio;
    if (!audio) return placeholderPane(context, SettingsPane::applications, "square.grid.2x2", parent);
    const SettingsPaneServices& services = context.services;
    ApplicationsDemonstration demonstration;
    demonstration.model = services.demonstration;
    // Asks for the mode at each call instead of fixing it when the page is built. The services are
    // captured by reference, so they have to outlive the page.
    demonstration.isOn = [&services] { return DemonstrationMode::isOn(services.bundleIdentifier, services.defaults); };
    return new ApplicationsSettingsPage(
        audio->outputs, audio->applications, audio->routes, audio->equalizers, std::move(demonstration),
        ApplicationsPageState{context.state.applicationSearch, context.state.scrollToApplicationToneList},
        services.scheduler, context.kit, parent);
}

}  // namespace tessaly
