/*
 * Stores new settings before emitting changed(), so listeners read the new values; setting equal
 * ones emits nothing.
 */
#include "platform/desktop/appearance/DesktopAppearance.h"

namespace tessaly {

void FakeDesktopAppearance::setSettings(Settings settings) {
    if (settings == settings_) return;
    settings_ = settings;
    Q_EMIT changed();
}

void FakeDesktopAppearance::setColorScheme(ColorScheme scheme) {
    auto next = settings_;
    next.colorScheme = scheme;
    setSettings(next);
}

}  // namespace tessaly
