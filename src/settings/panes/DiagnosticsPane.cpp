/*
 * Builds the Diagnostics page from the window's audio components, or a placeholder page when there
 * are none.
 */
#include "settings/panes/DiagnosticsPane.h"

#include "controller/components/outputs/PublishedOutputState.h"
#include "settings/devices/DiagnosticsPane.h"
#include "settings/devices/SettingsDeviceAudio.h"
#include "settings/panes/PlaceholderPane.h"

namespace tessaly {

QWidget* diagnosticsPane(const SettingsPaneContext& context, QWidget* parent) {
    const SettingsAudioComponents* audio = context.services.audio;
    if (!audio) return placeholderPane(context, SettingsPane::diagnostics, "stethoscope", parent);
    auto* changes = new CoalescedDeviceAudio(context.services.scheduler, audio->followChanges);
    auto* pane = new DiagnosticsPane(context.kit, *changes, audio->outputs, audio->deviceMemoryActions, audio->diagnostics,
                                     parent);
    // The pane now owns the object it was given by reference. Children are deleted in the order
    // they were added, so those the pane's constructor added go before it.
    changes->setParent(pane);
    return pane;
}

}  // namespace tessaly
