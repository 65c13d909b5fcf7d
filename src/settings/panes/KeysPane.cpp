#include "settings/panes/KeysPane.h"

#include "controller/AudioDeviceController.h"
#include "panel/DemonstrationMode.h"
#include "settings/keys/SettingsKeyAudio.h"
#include "settings/keys/ShortcutCaptureSession.h"
#include "settings/keys/ShortcutsPane.h"

namespace tessaly {

QWidget* shortcutsPane(const SettingsPaneContext& context, QWidget* parent) {
    SettingsKeyAudio* audio = nullptr;
    if (context.services.controller) audio = new ControllerSettingsKeyAudio(*context.services.controller);
    auto* pane = new KeysPane(
        KeysPaneServices{
            .kit = context.kit,
            .defaults = context.services.defaults,
            .audio = audio,
            .mediaKeys = context.services.controller ? &context.services.controller->keys() : nullptr,
            .hotKeys = context.services.hotKeys,
            // The recorder the app made; a root over fakes has none of this kind.
            .capture = dynamic_cast<ShortcutCaptureSession*>(&context.state.shortcutCapture()),
            .supportDialog = context.state.supportDialog(),
            .demonstration = DemonstrationMode::isOn(context.services.bundleIdentifier, context.services.defaults),
        },
        parent);
    if (audio) audio->setParent(pane);
    return pane;
}

}  // namespace tessaly
