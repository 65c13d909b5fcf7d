#include "settings/panes/SoundPane.h"

#include "controller/AudioDeviceController.h"
#include "settings/ControllerSettingsTabsAudio.h"
#include "settings/panes/PlaceholderPane.h"
#include "settings/sound/SoundSettingsPage.h"

namespace tessaly {

QWidget* soundPane(const SettingsPaneContext& context, QWidget* parent) {
    AudioDeviceController* controller = context.services.controller;
    if (!controller) return placeholderPane(context, SettingsPane::sound, "slider.horizontal.3", parent);
    SettingsViewState& state = context.state;
    SoundSettingsHost host;
    host.requestStandardEqualizerRange = [&state] { state.requestStandardEqualizerRange(); };
    host.configureApplications = [&state] {
        // Selecting the tab replaces this one; the root deletes it once this click has returned.
        SoundSettingsPage::handOff([&state] { state.applicationSearch.clear(); },
                                   [&state] { state.scrollToApplicationToneList = true; },
                                   [&state] { state.selectPane(SettingsPane::applications); });
    };
    auto* audio = new ControllerSoundSettingsAudio(*controller);
    auto* page = new SoundSettingsPage(*audio, controller->soundOptions(), context.services.equalizerEditor, context.kit, std::move(host), parent);
    audio->setParent(page);
    return page;
}

}  // namespace tessaly
