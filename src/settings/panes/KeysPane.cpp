#include "settings/panes/KeysPane.h"

#include "panel/DemonstrationMode.h"
#include "settings/keys/ShortcutCaptureSession.h"
#include "settings/keys/ShortcutsPane.h"

namespace tessaly {

QWidget* shortcutsPane(const SettingsPaneContext& context, QWidget* parent) {
    const SettingsAudioComponents* audio = context.services.audio;
    return new KeysPane(
        KeysPaneServices{
            .kit = context.kit,
            .defaults = context.services.defaults,
            .mediaKeys = audio ? &audio->mediaKeys : nullptr,
            .outputs = audio ? &audio->outputs : nullptr,
            .hotKeys = context.services.hotKeys,
            // The recorder the app made; a root over fakes has none of this kind.
            .capture = dynamic_cast<ShortcutCaptureSession*>(&context.state.shortcutCapture()),
            .supportDialog = context.state.supportDialog(),
            // A development build's demonstration shows sample shortcuts in rows without one.
            .sampleShortcuts = DemonstrationMode::isOn(context.services.bundleIdentifier, context.services.defaults)
                                   ? KeysPanePresentation::demonstrationSamples()
                                   : HotKeySamples{},
        },
        parent);
}

}  // namespace tessaly
