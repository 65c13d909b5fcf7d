/*
 * Builds the Devices page from the window's audio components, or a placeholder page when there are
 * none. The page's cards hear of audio changes through one CoalescedDeviceAudio, made here for
 * this page. The page also follows the window's visibility for as long as it exists.
 */
#include "settings/panes/DevicesPane.h"

#include "controller/components/outputs/PublishedOutputState.h"
#include "settings/devices/DevicesPane.h"
#include "settings/devices/SettingsDeviceAudio.h"
#include "settings/panes/PlaceholderPane.h"

namespace tessaly {

QWidget* devicesPane(const SettingsPaneContext& context, QWidget* parent) {
    const SettingsAudioComponents* audio = context.services.audio;
    if (!audio) return placeholderPane(context, SettingsPane::devices, "speaker.wave.2", parent);
    // Made first and without a parent, because the pane takes it by reference and does not exist
    // yet.
    auto* changes = new CoalescedDeviceAudio(context.services.scheduler, audio->followChanges);
    SettingsViewState& state = context.state;
    auto* pane = new DevicesPane({context.kit, *changes, audio->outputs, audio->deviceMemory, audio->deviceMemoryActions,
                                  audio->outputPreferences, audio->hotKeyCycle, audio->refreshBluetooth,
                                  context.services.defaults, audio->visibility, context.services.scheduler,
                                  [&state](ProductInfoDialogConfiguration dialog) {
                                      // The pane passes a dialog's configuration to the view state
                                      // instead of opening the dialog itself.
                                      state.deviceSettingsDialog().setItem(std::move(dialog));
                                  }},
                                 parent);
    // The announcement goes with the tab (after the cards that hear it).
    changes->setParent(pane);
    // With the pane as context object, the connection ends when the pane is deleted, so the bare
    // pointer in the closure is not used after that.
    QObject::connect(&state, &SettingsViewState::windowVisibleChanged, pane,
                     [pane, &state] { pane->setOnScreen(state.isPaneOnScreen(SettingsPane::devices)); });
    return pane;
}

}  // namespace tessaly
