/*
 * Chooses what fills the Sound tab: the real page when the context carries audio components,
 * otherwise a placeholder card. The host callbacks turn requests made on the page into changes of
 * the settings view state.
 */
#include "settings/panes/SoundPane.h"

#include "settings/panes/PlaceholderPane.h"
#include "settings/sound/SoundSettingsPage.h"

namespace tessaly {

QWidget* soundPane(const SettingsPaneContext& context, QWidget* parent) {
    const SettingsAudioComponents* audio = context.services.audio;
    if (!audio) return placeholderPane(context, SettingsPane::sound, "slider.horizontal.3", parent);
    SettingsViewState& state = context.state;
    SoundSettingsHost host;
    host.requestStandardEqualizerRange = [&state] { state.requestStandardEqualizerRange(); };
    // The callbacks hold the view state by reference and may run at any click, so the state has to
    // outlive the page.
    host.configureApplications = [&state] {
        // Selecting the tab replaces this one; the root deletes it once this click has returned.
        SoundSettingsPage::handOff([&state] { state.applicationSearch.clear(); },
                                   [&state] { state.scrollToApplicationToneList = true; },
                                   [&state] { state.selectPane(SettingsPane::applications); });
    };
    return new SoundSettingsPage(audio->outputs, audio->soundOptions, context.services.equalizerEditor, context.kit,
                                 std::move(host), parent);
}

}  // namespace tessaly
